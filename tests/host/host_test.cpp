// The command-line host run as a user runs it, against our fixture plug-in and, when installed,
// a third-party plug-in from Debian's dpf-plugins-vst.
#include "tests/host/host_run.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hosttest::HostRun;
using hosttest::runHost;
using hosttest::shellQuoted;

// The defaults describe a file that could not be read: no channels and no frames. frames() looks
// at the first channel alone, which is enough because readWav gives each channel the same length.
struct Audio {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<std::vector<float>> samples; ///< planar
    std::size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// Reads the whole file and splits it into one vector per channel. A file that does not open gives
// an empty Audio instead of a test failure, so a caller has to check the channels or frames before
// it indexes samples.
Audio readWav(const std::string& path)
{
    Audio audio;
    // libsndfile wants the format field zero before it opens a file for reading; the zeroed struct
    // provides that.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return audio;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.format = info.format;
    audio.samples.assign(static_cast<std::size_t>(info.channels),
                         std::vector<float>(static_cast<std::size_t>(info.frames)));
    // Interleaved data holds one frame after another, so sample c of frame i sits at i * channels
    // + c: in stereo, frame 3 of the second channel is element 7.
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.samples[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                interleaved[static_cast<std::size_t>(i * info.channels + c)];
    return audio;
}

// Needs at least one channel, and the others at least as long as the first, whose length sets the
// frame count. The function returns void because ASSERT_NE leaves by a plain return. That ends
// only this function, but the fatal failure it records in SetUp keeps the test body from running.
void writeWav(const std::string& path, int rate, const std::vector<std::vector<float>>& planar)
{
    SF_INFO info = {};
    info.channels = static_cast<int>(planar.size());
    info.samplerate = rate;
    // Float samples store the ramps bit for bit and keep values beyond 1.0, which an integer
    // format would round or clip. The exact comparisons in the tests depend on it.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < planar[0].size(); ++i)
        for (const auto& channel : planar)
            interleaved.push_back(channel[i]);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(planar[0].size()));
    sf_close(file);
}

// Exact values keep the checks exact: products of these with 0.5 and 0.25 are representable.
std::vector<float> ramp(std::size_t frames, float scale)
{
    std::vector<float> out(frames);
    // A sawtooth of 64 frames: frame 0 is 0, frame 63 is scale * 63/64 and frame 64 is 0 again.
    // Dividing by a power of two keeps each step exact in a float.
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = scale * static_cast<float>(i % 64) / 64.0f;
    return out;
}

// Gives each test its own scratch folder with the input files in it, so no test sees another's
// output. path() is for files the test opens itself, file() for the same files spliced into a
// shell command; mixing them up would put quotes into a file name or leave a path bare in the
// shell.
class HostCommand : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Must come first: without a folder, path("in.wav") would be "/in.wav", in the root
        // directory.
        ASSERT_TRUE(scratch.made());
        fixture = shellQuoted(TESSA_VST2_FIXTURE);
        // 1050 frames at 48 kHz: with --block 100 the last block is short.
        writeWav(path("in.wav"), 48000, {ramp(1050, 1.0f), ramp(1050, -0.5f)});
        // The four input channels have the scales 1, -0.5, 0.25 and 2, all different, so a channel
        // routed to the wrong place shows in the samples. The scale 2 also reveals clipping on the
        // way through the host.
        writeWav(path("side.wav"), 48000, {ramp(1050, 0.25f), ramp(1050, 2.0f)});
    }
    std::string path(const std::string& name) const { return scratch.path(name); }
    std::string file(const std::string& name) const { return scratch.file(name); }

    hosttest::ScratchFolder scratch{"tessa-host-test"};
    const std::string& dir = scratch.dir;
    std::string fixture;
};

TEST_F(HostCommand, InfoShowsIdentityParametersAndPrograms)
{
    const HostRun run = runHost("info " + fixture + " --rate 48000");
    ASSERT_EQ(run.status, 0) << run.out;
    // Each entry is searched as a substring, with its column spacing, so a change to the layout of
    // the listing fails here too. The flags add up as 1 + 16 + 32 = 0x31 for editor, replacing and
    // chunks.
    for (const char* expected :
         {"effect name     Fixture first", "vendor          tessa tests", "vendor version  7",
          "unique ID       'tFx1' (0x74467831)", "category        1 (effect)", "VST version     2400",
          "flags           0x31 (editor, replacing, chunks)", "inputs          4", "outputs         4",
          "parameters      3", "programs        2",
          // The rate reached the plug-in while its entry point ran.
          "product         fixture at 48000 Hz first", "  0      gain                    1           1.000",
          "  2      mode                    0           pass", "volts above the zero l", "  1      second"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << run.out;
}

TEST_F(HostCommand, RenderAppliesSettingsByNameIndexAndDisplayText)
{
    struct Case {
        const char* options;
        int mode; ///< 0 pass, 1 swap
        float gain;
    };
    // The first case sets mode by index, where 0.5 selects swap; the second matches a name in
    // other letter case and a value by its display text. The third gets swap and gain 0.5 from the
    // program alone, and the last shows the defaults.
    const Case cases[] = {
        {"--set gain=0.5 --set-normalised 2=0.5", 1, 0.5f},
        {"--set GAIN=0.25 --set 'mode=swap'", 1, 0.25f},
        {"--program 1", 1, 0.5f},
        {"", 0, 1.0f},
    };
    for (const Case& c : cases) {
        const HostRun run = runHost("render " + fixture + " " + file("in.wav") + " " + file("out.wav") +
                                    " --block 100 " + c.options);
        // Checked before the output is read, because the cases share out.wav and a failed run
        // could leave the previous case's file in place.
        ASSERT_EQ(run.status, 0) << c.options << "\n" << run.out;
        const Audio in = readWav(path("in.wav"));
        const Audio out = readWav(path("out.wav"));
        ASSERT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 48000);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(out.frames(), 1050u) << "the last, short block is rendered";
        for (std::size_t i = 0; i < out.frames(); ++i) {
            // In swap mode output 1 takes input 2. With gain 0.5, frame 1 is 0.5 * -1/128 =
            // -1/256. ASSERT stops at the first wrong frame instead of reporting up to 1050 of
            // them.
            ASSERT_EQ(out.samples[0][i], c.gain * in.samples[c.mode == 1 ? 1 : 0][i])
                << c.options << " frame " << i;
            ASSERT_EQ(out.samples[1][i], c.gain * in.samples[c.mode == 1 ? 0 : 1][i])
                << c.options << " frame " << i;
        }
    }
}

TEST_F(HostCommand, SideInputFeedsInputsThreeAndFour)
{
    // mode "side": outputs 1,2 come from inputs 3,4; outputs 3,4 are left to the host's zeros.
    HostRun run = runHost("render " + fixture + " " + file("in.wav") + " " + file("out.wav") + " --side " +
                          file("side.wav") + " --set mode=side --outputs 4 --block 128");
    ASSERT_EQ(run.status, 0) << run.out;
    const Audio side = readWav(path("side.wav"));
    Audio out = readWav(path("out.wav"));
    ASSERT_EQ(out.channels, 4);
    ASSERT_EQ(out.frames(), 1050u);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        ASSERT_EQ(out.samples[0][i], side.samples[0][i]);
        ASSERT_EQ(out.samples[1][i], side.samples[1][i]);
        ASSERT_EQ(out.samples[2][i], 0.0f);
        ASSERT_EQ(out.samples[3][i], 0.0f);
    }

    // mode "pass" hands inputs 3,4 through; --seconds cuts the render.
    run = runHost("render " + fixture + " " + file("in.wav") + " " + file("out.wav") + " --side " +
                  file("side.wav") + " --outputs 4 --seconds 0.01");
    ASSERT_EQ(run.status, 0) << run.out;
    out = readWav(path("out.wav"));
    // 0.01 s at the input's 48000 Hz is 480 frames, fewer than the 1050 the file holds.
    ASSERT_EQ(out.frames(), 480u);
    for (std::size_t i = 0; i < out.frames(); ++i)
        ASSERT_EQ(out.samples[3][i], side.samples[1][i]);
}

// The first render saves its state, info shows the restored gain, and the last render sets nothing
// itself, so its gain can come only from the chunk.
TEST_F(HostCommand, ChunkSavedByOneRenderRestoresTheNext)
{
    HostRun run = runHost("render " + fixture + " gen:impulse " + file("a.wav") +
                          " --set gain=0.25 --save-chunk " + file("bank.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    run = runHost("info " + fixture + " --load-chunk " + file("bank.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("  0      gain                    0.25        0.250"), std::string::npos)
        << run.out;

    run =
        runHost("render " + fixture + " gen:impulse " + file("b.wav") + " --load-chunk " + file("bank.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    const Audio out = readWav(path("b.wav"));
    ASSERT_EQ(out.frames(), 3u * 44100u) << "generated inputs run 3 s at 44100 Hz";
    EXPECT_EQ(out.rate, 44100);
    // The impulse starts at 1.0 on frame 0 and the default mode passes it straight through, so the
    // first sample equals the restored gain.
    EXPECT_EQ(out.samples[0][0], 0.25f);
}

TEST_F(HostCommand, ChainRoutesAIntoBAndTheCarrierReplacesOneAndTwo)
{
    // A swaps at gain 0.5, B passes at gain 0.5: B's output 1 is a quarter of input 2.
    HostRun run = runHost("chain " + fixture + " " + fixture + " " + file("in.wav") + " " + file("out.wav") +
                          " --a-set mode=swap --a-set gain=0.5 --b-set gain=0.5 --block 64");
    ASSERT_EQ(run.status, 0) << run.out;
    const Audio in = readWav(path("in.wav"));
    Audio out = readWav(path("out.wav"));
    ASSERT_EQ(out.frames(), 1050u);
    for (std::size_t i = 0; i < out.frames(); ++i)
        ASSERT_EQ(out.samples[0][i], 0.25f * in.samples[1][i]);

    // With a carrier, B's inputs 1,2 are the carrier; A's outputs 3,4 (= input's side) still reach B.
    run = runHost("chain " + fixture + " " + fixture + " " + file("in.wav") + " " + file("out.wav") +
                  " --side " + file("side.wav") + " --carrier " + file("side.wav") +
                  " --b-set gain=0.5 --outputs 4");
    ASSERT_EQ(run.status, 0) << run.out;
    const Audio side = readWav(path("side.wav"));
    out = readWav(path("out.wav"));
    ASSERT_EQ(out.channels, 4);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        // Carrier and side are the same file here, so the gain tells the routes apart: output 1
        // passes through B's gain and is halved, while output 4 arrives unscaled. On frame 1 that
        // is 1/512 against 1/32. Had in.wav reached B's input 1, output 1 would be 1/128.
        ASSERT_EQ(out.samples[0][i], 0.5f * side.samples[0][i]);
        ASSERT_EQ(out.samples[3][i], side.samples[1][i]);
    }
}

TEST_F(HostCommand, LifecycleFollowsTheDawOrder)
{
    const HostRun run =
        runHost("render " + fixture + " gen:noise " + file("out.wav") + " --seconds 0.1 --verbose");
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> events;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The lifecycle events show up in the verbose output as canDo lines. The searched text is
        // 15 characters long, so the name starts at at + 15 and runs to the closing quote: "canDo
        // 'fixture:resume'" yields "resume".
        const std::size_t at = line.find("canDo 'fixture:");
        if (at != std::string::npos)
            events.push_back(line.substr(at + 15, line.find('\'', at + 15) - at - 15));
    }
    const std::vector<std::string> expected = {"open",         "setSampleRate", "setBlockSize", "resume",
                                               "startProcess", "stopProcess",   "suspend",      "close"};
    // Comparing whole lists catches a missing, repeated or extra event as well as a wrong order.
    EXPECT_EQ(events, expected) << run.out;
}

TEST_F(HostCommand, GeneratedInputsAreFiniteAndBounded)
{
    for (const char* generator : {"vowels", "noise", "chirp", "impulse"}) {
        const HostRun run =
            runHost("render " + fixture + " gen:" + generator + " " + file("out.wav") + " --seconds 0.5");
        ASSERT_EQ(run.status, 0) << run.out;
        const Audio out = readWav(path("out.wav"));
        ASSERT_EQ(out.frames(), 22050u) << generator;
        float peak = 0.0f;
        for (float s : out.samples[0]) {
            // Has to precede the peak: fmax returns the other argument when one is NaN, so a NaN
            // would vanish from the maximum unnoticed.
            ASSERT_TRUE(std::isfinite(s)) << generator;
            peak = std::fmax(peak, std::fabs(s));
        }
        // The lower bound rejects a silent or nearly silent generator, which the finite check and
        // the upper bound would both accept.
        EXPECT_GT(peak, 0.1f) << generator;
        EXPECT_LE(peak, 1.0f) << generator;
    }
}

TEST_F(HostCommand, FailuresExitNonZeroWithAClearMessage)
{
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the host opens the file.
        std::ofstream(path("text.wav")) << "this is no audio file\n";
    }
    const std::string in = file("in.wav");
    const std::string out = file("out.wav");
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    // In this table status 2 goes with a command line that is wrong in itself, such as an unknown
    // option or a bad number, and status 1 with a file, plug-in or parameter value that fails when
    // used. The fixture has programs 0 and 1, so 2 is the first that does not exist.
    const Case cases[] = {
        {"render " + fixture + " " + in + " " + out + " --set nope=1", 1, "unknown parameter 'nope'"},
        {"render " + fixture + " " + file("missing.wav") + " " + out, 1, "no such file"},
        {"render " + fixture + " " + file("text.wav") + " " + out, 1, "is not an audio file"},
        {"render " + shellQuoted(TESSA_NOT_A_PLUGIN) + " " + in + " " + out, 1,
         "exports neither VSTPluginMain nor main"},
        {"render " + file("text.wav") + " " + in + " " + out, 1, "does not load"},
        {"info " + file("missing.so"), 1, "no such file"},
        {"render " + fixture + " " + in + " " + out + " --bogus", 2, "unknown option --bogus"},
        {"render " + fixture + " " + in + " " + out + " --set gain=2", 1, "gain: 2 is outside 0..1"},
        {"render " + fixture + " " + in + " " + out + " --set mode=loud", 1, "displays 'loud'"},
        {"render " + fixture + " " + in + " " + out + " --outputs 3", 2, "--outputs"},
        {"render " + fixture + " " + in + " " + out + " --block x", 2, "--block"},
        {"render " + fixture + " " + in + " " + out + " --program 2", 2, "program 2 does not exist"},
        {"render " + fixture + " " + in + " " + out + " --bank factory", 1,
         "--bank factory is Tessaloquin's bank"},
        {"render " + fixture + " " + in, 2, "missing arguments"},
        {"render " + fixture + " gen:hum " + out, 2, "unknown generator"},
        {"frobnicate", 2, "unknown command"},
    };
    for (const Case& c : cases) {
        const HostRun run = runHost(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out;
        // runHost is given no errors file, so stderr is joined into out and the message is found
        // on either stream.
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.arguments << "\n" << run.out;
    }
}

// A third-party plug-in built by another toolkit: the host must read it as any DAW does.
std::string dpfReverb()
{
    for (const char* candidate :
         {"/usr/lib/vst/MVerb-vst.so", "/usr/lib/x86_64-linux-gnu/vst/MVerb-vst.so"}) {
        struct stat info;
        if (::stat(candidate, &info) == 0) return candidate;
    }
    return {};
}

TEST_F(HostCommand, ThirdPartyPluginListsParametersAndRendersFiniteAudio)
{
    const std::string plugin = dpfReverb();
    // The skip returns from the test, so a machine without the package reports it as skipped, not
    // failed.
    if (plugin.empty()) GTEST_SKIP() << "MVerb-vst.so (Debian package dpf-plugins-vst) is not installed";

    HostRun run = runHost("info " + shellQuoted(plugin));
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* expected : {"effect name     MVerb", "unique ID       'MVrb'", "parameters      9",
                                 "Damping", "Decay", "Early/Late Mix"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;

    run = runHost("render " + shellQuoted(plugin) + " gen:vowels " + file("out.wav") +
                  " --seconds 1 --tail 0.5 --set-normalised Mix=0.5 --set-normalised 3=0.8");
    ASSERT_EQ(run.status, 0) << run.out;
    const Audio out = readWav(path("out.wav"));
    ASSERT_EQ(out.channels, 2);
    // One second of input plus half a second of tail: 1.5 * 44100 = 66150 frames.
    ASSERT_EQ(out.frames(), 66150u);
    double energy = 0.0, tailEnergy = 0.0;
    for (const auto& channel : out.samples)
        for (std::size_t i = 0; i < channel.size(); ++i) {
            ASSERT_TRUE(std::isfinite(channel[i])) << i;
            energy += static_cast<double>(channel[i]) * channel[i];
            // Frame 44100 is the first after the generated second ends, so this sum covers the
            // tail alone. Padding the file with zeros would leave it at exactly 0.
            if (i >= 44100) tailEnergy += static_cast<double>(channel[i]) * channel[i];
        }
    EXPECT_GT(energy, 1.0);
    EXPECT_GT(tailEnergy, 0.0) << "a reverb rings on after its input stops";
}

} // namespace
