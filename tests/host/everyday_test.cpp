// tessaloquin-host tried as someone used to sox, lv2file or ffmpeg would try it: each everyday
// expectation is a row of a table, run through the built binary against the real plug-in, with
// every input in one fixture folder made fresh for each test.
#include "tests/host/host_run.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hosttest::HostRun;
using hosttest::readText;
using hosttest::shellQuoted;

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a host run can open it. Binary mode keeps the bytes as given.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// stat follows symbolic links, so a link counts as existing only when its target does.
bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string describe(const std::string& arguments, const HostRun& run)
{
    return arguments + "\n--- status " + std::to_string(run.status) + ", stdout:\n" + run.out +
           "--- stderr:\n" + run.err;
}

// A sine of `channels` channels (channel c at 220 (c + 1) Hz), amplitude 0.25.
void writeSine(const std::string& path, int rate, int channels, double seconds)
{
    // The function returns void because ASSERT_NE can only leave a void function. Rounding the
    // frame count, instead of truncating it, gives 0.2 s at 48000 Hz its full 9600 frames even if
    // the product falls just short.
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(
                static_cast<float>(0.25 * std::sin(2.0 * M_PI * 220.0 * (c + 1) * i / rate)));
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// The major format and encoding of an audio file, 0 when libsndfile does not read it.
int formatOf(const std::string& path)
{
    // libsndfile wants the format field to be 0 when it opens a file for reading, and fills the
    // structure in from the header. The structure belongs to the caller, so it can still be read
    // after the close.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    return info.format;
}

// Every sample of an audio file, interleaved.
std::vector<float> samplesOf(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    // sf_readf_float counts frames, not samples, so the buffer needs frames * channels values. A
    // file that cannot be opened gives an empty vector.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// One row of `info`'s parameter table: "  INDEX  NAME  VALUE  DISPLAY  LABEL" in fixed columns.
struct Shown {
    // The host value in 0..1, as opposed to the text the plug-in displays for it.
    double value = std::nan("");
    std::string display;
};

// Strips spaces only, at both ends; a text of nothing but spaces becomes empty, so a blank column
// reads as "".
std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::map<std::string, Shown> parameterTable(const std::string& output)
{
    std::map<std::string, Shown> table;
    // The search includes the newline before the heading, so that the word inside another line is
    // not taken for it. Adding 1 steps over that newline and leaves the heading as the first line
    // to read.
    std::istringstream lines(output.substr(output.find("\nparameters:\n") + 1));
    std::string line;
    std::getline(lines, line); // "parameters:"
    std::getline(lines, line); // the heading
    // The cuts follow the column widths: the name takes 24 characters from 9, the value 12 from
    // 33, the display 16 from 45. The first line too short to reach the display column ends the
    // table, which also keeps substr from running past the end.
    while (std::getline(lines, line) && line.size() > 45) {
        Shown shown;
        shown.value = std::strtod(trim(line.substr(33, 12)).c_str(), nullptr);
        shown.display = trim(line.substr(45, 16));
        table[trim(line.substr(9, 24))] = shown;
    }
    return table;
}

// The programs `info` lists, by index.
std::vector<std::string> programList(const std::string& output)
{
    std::vector<std::string> names;
    // The marker is 11 characters long with both newlines, so reading starts at the first
    // program's row.
    std::istringstream lines(output.substr(output.find("\nprograms:\n") + 11));
    // Names start at column 9, and a line without anything there ends the list. Padding around a
    // name is kept, so callers trim before they compare.
    for (std::string line; std::getline(lines, line) && line.size() > 9;)
        names.push_back(line.substr(9));
    return names;
}

// The fields of a VST 2 chunk bank or program file, read here on their own from the bytes
// (big-endian), not through the host's reader.
struct FxFields {
    // The header fields in file order, apart from `chunk`, which takes the rest of the file.
    // `size` counts the bytes after the first 8, that is without the magic and itself. `name` is
    // filled only for a program file.
    std::string magic, kind, id, name, chunk;
    uint32_t size = 0, version = 0, pluginVersion = 0, programs = 0, chunkSize = 0;
};

uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    uint32_t v = 0;
    // The cast keeps a byte above 0x7F from being sign-extended into the higher bits. The bytes 00
    // 00 03 E8 give 3 * 256 + 232 = 1000. A file that is too short makes at() throw, which fails
    // the test.
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

FxFields readFx(const std::string& bytes)
{
    FxFields f;
    f.magic = bytes.substr(0, 4);
    f.size = bigEndian(bytes, 4);
    f.kind = bytes.substr(8, 4);
    f.version = bigEndian(bytes, 12);
    f.id = bytes.substr(16, 4);
    f.pluginVersion = bigEndian(bytes, 20);
    f.programs = bigEndian(bytes, 24);
    // Both kinds share 28 bytes of header. A bank then has 128 further bytes, so its chunk size is
    // at 156 and its chunk at 160; a program has a 28-byte name, which puts them at 56 and 60.
    const std::size_t chunkAt = f.kind == "FBCh" ? 28 + 128 : 28 + 28;
    // The name field is padded with zero bytes; going through c_str() ends the string at the first
    // of them, so that it compares equal to the listed name.
    if (f.kind == "FPCh") f.name = bytes.substr(28, 28).c_str();
    f.chunkSize = bigEndian(bytes, chunkAt);
    f.chunk = bytes.substr(chunkAt + 4);
    return f;
}

// A bank file of another plug-in ('ABCD') and one holding parameter values instead of a chunk.
std::string otherFx(const char* kind, const char* id)
{
    // `kind` and `id` have to be four characters each, or every later field moves. The same bank
    // layout is written for both kinds, so a file of kind 'FxBk' differs from a chunk bank in
    // nothing but that word.
    auto be = [](uint32_t v) {
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>((v >> shift) & 0xFF);
        return s;
    };
    const std::string chunk = "<xml/>";
    std::string body =
        std::string(kind) + be(1) + id + be(1) + be(1) + std::string(128, '\0') + be(chunk.size()) + chunk;
    // The size leaves out the magic and itself: 20 bytes of fields, 128 of padding, 4 of chunk
    // size and 6 of chunk make 158, in a file of 166 bytes.
    return "CcnK" + be(static_cast<uint32_t>(body.size())) + body;
}

// Gives each test a folder with the audio, chunk and bank files that the tables name, and a way to
// run the host on them. Tests may overwrite or add files freely, since nothing is shared between
// them.
class Everyday : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no table runs on a
        // half-made folder.
        ASSERT_TRUE(scratch.made());
        plugin = shellQuoted(TESSA_PLUGIN);
        writeSine(path("in.wav"), 48000, 2, 0.5);
        writeSine(path("six.wav"), 48000, 6, 0.5);
        writeSine(path("short.wav"), 48000, 2, 0.2);
        // Two other names for the same input, one symbolic and one hard. The host has to recognise
        // the file behind them, as comparing the path texts would not reveal the match.
        ASSERT_EQ(::symlink(path("in.wav").c_str(), path("link.wav").c_str()), 0);
        ASSERT_EQ(::link(path("in.wav").c_str(), path("hard.wav").c_str()), 0);
        // This text is 32 bytes long, and an expected error message quotes that length; the two
        // have to change together.
        writeText(path("garbage.bin"), "this is no chunk of any plug-in\n");
        writeText(path("empty.bin"), "");
        writeText(path("other.fxb"), otherFx("FBCh", "ABCD"));
        // This one carries the id the plug-in expects, so only its kind can be the reason to
        // refuse it, while other.fxb has the right kind and a foreign id.
        writeText(path("params.fxb"), otherFx("FxBk", "x7mX"));
        // States saved by the host itself: a bank and a program chunk, bare and in their files.
        for (const char* save : {"@bank.bin", "@program.bin --preset", "@bank.fxb", "@program.fxp"}) {
            // Each entry is the end of a command line, so it may bring an option along: --preset
            // asks for the program chunk instead of the bank. Order 30 marks the saved state, and
            // the factory test looks for it after loading the files again.
            const HostRun run =
                host("render " + plugin + " gen:impulse @x.wav --seconds 0.05 --set order=30 --save-chunk " +
                     save);
            ASSERT_EQ(run.status, 0) << run.all();
        }
        const std::string bank = readText(path("bank.bin"));
        // Half a bank chunk, to be refused by the plug-in itself. The .fxb is cut at 100 bytes,
        // inside its 160-byte header, so there the host can tell from the size field that bytes
        // are lacking.
        writeText(path("truncated.bin"), bank.substr(0, bank.size() / 2));
        writeText(path("truncated.fxb"), readText(path("bank.fxb")).substr(0, 100));
    }
    // path() is for names passed to C and C++ calls or expected in messages; file() is for names
    // that go into a shell command line.
    std::string path(const std::string& name) const { return scratch.path(name); }
    std::string file(const std::string& name) const { return scratch.file(name); }

    // Runs the host with "@" in the arguments standing for the fixture folder.
    HostRun host(std::string arguments) const
    {
        // The search starts again from the front after each replacement, so the loop ends only
        // because the folder's own path has no "@". An argument cannot contain a literal "@"
        // either.
        for (std::size_t at; (at = arguments.find('@')) != std::string::npos;)
            arguments.replace(at, 1, dir + "/");
        return hosttest::runHost(arguments, path("stderr.txt"));
    }

    // Has to stay above `dir`: members are initialised in order of declaration, and `dir` refers
    // into this object.
    hosttest::ScratchFolder scratch{"tessa-everyday"};
    const std::string& dir = scratch.dir;
    std::string plugin;
};

// The single-precision warp bound, as the plug-in uses it.
const double kWarp = static_cast<double>(0.99f);

// Each row gives the host a value in displayed units and checks both the text and the host value
// it led to. The linear scales can be worked out by hand: 260 of 0..500 Hz is 0.52, and -25 of
// -100..100 % is 75 / 200 = 0.375.
TEST_F(Everyday, ValuesAreTakenInTheUnitsTheHostShows)
{
    struct Case {
        const char* set;
        const char* parameter;
        const char* display;
        // NaN means that only the display is checked, for whole numbers and choices, where a whole
        // span of host values shows the same text.
        double normalised;
    };
    // The last two rows set the same parameter twice with the two options in either order: the
    // later one on the command line has to win, whichever kind it is.
    const Case cases[] = {
        {"--set 'decode warp=0.35'", "decode warp", "0.350", (0.35 + kWarp) / (2 * kWarp)},
        {"--set 'code warp=-0.99'", "code warp", "-0.990", 0.0},
        {"--set 'cfd freq=260'", "cfd freq", "260.000", 0.52},
        {"--set 'cfd freq=260 Hz'", "cfd freq", "260.000", 0.52},
        {"--set 'cfd freq=87.25hz'", "cfd freq", "87.250", 87.25 / 500},
        {"--set mix=50", "mix", "50.0", 0.5},
        {"--set mix=50%", "mix", "50.0", 0.5},
        {"--set 'decode rez=-25 %'", "decode rez", "-25.0", 0.375},
        {"--set 'cfd rez=12.5'", "cfd rez", "12.5", 0.25},
        {"--set 'cfd dev=0.25'", "cfd dev", "0.250", 0.5},
        // Whole numbers sit inside the span that displays them.
        {"--set order=24", "order", "24", std::nan("")},
        {"--set order=40", "order", "40", 1.0},
        {"--set 'decode rotate=7'", "decode rotate", "7", std::nan("")},
        // Display texts, and the explicit host value.
        {"--set 'code method=code+decode'", "code method", "code+decode", std::nan("")},
        {"--set 'stereo link=ON'", "stereo link", "on", std::nan("")},
        {"--set-normalised 'decode warp=0.25'", "decode warp", "-0.495", 0.25},
        {"--set mix=10 --set-normalised mix=0.75", "mix", "75.0", 0.75},
        {"--set-normalised mix=0.75 --set mix=10", "mix", "10.0", 0.1},
    };
    for (const Case& c : cases) {
        const HostRun run = host("info " + plugin + " " + c.set);
        ASSERT_EQ(run.status, 0) << describe(c.set, run);
        const auto table = parameterTable(run.out);
        ASSERT_TRUE(table.count(c.parameter)) << describe(c.set, run);
        const Shown shown = table.at(c.parameter);
        EXPECT_EQ(shown.display, c.display) << c.set;
        if (!std::isnan(c.normalised)) {
            // The host value is a single-precision number that has been printed and read back, so
            // it cannot match the double exactly.
            EXPECT_NEAR(shown.value, c.normalised, 2e-6) << c.set;
        }
    }
    // The search for a value leaves no trace in the instance that renders: it gets one value
    // per --set, and sounds as if the host value had been given.
    const std::string render = "render " + plugin + " @in.wav ";
    const std::string methods = " --set 'code method=code+decode' ";
    ASSERT_EQ(host(render + "@plain.wav" + methods + "--set order=40 --set 'decode warp=0.35'").status, 0);
    // Nine significant digits are enough to bring back the same float from its text, and the
    // classic locale guarantees a decimal point. Without either, the second render could get a
    // slightly different warp and the exact comparison of samples would fail.
    std::ostringstream warp;
    warp.imbue(std::locale::classic());
    warp.precision(9);
    warp << static_cast<float>((0.35 + kWarp) / (2 * kWarp));
    // The same settings given as host values: order 40 is the top of its range and so 1, and a
    // warp of 0.35 is about 0.6768.
    ASSERT_EQ(host(render + "@host.wav" + methods +
                   "--set-normalised order=1 --set-normalised 'decode warp=" + warp.str() + "'")
                  .status,
              0);
    // The samples, not the files: libsndfile stamps float WAV files with the time of writing.
    EXPECT_TRUE(samplesOf(path("plain.wav")) == samplesOf(path("host.wav"))) << "the two renders differ";

    // A whole-number parameter's value lies in the middle of its span: order 24 of 2..40.
    const HostRun run = host("info " + plugin + " --set order=24");
    // Order 24 is 22 steps above the lowest, so its span runs from 22/38 = 0.579 to 23/38 = 0.605.
    // The margin of 0.01 on both sides rules out a value at an edge, where rounding could tip it
    // into the neighbouring order.
    const double x = parameterTable(run.out).at("order").value;
    EXPECT_GT(x, 22.0 / 38.0 + 0.01);
    EXPECT_LT(x, 23.0 / 38.0 - 0.01);
}

// Runs the host against a second plug-in whose parameters follow other laws than a straight line,
// so that a value can be reached only by asking the plug-in what it displays.
TEST_F(Everyday, ValuesOnOtherScalesAreFoundThroughTheDisplay)
{
    // A level in dB, a falling scale, a curved one shown to a tenth, whole steps shown rounded.
    const std::string scales = shellQuoted(TESSA_SCALES_PLUGIN);
    struct Case {
        const char* set;
        const char* parameter;
        const char* display;
        double normalised;
    };
    // The expected host values invert each scale. The falling tilt shows 10 - 20x, so 2.5 is at
    // 0.375, and the curved drive shows 100x², so 30 is at 0.548. A drive of 30.04 displays as
    // 30.0 but must still land on its own value. Step 5 is shown from 3.5/7 to 4.5/7, and the
    // middle, 4/7, is expected.
    const Case cases[] = {
        {"out=-6dB", "out", "-6.00", std::pow(10.0, -6.0 / 20.0)},
        {"'out=-6 dB'", "out", "-6.00", std::pow(10.0, -6.0 / 20.0)},
        {"out=-20.5", "out", "-20.50", std::pow(10.0, -20.5 / 20.0)},
        {"out=-inf", "out", "-inf", 0.0},
        {"out=0", "out", "0.00", 1.0},
        {"tilt=2.5", "tilt", "2.5", 0.375},
        {"tilt=-10st", "tilt", "-10.0", 1.0},
        {"drive=30", "drive", "30.0", std::sqrt(0.3)},
        {"drive=30.04%", "drive", "30.0", std::sqrt(0.3004)},
        {"steps=5", "steps", "5", (3.5 + 4.5) / 2 / 7},
        {"steps=8", "steps", "8", std::nan("")},
    };
    for (const Case& c : cases) {
        const HostRun run = host("info " + scales + " --set " + c.set);
        ASSERT_EQ(run.status, 0) << describe(c.set, run);
        const Shown shown = parameterTable(run.out).at(c.parameter);
        EXPECT_EQ(shown.display, c.display) << c.set;
        if (!std::isnan(c.normalised)) {
            EXPECT_NEAR(shown.value, c.normalised, 2e-6) << c.set;
        }
    }
    // Refused values must name the range in the parameter's own units, including an end that is
    // displayed as -inf. A value between two whole steps gets a message of its own, not the
    // nearest step.
    for (const auto& [set, message] : std::vector<std::pair<std::string, std::string>>{
             {"out=3", "out: 3 is outside -inf..0 dB"},
             {"tilt=12", "tilt: 12 is outside -10..10 st"},
             {"steps=0", "steps: 0 is outside 1..8"},
             {"steps=2.5", "steps: 2.5 is not a whole number (it takes 1..8)"}}) {
        const HostRun run = host("info " + scales + " --set " + set);
        EXPECT_EQ(run.status, 1) << describe(set, run);
        EXPECT_NE(run.err.find(message), std::string::npos) << describe(set, run);
    }
    // The sound: -6 dB is the level 10^(-6/20) on every sample.
    writeSine(path("level.wav"), 48000, 2, 0.1);
    const HostRun run = host("render " + scales + " @level.wav @quieter.wav --set out=-6dB");
    ASSERT_EQ(run.status, 0) << run.all();
    const std::vector<float> x = samplesOf(path("level.wav")), y = samplesOf(path("quieter.wav"));
    ASSERT_EQ(x.size(), y.size());
    ASSERT_FALSE(x.empty());
    // The tolerance grows with the sample, as single-precision rounding does; the small constant
    // covers samples at or near zero. The first sample that is off ends the test, instead of
    // thousands of failures being reported.
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i] * std::pow(10.0, -0.3), 2e-6 * std::fabs(x[i]) + 1e-9) << i;
}

// Every row must end with the given status and contain the given part of a message. In the table,
// status 2 goes with programs that do not exist and with output formats that are unknown or cannot
// hold what is asked; refused values, files and chunks give 1.
TEST_F(Everyday, MistakesFailWithAClearMessageAndLeaveTheInputAlone)
{
    // Taken before the first run and compared after every one, so the row that damages the input
    // is the one reported. Writing through either link would change these bytes too.
    const std::string input = readText(path("in.wav"));
    const std::string render = "render " + plugin + " @in.wav @out.wav ";
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // Messages are matched as substrings, so a row quotes only the part that matters. Programs
    // count from 0, which makes 16 the first number that does not exist. The row with a factory
    // bank and a garbage chunk expects other words because the plug-in no longer has its defaults
    // by then.
    const Case cases[] = {
        // Values out of range or of the wrong kind.
        {"info " + plugin + " --set 'cfd freq=600'", 1, "cfd freq: 600 is outside 0..500 Hz"},
        {"info " + plugin + " --set 'mix=-5%'", 1, "mix: -5 is outside 0..100 %"},
        {"info " + plugin + " --set 'code warp=1'", 1, "code warp: 1 is outside -0.99..0.99"},
        {"info " + plugin + " --set order=24.5", 1, "order: 24.5 is not a whole number (it takes 2..40)"},
        {"info " + plugin + " --set 'code method=code fx'", 1,
         "displays 'code fx' (it shows code fd, code td, code+decode, decode fd, decode td)"},
        {"info " + plugin + " --set-normalised mix=1.5", 1,
         "mix: --set-normalised takes a value in 0..1, not '1.5'"},
        // Writing over the input, by name, through a symbolic and through a hard link.
        {"render " + plugin + " @in.wav @in.wav", 1,
         "output '" + path("in.wav") + "' is the input '" + path("in.wav") +
             "' (the same file); refusing to write over it"},
        {"render " + plugin + " @in.wav @link.wav", 1, "refusing to write over it"},
        {"render " + plugin + " @in.wav @hard.wav", 1, "refusing to write over it"},
        {"chain " + plugin + " " + plugin + " gen:vowels @in.wav --carrier @link.wav", 1,
         "is the carrier '" + path("link.wav") + "'"},
        // Chunk files the plug-in cannot take; it keeps its defaults and the host says so.
        {render + "--load-chunk @garbage.bin", 1,
         "the plug-in refused the bank chunk from '" + path("garbage.bin") +
             "' (32 bytes, not a bank it reads) and "
             "keeps its defaults"},
        {render + "--load-chunk @truncated.bin", 1, "refused the bank chunk"},
        {render + "--load-chunk @empty.bin", 1,
         "is empty; nothing was loaded, the plug-in keeps its defaults"},
        {render + "--load-chunk @program.bin", 1, "refused the bank chunk"},
        {render + "--load-chunk @bank.bin --preset", 1, "refused the program chunk"},
        {render + "--load-chunk @in.wav", 1, "refused the bank chunk"},
        {render + "--load-chunk @missing.bin", 1, "chunk file '" + path("missing.bin") + "': no such file"},
        {render + "--load-chunk @truncated.fxb", 1, "truncated: its header counts"},
        {render + "--load-chunk @other.fxb", 1,
         "saved by the plug-in 'ABCD', not by 'x7mX'; nothing was loaded"},
        {render + "--load-chunk @params.fxb", 1, "holds a list of parameter values ('FxBk'), not a chunk"},
        {render + "--bank @program.fxp", 1, "is a program file; --bank takes a bank"},
        {render + "--program @bank.fxb", 1, "is a bank file; --program takes a program"},
        {render + "--bank factory --load-chunk @garbage.bin", 1, "and keeps the state it had"},
        {"chain " + plugin + " " + plugin + " @in.wav @out.wav --b-load-chunk @garbage.bin", 1,
         "plug-in B refused the bank chunk"},
        {render + "--program 'no such program'", 2, "no program named 'no such program'"},
        {render + "--program 16", 2, "program 16 does not exist (plugin has 16)"},
        // Output formats: the extension decides; an unknown one is refused, not written as WAV.
        {"render " + plugin + " @in.wav @out.xyz", 2,
         "output extension '.xyz' of '" + path("out.xyz") + "' is no format libsndfile writes"},
        {"render " + plugin + " @in.wav @out", 2, "has no extension to tell its format"},
        {"render " + plugin + " gen:vowels @out.opus", 2,
         "Ogg Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz"},
        {render + "--format flac --bits 32", 2, "does not hold 32-bit samples"},
        {"render " + plugin + " @in.wav @out.ogg --bits 16", 2, "does not hold 16-bit samples"},
    };
    for (const Case& c : cases) {
        const HostRun run = host(c.arguments);
        EXPECT_EQ(run.status, c.status) << describe(c.arguments, run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "wanted: " << c.message << "\n"
                                                              << describe(c.arguments, run);
        EXPECT_EQ(readText(path("in.wav")), input) << c.arguments;
    }
    // A refused format must be noticed before the output is created, so that no empty or partial
    // file stays behind.
    EXPECT_FALSE(exists(path("out.xyz")));
    EXPECT_FALSE(exists(path("out.opus")));
}

// These runs succeed, unlike the mistakes above: the host renders what it can and says on stderr
// what it left out.
TEST_F(Everyday, WhatIsIgnoredIsSaid)
{
    struct Case {
        std::string arguments;
        std::string warning;
    };
    const std::string render = "render " + plugin + " ";
    const std::string chain = "chain " + plugin + " " + plugin + " ";
    // How many channels count depends on the other inputs. A lone input may feed all four plug-in
    // inputs, but with --side it keeps only the first two, because the side file supplies 3 and 4.
    // The second input of a chain's plug-in B works the same way with the carrier.
    const Case cases[] = {
        {render + "@in.wav @out.wav --rate 44100",
         "warning: --rate applies only to gen: inputs; '" + path("in.wav") + "' plays at its own 48000 Hz\n"},
        {render + "@six.wav @out.wav",
         "warning: input '" + path("six.wav") +
             "' has 6 channels; only the first 4 are used, the rest are ignored\n"},
        {render + "@six.wav @out.wav --side @in.wav",
         "input '" + path("six.wav") + "' has 6 channels; only the first 2 are used"},
        {render + "@in.wav @out.wav --side @six.wav",
         "side input '" + path("six.wav") + "' has 6 channels; only the first 2"},
        {render + "@in.wav @out.wav --side @short.wav",
         "warning: side input '" + path("short.wav") +
             "' (0.2 s) is shorter than the input (0.5 s); inputs 3,4 get "
             "silence for the rest\n"},
        {chain + "@in.wav @out.wav --carrier @short.wav",
         "carrier '" + path("short.wav") +
             "' (0.2 s) is shorter than the input (0.5 s); B's inputs 1,2 get silence"},
    };
    for (const Case& c : cases) {
        const HostRun run = host(c.arguments);
        ASSERT_EQ(run.status, 0) << describe(c.arguments, run);
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << "wanted: " << c.warning << "\n"
                                                              << describe(c.arguments, run);
    }
    // Nothing to say, nothing said: a generated input at the rate asked, a 4-channel input.
    writeSine(path("four.wav"), 48000, 4, 0.5);
    for (const std::string& quiet :
         {render + "gen:vowels @out.wav --rate 48000 --seconds 0.5", render + "@four.wav @out.wav",
          render + "@in.wav @out.wav --side @six.wav --seconds 0.1 --outputs 4"}) {
        const HostRun run = host(quiet);
        ASSERT_EQ(run.status, 0) << describe(quiet, run);
        // The run with the six-channel side file does warn about the surplus channels, so only its
        // status is checked; the other two must leave stderr empty.
        if (quiet.find("six") == std::string::npos) {
            EXPECT_EQ(run.err, "") << describe(quiet, run);
        }
    }
}

// Help is an answer and not an error, so the texts are looked for in stdout alone, whichever
// spelling asked for it: a word, --help or -h, before or after the command.
TEST_F(Everyday, HelpAndVersionAnswerOnStdoutWithStatusZero)
{
    struct Case {
        const char* arguments;
        std::vector<const char*> shows;
    };
    const Case cases[] = {
        {"--version", {"tessaloquin-host 1."}},
        {"--help",
         {"commands:", "  render PLUGIN IN OUT [options]", "  chain PLUGIN_A PLUGIN_B IN OUT [options]",
          "  export-factory PLUGIN OUTDIR",
          "coding methods (\"code method\"): code fd, code td, code+decode, decode fd, decode td"}},
        {"help", {"commands:", "coding methods"}},
        {"render --help",
         {"usage:\n  render PLUGIN IN OUT [options]", "--set NAME=VALUE", "--set-normalised NAME=X",
          "--bank factory|FILE", "--program N|NAME|FILE", "--format NAME", "--bits 16|24|32", "--verbose"}},
        {"help render", {"usage:\n  render PLUGIN IN OUT [options]"}},
        {"chain --help",
         {"--a-set NAME=VALUE", "--b-set-normalised NAME=X", "--a-bank factory|FILE",
          "--b-program N|NAME|FILE", "--carrier FILE"}},
        {"info -h", {"usage:\n  info PLUGIN [options]", "--program N|NAME|FILE"}},
        {"editor --help", {"usage:\n  editor PLUGIN [options]", "--screenshot FILE.png"}},
        {"export-factory --help", {"usage:\n  export-factory PLUGIN OUTDIR", "Tessaloquin-factory.fxb"}},
    };
    for (const Case& c : cases) {
        const HostRun run = host(c.arguments);
        EXPECT_EQ(run.status, 0) << describe(c.arguments, run);
        for (const char* text : c.shows)
            EXPECT_NE(run.out.find(text), std::string::npos) << "wanted: " << text << "\n"
                                                             << describe(c.arguments, run);
    }
    // Every parameter with its range, unit and default, one line each.
    const HostRun overview = host("--help");
    // What the overview must say about one parameter. An empty default still requires the word
    // "default" on the line, but accepts whatever value follows.
    struct Row {
        const char* name;
        const char* range;
        const char* defaultShown; ///< empty: whatever the first program holds
    };
    const Row rows[] = {
        {"order", "whole numbers 2..40", ""},
        {"stereo link", "off, on", ""},
        {"code warp", "-0.99..0.99", ""},
        {"code rate", "0..1", ""},
        {"code mix", "0..100 %", ""},
        {"code method", "code fd, code td, code+decode, decode fd, decode td", ""},
        {"cfd freq", "0..500 Hz", "110.000 Hz"},
        {"cfd dev", "0..0.5", ""},
        {"cfd rez", "0..50 %", ""},
        {"decode warp", "-0.99..0.99", ""},
        {"decode rotate", "whole numbers 0..40", ""},
        {"decode rez", "-100..100 %", ""},
        {"mix", "0..100 %", "100.0 %"},
    };
    for (const Row& row : rows) {
        std::istringstream lines(overview.out);
        bool found = false;
        // Goes through the lines until one matches the row in full; a line with the right name but
        // another range or default does not count.
        for (std::string line; std::getline(lines, line) && !found;) {
            std::istringstream words(line);
            std::string index;
            words >> index;
            // Parameter lines are indented by at least four spaces and begin with a number; this
            // passes over headings, commands and options.
            if (line.compare(0, 4, "    ") != 0 || index.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string rest = trim(line.substr(8));
            // The name has to start the text and be followed by a space. That keeps "mix" from
            // matching the line of "code mix", and a name from matching a longer one that begins
            // with it.
            if (rest.compare(0, std::strlen(row.name) + 1, std::string(row.name) + " ") != 0) continue;
            // The spaces around the range matter: without the closing one, "0..1" would also be
            // found in "0..100 %".
            found = rest.find(std::string(" ") + row.range + " ") != std::string::npos &&
                    rest.find(std::string(" default ") + row.defaultShown) != std::string::npos;
        }
        EXPECT_TRUE(found) << row.name << " with " << row.range << "\n" << overview.out;
    }

    // Each command's help lists each of its options, from the same table the parser reads.
    const HostRun help = host("render --help");
    for (const char* option :
         {"--side FILE", "--outputs 2|4", "--block N", "--seconds S", "--tail S", "--rate HZ",
          "--load-chunk FILE", "--save-chunk FILE", "--preset", "--progress", "--rt-guard"})
        EXPECT_NE(help.out.find(std::string("    ") + option), std::string::npos) << option;
}

// The format is read back from the written file with libsndfile, so the test sees what the file
// really holds and not what the host reports.
TEST_F(Everyday, TheOutputFormatFollowsTheFileName)
{
    struct Case {
        const char* output;
        const char* options;
        int format;
    };
    // Upper-case extensions count as well, and --format wins over the extension, even over a known
    // one: out.wav with --format flac has to be a FLAC file. Without --bits, WAV and AIFF get
    // float samples and FLAC 24 bits.
    const Case cases[] = {
        {"out.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.WAV", "--bits 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.wav", "--bits 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.flac", "--bits 16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.oga", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.opus", "", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.xyz", "--format wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.wav", "--format flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        const std::string arguments = "render " + plugin + " @in.wav @" + c.output + " " + c.options;
        const HostRun run = host(arguments);
        ASSERT_EQ(run.status, 0) << describe(arguments, run);
        EXPECT_EQ(formatOf(path(c.output)), c.format) << arguments;
        // Several rows write the same name; removing the file keeps a later row from passing on
        // what an earlier one left behind.
        std::remove(path(c.output).c_str());
    }
}

// The same render is run plainly, with --verbose, with a mistake and with --progress, to show
// which of them may put text on the terminal.
TEST_F(Everyday, APlainRenderKeepsThePluginsMessagesOffStderr)
{
    // Setting the order makes the plug-in report its lattices' new order on stderr.
    const std::string render =
        "render " + plugin + " @in.wav @out.wav --set order=24 --set 'code method=code+decode'";
    HostRun run = host(render);
    ASSERT_EQ(run.status, 0) << describe(render, run);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    run = host(render + " --verbose");
    ASSERT_EQ(run.status, 0) << describe(render, run);
    // This proves that the plug-in does print during this render; without it, the empty stderr
    // checked before could simply mean that there was nothing to hide.
    EXPECT_NE(run.err.find("UnitWarpedLattice::SetOrder("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[plugin] set 0 'order' = "), std::string::npos) << run.err;
    // Errors still reach stderr, and the plug-in's lines still do not.
    run = host(render + " --set 'cfd freq=9000'");
    EXPECT_EQ(run.status, 1);
    // The whole of stderr is compared, not a part of it, so a single line from the plug-in next to
    // the error would fail here.
    EXPECT_EQ(run.err, "tessaloquin-host render: error: cfd freq: 9000 is outside 0..500 Hz\n");
    // The progress bar is for terminals: asked for, it is the only other thing there.
    run = host(render + " --progress");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("100%"), std::string::npos);
    EXPECT_EQ(run.err.find("UnitWarpedLattice"), std::string::npos);
}

TEST_F(Everyday, FactoryBankProgramsByNameAndBankAndProgramFiles)
{
    HostRun run = host("info " + plugin + " --bank factory");
    ASSERT_EQ(run.status, 0) << run.all();
    std::vector<std::string> names = programList(run.out);
    for (std::string& name : names)
        name = trim(name);
    // The names are the reference for the rest of the test: programs chosen, files exported and
    // banks reloaded are all compared with this list by position. The assertion also covers the
    // fixed indexes used below.
    ASSERT_EQ(names.size(), 16u) << run.out;
    for (const std::string& name : names)
        EXPECT_FALSE(trim(name).empty());

    // By name (as listed, and in other case) and by number, in render and in either instance of
    // a chain; the program saved afterwards carries the name chosen.
    const std::string fifth = trim(names[4]);
    std::string lower = fifth;
    // tolower is defined only for values of unsigned char and EOF, so a name with bytes above 0x7F
    // needs the cast.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string arguments;
        const char* saved;
        std::string name;
    };
    const std::string render = "render " + plugin + " @in.wav @out.wav --bank factory ";
    const std::string chain =
        "chain " + plugin + " " + plugin + " @in.wav @out.wav --a-bank factory --b-bank factory ";
    // Program numbers count from 0, so --program 6 is names[6]. The chain command is there twice
    // on purpose: one row checks the file saved by A, the other the one saved by B, which shows
    // that each instance got its own program.
    const Case cases[] = {
        {render + "--program " + shellQuoted(fifth) + " --save-chunk @p.fxp", "p.fxp", fifth},
        {render + "--program 6 --save-chunk @p.fxp", "p.fxp", trim(names[6])},
        {chain + "--a-program " + shellQuoted(fifth) +
             " --b-program 2 --a-save-chunk @a.fxp --b-save-chunk @b.fxp",
         "a.fxp", fifth},
        {chain + "--a-program " + shellQuoted(fifth) +
             " --b-program 2 --a-save-chunk @a.fxp --b-save-chunk @b.fxp",
         "b.fxp", trim(names[2])},
    };
    for (const Case& c : cases) {
        run = host(c.arguments);
        ASSERT_EQ(run.status, 0) << describe(c.arguments, run);
        EXPECT_EQ(readFx(readText(path(c.saved))).name, c.name) << c.arguments;
    }
    run = host("info " + plugin + " --bank factory --program " + shellQuoted(lower));
    // The newline is part of the text looked for, so that a program number that merely begins with
    // 4 does not pass.
    EXPECT_NE(run.out.find("current program 4\n"), std::string::npos) << run.out;

    // export-factory: one bank file and one program file per program, as VST 2 hosts read them.
    run = host("export-factory " + plugin + " @presets");
    ASSERT_EQ(run.status, 0) << run.all();
    const FxFields bank = readFx(readText(path("presets/Tessaloquin-factory.fxb")));
    EXPECT_EQ(bank.magic, "CcnK");
    EXPECT_EQ(bank.kind, "FBCh");
    EXPECT_EQ(bank.version, 1u);
    EXPECT_EQ(bank.id, "x7mX");
    EXPECT_EQ(bank.pluginVersion, 1000u);
    EXPECT_EQ(bank.programs, 16u);
    EXPECT_EQ(bank.chunkSize, bank.chunk.size());
    // The size field leaves out the first 8 bytes of the file; the header up to the chunk is 160
    // bytes long. A program file has 60 bytes there instead.
    EXPECT_EQ(bank.size + 8, 160 + bank.chunk.size());
    run = host("render " + plugin + " @in.wav @out.wav --bank factory --save-chunk @factory.bin");
    ASSERT_EQ(run.status, 0) << run.all();
    // Both are the state after loading the factory bank, once wrapped in a bank file and once
    // bare, so the exported chunk must be byte for byte what the plug-in itself returns.
    EXPECT_EQ(bank.chunk, readText(path("factory.bin")))
        << "the bank file holds the plug-in's own bank chunk";
    std::vector<std::string> programFiles;
    {
        // The listing is written next to the folder being listed, not into it. ls sorts the names,
        // and the loop below relies on this: file i is compared with program i, so the exported
        // names have to sort in program order.
        const std::string listing = "ls " + file("presets") + " > " + file("listing.txt");
        ASSERT_EQ(std::system(listing.c_str()), 0);
        std::istringstream lines(readText(path("listing.txt")));
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 4 && line.compare(line.size() - 4, 4, ".fxp") == 0)
                programFiles.push_back(line);
    }
    ASSERT_EQ(programFiles.size(), 16u);
    for (std::size_t i = 0; i < programFiles.size(); ++i) {
        const std::string& name = programFiles[i];
        // Program names may contain anything, but file names are limited to letters, digits, dot,
        // underscore and hyphen. This also lets the name go into the command below without quotes.
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
                  std::string::npos)
            << name;
        const FxFields program = readFx(readText(path("presets/" + name)));
        EXPECT_EQ(program.kind, "FPCh") << name;
        EXPECT_EQ(program.id, "x7mX") << name;
        EXPECT_EQ(program.size + 8, 60 + program.chunk.size()) << name;
        EXPECT_EQ(program.name, trim(names[i])) << name;
        // Loaded into a fresh instance, the program file gives back the program it holds.
        run = host("render " + plugin + " @in.wav @out.wav --program @presets/" + name +
                   " --save-chunk @back.fxp");
        ASSERT_EQ(run.status, 0) << run.all();
        // Only the chunks are compared: they hold the program's state, so equal bytes mean that
        // loading and saving lost nothing.
        EXPECT_EQ(readFx(readText(path("back.fxp"))).chunk, program.chunk) << name;
    }
    // The bank file, given to --bank or --load-chunk, is the factory bank.
    for (const char* option : {"--bank", "--load-chunk"}) {
        run = host("info " + plugin + " " + option + " @presets/Tessaloquin-factory.fxb");
        ASSERT_EQ(run.status, 0) << run.all();
        std::vector<std::string> loaded = programList(run.out);
        for (std::string& name : loaded)
            name = trim(name);
        // Comparing the whole list checks the order of the programs along with their names.
        EXPECT_EQ(loaded, names) << option;
    }
    // The build wrote the same files for installing.
    EXPECT_EQ(readText(std::string(TESSA_FACTORY_DIR) + "/Tessaloquin-factory.fxb"),
              readText(path("presets/Tessaloquin-factory.fxb")));

    // A state saved as .fxb by one render is the state of the next.
    run = host("info " + plugin + " --bank @bank.fxb");
    // 30 is the order with which SetUp saved both files. The bank and the program file go through
    // different options but must bring back the same value.
    EXPECT_EQ(parameterTable(run.out).at("order").display, "30") << run.all();
    run = host("info " + plugin + " --program @program.fxp");
    EXPECT_EQ(parameterTable(run.out).at("order").display, "30") << run.all();
}

} // namespace
