// The bundle as Debian's LV2 tools see it: validation, listing, and renders through lv2file and
// lv2apply compared with the VST edition rendered by tessaloquin-host. A test skips where its
// tool is not installed (scripts/setup.sh installs them all).
#include "plugin/lv2/Lv2Ports.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the LV2 command-line tools as child processes and judges the bundle by their exit status,
// their printed text and the WAV files they write. run() carries out each command and returns a
// Result, which the listing tests search as plain text. The render tests write a four-channel
// input with writeInput(), pass it through two programs and load both outputs with readWav() to
// compare them sample by sample. Scratch names differ from test to test, because the tests may run
// at the same time.
const std::string kBundle = TESSA_LV2_BUNDLE;
const std::string kLv2Path = TESSA_LV2_PATH; // a folder holding only our bundle
const std::string kWork = TESSA_LV2_WORK;    // scratch files of these tests

struct Result {
    // Stays -1 when the command could not be started or did not exit normally, so a check against
    // 0 fails in those cases too.
    int status = -1;
    std::string output;
};

/** Runs a shell command with LV2_PATH set to our bundle alone; stdout and stderr together. */
Result run(const std::string& command, bool loadsPlugin = false)
{
    std::string line = "LV2_PATH='" + kLv2Path + "' ";
    // Placed in front of the command, where the shell reads environment assignments; callers ask
    // for it when the tool will load the plug-in's library.
    if (loadsPlugin) line += TESSA_LV2_TOOL_ENV " ";
    line += command + " 2>&1";
    Result r;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    // Reads until end of file before pclose(), so a child with much output is never stuck on a
    // full pipe. Appending by count keeps any zero bytes.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose() returns a wait status, not the exit code, so it has to be unpacked; a child ended
    // by a signal becomes -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// "command -v" exits with 0 only when the shell can find the tool.
bool have(const char* tool)
{
    return run(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in, which
// must be the test body. The argument must be a string literal, as it is joined to the message.
#define REQUIRE_TOOL(tool)                                                                                   \
    if (!have(tool)) GTEST_SKIP() << tool " is not installed (scripts/setup.sh installs it)"

// Channel c of frame f is at samples[f * channels + c].
struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved
};

Audio readWav(const std::string& path)
{
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives zero channels and no samples, so callers check the channel count
    // before they compare.
    if (!f) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    // libsndfile counts frames, while the vector counts single samples: 66150 frames of 4 channels
    // need 264600 floats.
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

/** Four channels of 32-bit float: a buzzy vowel-like tone with noise on 1-2, silence on 3-4. */
std::string writeInput(const std::string& name)
{
    // Each test writes its own copy: CTest runs them in parallel.
    const std::string path = kWork + "/" + name + "_input4.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 4;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return {};
    // One and a half seconds, 66150 frames. Multiplying before dividing keeps the integer
    // arithmetic exact.
    const int frames = 44100 * 3 / 2;
    // Zero-filled, and the loop writes only the first two samples of each frame; that is what
    // leaves channels 3 and 4 silent.
    std::vector<float> x(static_cast<std::size_t>(frames) * 4, 0.f);
    // A fixed seed makes the input identical on every run.
    unsigned noise = 12345;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        double v = 0;
        // Adds twelve harmonics of 140 Hz, each scaled by 1/h and by a bell curve centred on 700
        // Hz. Harmonic 5 sits on the centre and gets 1/5 = 0.2; harmonic 1 gets exp(-1.2544),
        // about 0.285. The inner sine makes the pitch waver at 5 Hz.
        for (int h = 1; h <= 12; ++h)
            v += std::sin(2 * M_PI * 140 * h * t * (1 + 0.01 * std::sin(2 * M_PI * 5 * t))) *
                 std::exp(-std::pow((h * 140 - 700) / 500.0, 2)) / h;
        // Relies on unsigned arithmetic wrapping around, which C++ defines.
        noise = noise * 1664525u + 1013904223u;
        // Drops the low eight bits, which are the least random in this kind of generator. The
        // remaining 24 bits divided by 2^24 lie in [0, 1), so n lies in [-0.01, 0.01).
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        x[4 * i] = static_cast<float>(0.3 * v + n);
        // A different level and the opposite noise sign keep the two channels from being copies of
        // each other, so swapped or merged channels would change the output.
        x[4 * i + 1] = static_cast<float>(0.25 * v - n);
    }
    sf_writef_float(f, x.data(), frames);
    sf_close(f);
    return path;
}

TEST(Lv2Bundle, ValidatesWithoutError)
{
    REQUIRE_TOOL("lv2_validate");
    REQUIRE_TOOL("sordi");
    // Changes into the bundle first so that the three Turtle files can be named relative to it.
    const Result r = run("cd '" + kBundle + "' && lv2_validate manifest.ttl Tessaloquin.ttl presets.ttl");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
    // Stricter than the exit status: the word "warning" anywhere in the output fails the test even
    // with no errors.
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

/** lv2info's blocks "Port N:" as symbol -> text of the block. */
std::map<std::string, std::string> portBlocks(const std::string& info)
{
    std::map<std::string, std::string> blocks;
    std::size_t at = info.find("\tPort ");
    while (at != std::string::npos) {
        // A block reaches from one "\tPort " to the next, and the last one to the end of the text.
        // Searching from at + 1 keeps the current heading from being found again.
        const std::size_t next = info.find("\tPort ", at + 1);
        const std::string block = info.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const std::size_t s = block.find("Symbol:");
        if (s != std::string::npos) {
            // Skips the seven characters of "Symbol:"; the stream extraction then passes over the
            // padding and stops at the next white space. A block with no symbol is left out of the
            // map.
            std::istringstream in(block.substr(s + 7));
            std::string symbol;
            in >> symbol;
            blocks[symbol] = block;
        }
        at = next;
    }
    return blocks;
}

TEST(Lv2Bundle, ListsEveryPortWithRangeGroupAndDefault)
{
    REQUIRE_TOOL("lv2ls");
    REQUIRE_TOOL("lv2info");
    EXPECT_NE(run("lv2ls").output.find(tessa::lv2::kPluginUri), std::string::npos);
    const Result r = run(std::string("lv2info ") + tessa::lv2::kPluginUri);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto blocks = portBlocks(r.output);
    // Two ports with the same symbol would share one map entry, so this also catches duplicates.
    EXPECT_EQ(blocks.size(), tessa::lv2::kPortCount);

    // Describes an expected port and hides the outer Audio within this test. A null designation
    // means that none is checked.
    struct Audio {
        const char* symbol;
        const char* group;
        const char* designation;
    };
    const Audio audio[] = {
        {"in_1", "main_in", "port-groups#left"},
        {"in_2", "main_in", "port-groups#right"},
        {"in_3", "side_in", nullptr},
        {"in_4", "side_in", nullptr},
        {"out_1", "main_out", "port-groups#left"},
        {"out_2", "main_out", "port-groups#right"},
        {"out_3", "side_out", nullptr},
        {"out_4", "side_out", nullptr},
    };
    for (const Audio& a : audio) {
        // A missing port yields an empty string instead of an exception from at(), so the checks
        // below fail with the symbol in their message. The reference keeps the temporary alive
        // until the end of the loop body.
        const std::string& b = blocks.count(a.symbol) ? blocks.at(a.symbol) : std::string();
        // The run of spaces is part of the match: it has to equal lv2info's column padding.
        EXPECT_NE(b.find(std::string("Group:       ") + tessa::lv2::kPluginUri + "#" + a.group),
                  std::string::npos)
            << a.symbol << "\n"
            << b;
        if (a.designation) {
            EXPECT_NE(b.find(a.designation), std::string::npos) << a.symbol;
        }
        EXPECT_EQ(b.find("SideChain"), std::string::npos) << a.symbol;
    }

    // Limits are kept as text because they are compared with lv2info's printed form, six decimals
    // included. A null property means that none is checked.
    struct Control {
        const char* symbol;
        const char* name;
        const char* minimum;
        const char* maximum;
        const char* property;
    };
    const Control controls[] = {
        {"order", "order", "2.000000", "40.000000", "lv2core#integer"},
        {"stereo_link", "stereo link", "0.000000", "1.000000", "lv2core#toggled"},
        {"code_warp", "code warp", "-0.990000", "0.990000", nullptr},
        {"code_rate", "code rate", "0.000000", "1.000000", nullptr},
        {"code_mix", "code mix", "0.000000", "1.000000", nullptr},
        {"code_method", "code method", "0.000000", "4.000000", "lv2core#enumeration"},
        {"cfd_freq", "cfd freq", "0.000000", "500.000000", nullptr},
        {"cfd_dev", "cfd dev", "0.000000", "0.500000", nullptr},
        {"cfd_rez", "cfd rez", "0.000000", "0.500000", nullptr},
        {"decode_warp", "decode warp", "-0.990000", "0.990000", nullptr},
        {"decode_rotate", "decode rotate", "0.000000", "40.000000", "lv2core#integer"},
        {"decode_rez", "decode rez", "-1.000000", "1.000000", nullptr},
        {"mix", "mix", "0.000000", "1.000000", nullptr},
        {"out", "out", "0.000000", "1.000000", nullptr},
    };
    for (const Control& c : controls) {
        const std::string& b = blocks.count(c.symbol) ? blocks.at(c.symbol) : std::string();
        // The line break closes the match, so "mix" is not satisfied by a longer name that begins
        // with it.
        EXPECT_NE(b.find(std::string("Name:        ") + c.name + "\n"), std::string::npos) << c.symbol << "\n"
                                                                                           << b;
        EXPECT_NE(b.find(std::string("Minimum:     ") + c.minimum), std::string::npos) << c.symbol << "\n"
                                                                                       << b;
        EXPECT_NE(b.find(std::string("Maximum:     ") + c.maximum), std::string::npos) << c.symbol << "\n"
                                                                                       << b;
        // Checks only that a default is listed, not its value.
        EXPECT_NE(b.find("Default:"), std::string::npos) << c.symbol;
        if (c.property) {
            EXPECT_NE(b.find(c.property), std::string::npos) << c.symbol << "\n" << b;
        }
    }
    const std::string& method = blocks.count("code_method") ? blocks.at("code_method") : std::string();
    for (const char* label : {"0 = \"code fd\"", "1 = \"code td\"", "2 = \"code+decode\"",
                              "3 = \"decode fd\"", "4 = \"decode td\""})
        EXPECT_NE(method.find(label), std::string::npos) << label;

    // Sixteen presets, each with a label.
    const std::size_t presets = r.output.find("Presets:");
    // Must stop the test here, since substr() throws when its start is npos.
    ASSERT_NE(presets, std::string::npos);
    std::istringstream lines(r.output.substr(presets, r.output.find("Port 0:") - presets));
    std::string line;
    int labelled = 0;
    // Discards the rest of the "Presets:" heading line so that it is not counted as a preset.
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (line.find_first_not_of(" \t") != std::string::npos) ++labelled;
    EXPECT_EQ(labelled, 16);
}

TEST(Lv2Bundle, UnitsAndPropertiesAsDeclared)
{
    // lv2info does not print units: read them from the Turtle as triples.
    REQUIRE_TOOL("sordi");
    // N-Triples puts one complete statement on each line, which lets the loop below work without a
    // Turtle parser.
    const Result r = run("sordi -o ntriples 'file://" + kBundle + "/Tessaloquin.ttl'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> nodeOf; // symbol -> blank node
    std::map<std::string, std::string> triplesOf;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // The subject is the text before the first space. Collecting lines by subject brings
        // together all statements about one port.
        const std::string subject = line.substr(0, line.find(' '));
        triplesOf[subject] += line + "\n";
        const std::size_t s = line.find("lv2core#symbol> \"");
        if (s != std::string::npos) {
            // 17 is the length of the search text including its opening quote, so from is the
            // first letter of the symbol. A line '_:b1 <...lv2core#symbol> "mix" .' sets
            // nodeOf["mix"] to "_:b1".
            const std::size_t from = s + 17;
            nodeOf[line.substr(from, line.find('"', from) - from)] = subject;
        }
    }
    const std::string hz = "units#hz>", coef = "units#coef>";
    const std::map<std::string, std::string> units = {
        {"cfd_freq", hz},     {"code_mix", coef}, {"cfd_rez", coef},
        {"decode_rez", coef}, {"mix", coef},      {"out", coef},
    };
    // Goes from symbol to node and from node to its statements. An unknown symbol leads to an
    // empty string through operator[], so the search fails and the test reports it.
    for (const auto& [symbol, unit] : units)
        EXPECT_NE(triplesOf[nodeOf[symbol]].find(unit), std::string::npos) << symbol << "\n"
                                                                           << triplesOf[nodeOf[symbol]];
    EXPECT_EQ(triplesOf[nodeOf["order"]].find("units#"), std::string::npos);
    // The plug-in is a named subject, written as its URI in angle brackets, unlike the ports,
    // which are reached through their symbols.
    const std::string plugin = triplesOf[std::string("<") + tessa::lv2::kPluginUri + ">"];
    EXPECT_EQ(plugin.find("requiredFeature"), std::string::npos) << "lv2apply offers no feature";
    EXPECT_NE(plugin.find("optionalFeature> <http://lv2plug.in/ns/ext/urid#map>"), std::string::npos);
    EXPECT_NE(plugin.find("state#interface"), std::string::npos);
}

// Holds one setting in two notations. The method port runs from 0 to 4, so the plain value is four
// times the normalised one: 0.5 is 2 and 0.25 is 1.
struct RenderCase {
    const char* method;    // for the messages
    const char* vstMethod; // normalised "code method"
    const char* lv2Method; // plain port value
};

// tessaloquin-host's display-text form ("order=16") walks the normalised range and so passes
// through every order below 16 first; each order change restarts the analysers from the shared
// start-value generator, which makes that run differ from a direct setting by an ulp here and
// there. The normalised forms set the very values the ports set: order 16 and the method.
const RenderCase kRenders[] = {
    {"code+decode", "0.5", "2"},
    {"code td", "0.25", "1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RenderCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.method;
}

class Lv2Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Lv2Render, Lv2FileMatchesTheVstEditionBitForBit)
{
    REQUIRE_TOOL("lv2file");
    const RenderCase& c = GetParam();
    // The method number goes into every scratch name, so the two cases do not overwrite each
    // other's files.
    const std::string tag = c.lv2Method;
    const std::string input = writeInput("render_" + tag);
    ASSERT_FALSE(input.empty());
    const std::string vst = kWork + "/vst_" + tag + ".wav", lv2 = kWork + "/lv2file_" + tag + ".wav";
    // Uses the same input, block size and settings as the lv2file run below. The order range is 2
    // to 40, so 0.369 lands at 2 + 0.369 * 38 = 16.022, which is order 16.
    const Result h = run(std::string("'" TESSA_HOST "' render '" TESSALOQUIN_SO "' '") + input + "' '" + vst +
                         "' --block 512 --outputs 4 --set-normalised 'code method=" + c.vstMethod +
                         "' --set-normalised order=0.369");
    ASSERT_EQ(h.status, 0) << h.output;
    const Result l = run("lv2file -b 512 -i '" + input + "' -o '" + lv2 + "' -p code_method:" + c.lv2Method +
                             " -p order:16 " + tessa::lv2::kPluginUri,
                         true);
    ASSERT_EQ(l.status, 0) << l.output;
    const Audio a = readWav(vst), b = readWav(lv2);
    ASSERT_EQ(a.channels, 4);
    ASSERT_EQ(b.channels, 4);
    // Has to be fatal: the loop indexes both vectors by the length of the first.
    ASSERT_EQ(a.samples.size(), b.samples.size());
    double energy = 0;
    std::size_t differing = 0, first = a.samples.size();
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        energy += static_cast<double>(a.samples[i]) * a.samples[i];
        // Compares the bits rather than the values, so 0.0 and -0.0 count as different and equal
        // NaN patterns as the same.
        if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0) {
            if (!differing) first = i;
            ++differing;
        }
    }
    // Two silent files would also match bit for bit, so the render must contain some signal.
    EXPECT_GT(energy, 1.0) << c.method << ": the render is not silent";
    // Turns the interleaved index back into a position: sample 4003 is frame 1000, channel 3.
    EXPECT_EQ(differing, 0u) << c.method << ": first at frame " << first / 4 << " channel " << first % 4;
}

// Test names may hold only letters and digits here, which rules out "code+decode". Every method
// other than "2" is named CodeTd, so a further case needs its own name to stay unique.
INSTANTIATE_TEST_SUITE_P(Methods, Lv2Render, ::testing::ValuesIn(kRenders), [](const auto& info) {
    return std::string(info.param.lv2Method == std::string("2") ? "CodeDecode" : "CodeTd");
});

TEST(Lv2Apply, RendersAsLv2FileDoes)
{
    REQUIRE_TOOL("lv2apply");
    REQUIRE_TOOL("lv2file");
    const std::string input = writeInput("apply");
    const std::string a = kWork + "/lv2apply.wav", b = kWork + "/lv2file_apply.wav";
    // No block size is given to lv2apply, while lv2file below is told 512; the comparison
    // therefore allows a small error instead of asking for equal bits.
    const Result r = run("lv2apply -i '" + input + "' -o '" + a + "' -c code_method 2 -c order 16 " +
                             tessa::lv2::kPluginUri,
                         true);
    ASSERT_EQ(r.status, 0) << r.output;
    const Result l = run("lv2file -b 512 -i '" + input + "' -o '" + b + "' -p code_method:2 -p order:16 " +
                             tessa::lv2::kPluginUri,
                         true);
    ASSERT_EQ(l.status, 0) << l.output;
    const Audio x = readWav(a), y = readWav(b);
    ASSERT_EQ(x.channels, 4);
    ASSERT_EQ(x.samples.size(), y.samples.size());
    double energy = 0, error = 0;
    // Steps by whole frames, so only the first channel is compared.
    for (std::size_t i = 0; i < x.samples.size(); i += 4) {
        energy += static_cast<double>(y.samples[i]) * y.samples[i];
        error += std::pow(static_cast<double>(x.samples[i]) - y.samples[i], 2);
    }
    EXPECT_GT(energy, 1.0);
    // The summed squared difference must stay below a millionth of the signal's energy, which is
    // 60 dB down.
    EXPECT_LT(error, energy * 1e-6) << "the same settings give the same sound whatever the block size";
}

} // namespace
