// What render and chain share: per-instance settings from the command line, the block buffers
// a DAW would give a plug-in, and the block loop.
#pragma once

#include "host/AudioIo.h"
#include "host/Options.h"
#include "host/PluginHost.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

/** How one instance is set up before processing, in this order: chunk, program, parameters. */
struct InstanceSettings {
    std::optional<std::string> loadChunk;
    std::optional<std::string> saveChunk;
    bool preset = false; ///< chunks are program chunks, not banks
    std::optional<long> program;
    std::vector<std::string> sets; ///< "NAME=VALUE" or "INDEX=VALUE"
};

/** Loads chunk, selects program, applies every --set; UsageError / HostError on failures. */
void applySettings(PluginInstance& plugin, const InstanceSettings& settings);
/** Writes the chunk file when one was asked for. */
void saveState(PluginInstance& plugin, const InstanceSettings& settings);

/** One --set: a number in 0..1 is the normalised value; any other text is matched against the
 *  parameter's display texts over 0..1 (case and outer spaces ignored). Answers the value set. */
float applySet(PluginInstance& plugin, const std::string& assignment);

/** Separate input and output buffers for one instance, never aliased: at least 4 of each,
 *  more when the plug-in declares more. */
class BlockBuffers {
public:
    BlockBuffers(int inputs, int outputs, int frames);
    float** inputs() { return inputPointers.data(); }
    float** outputs() { return outputPointers.data(); }
    void zeroInputs(int n);
    void zeroOutputs(int n);

private:
    std::vector<std::vector<float>> inputStore, outputStore;
    std::vector<float*> inputPointers, outputPointers;
};

/** A render: sources feed the first instance (main on inputs 1,2, or 1-4 when it has four
 *  channels and there is no side; side on 3,4); a second instance takes the first one's four
 *  outputs, with the carrier instead of outputs 1,2 when given. The last instance's first
 *  `outputs` channels go to the file. */
struct RenderJob {
    AudioSource* main = nullptr;
    AudioSource* side = nullptr;
    AudioSource* carrier = nullptr;
    std::vector<PluginInstance*> chain;
    int blockSize = 512;
    int outputs = 2;
    int64_t frames = 0;
    bool progress = false;
};

/** Starts every instance, runs the blocks (the last one short), stops them, writes `out`. */
void runRender(const RenderJob& job, WavWriter& out);

/** Options render and chain have in common. --rt-guard turns on the audio-thread guard
 *  (host/RtGuard.h); the command then fails when a block after the first one was caught. */
struct CommonOptions {
    int blockSize = 512;
    int outputs = 2;
    double seconds = 0.0;
    double tail = 0.0;
    int generatorRate = 44100;
    bool verbose = false;
    bool progress = false;
};
CommonOptions readCommonOptions(const Options& options);
/** The settings of one instance from options named PREFIX + "set", "program", "load-chunk",
 *  "save-chunk" (PREFIX "--" for render, "--a-" / "--b-" for chain), plus the shared --preset. */
InstanceSettings readInstanceSettings(const Options& options, const std::string& prefix);
/** The frames to render: the main input's, plus the tail. */
int64_t renderFrames(const AudioSource& main, double tailSeconds);
/** Loads the chunk file into memory; HostError when unreadable. */
std::vector<char> readFileBytes(const std::string& path);

} // namespace host
