// What render, chain, info and the editor share: per-instance settings from the command line
// (banks, programs, chunk files, parameter values), the block buffers a DAW would give a
// plug-in, and the block loop.
#pragma once

#include "host/AudioIo.h"
#include "host/Options.h"
#include "host/PluginHost.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

/** One --set (a value in the units the plug-in displays, or a display text) or --set-normalised. */
struct SetRequest {
    std::string assignment; ///< "NAME=VALUE" or "INDEX=VALUE"
    bool normalised = false;
};

/** How one instance is set up before processing, in this order: bank, chunk, program,
 *  parameters. */
struct InstanceSettings {
    std::optional<std::string> bank; ///< "factory", a .fxb file or a bank document
    std::optional<std::string>
        loadChunk; ///< a .fxb / .fxp file, or a bare chunk (bank; program with --preset)
    std::optional<std::string> saveChunk; ///< .fxb / .fxp names get the container, others the bare chunk
    bool preset = false;                  ///< bare chunks are program chunks, not banks
    std::optional<std::string> program;   ///< a number, a program name or a .fxp file
    std::vector<SetRequest> sets;
};

/** The options of one instance: PREFIX + set, set-normalised, bank, program, load-chunk,
 *  save-chunk (PREFIX "--" for render, "--a-" / "--b-" for chain); `whose` ends the help lines. */
OptionTable instanceOptions(const std::string& prefix, const std::string& whose = "");
/** --preset, shared by the instances. */
OptionSpec presetOption();
InstanceSettings readInstanceSettings(const Options& options, const std::string& prefix);

/** Loads bank, chunk and program and applies every --set; UsageError / HostError on failures
 *  (a chunk the plug-in refused among them). */
void applySettings(PluginInstance& plugin, const InstanceSettings& settings);
/** Writes the chunk file when one was asked for. */
void saveState(PluginInstance& plugin, const InstanceSettings& settings);

/** One --set. A number (with the parameter's unit after it, if wanted) is a value as the plug-in
 *  displays it (host/ParameterValues.h); any other text is matched against the parameter's
 *  display texts over 0..1 (case and outer spaces ignored). With `normalised` the value is the
 *  host's 0..1 value itself. The search runs on `probe`, a second instance of the same plug-in
 *  given the same parameter values first, so that `plugin` gets one value per --set, as from a
 *  DAW's automation lane: a plug-in may well keep a trace of values it was given (the lattices
 *  of ours start from the orders they had). Answers the normalised value set. */
float applySet(PluginInstance& plugin, PluginInstance& probe, const std::string& assignment, bool normalised);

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
void runRender(const RenderJob& job, AudioWriter& out);

/** Options render and chain have in common. --rt-guard turns on the audio-thread guard
 *  (host/RtGuard.h); the command then fails when a block after the first one was caught. */
struct CommonOptions {
    int blockSize = 512;
    int outputs = 2;
    double seconds = 0.0;
    double tail = 0.0;
    int generatorRate = 44100;
    bool rateGiven = false;
    std::optional<std::string> format;
    int bits = 0;
    bool verbose = false;
    bool progress = false;
};
/** The table of those options; `carrier` adds --carrier (chain). */
OptionTable commonOptions(bool carrier);
CommonOptions readCommonOptions(const Options& options);

/** Opens the inputs (IN, --side, --carrier at IN's rate), refuses an output that is one of them
 *  and warns about what is ignored: --rate for a file, channels beyond those used, a side or
 *  carrier shorter than IN. */
struct Inputs {
    std::unique_ptr<AudioSource> main, side, carrier;
};
Inputs openInputs(const Options& options, const CommonOptions& common, const std::string& mainPath,
                  const std::string& outputPath);

/** The frames to render: the main input's, plus the tail. */
int64_t renderFrames(const AudioSource& main, double tailSeconds);
/** A whole file in memory; HostError when unreadable. */
std::vector<char> readFileBytes(const std::string& path, const std::string& what);

} // namespace host
