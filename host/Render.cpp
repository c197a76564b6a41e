#include "host/Render.h"

#include "host/Command.h"
#include "host/RtGuard.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace host {

namespace {

std::string normalised(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    std::string out = text.substr(first, last - first);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A bar on stderr, redrawn only when the percentage moves.
class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : enabled(enabled && total > 0), total(total) {}
    void update(int64_t done)
    {
        if (!enabled) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (enabled && shown >= 0) std::fprintf(stderr, "\n");
    }

private:
    bool enabled;
    int64_t total;
    int shown = -1;
};

} // namespace

std::vector<char> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot read chunk file '" + path + "'");
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

float applySet(PluginInstance& plugin, const std::string& assignment)
{
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--set wants NAME=VALUE, not '" + assignment + "'");
    const std::string name = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const int32_t index = plugin.findParameter(name);
    if (index < 0)
        throw HostError("unknown parameter '" + name + "' in " + plugin.label() + " (parameters: " +
                        plugin.parameterList() + ")");
    float chosen = 0.0f;
    const std::optional<double> number = toNumber(value);
    if (number && *number >= 0.0 && *number <= 1.0) {
        chosen = static_cast<float>(*number);
        plugin.setParameter(index, chosen);
    } else {
        // Walk the normalised range and take the first value the plug-in displays as asked
        // (a number outside 0..1, such as an order of 16, is a display text too).
        const std::string wanted = normalised(value);
        const float before = plugin.parameter(index);
        const int steps = 1000;
        bool found = false;
        for (int k = 0; k <= steps && !found; ++k) {
            chosen = static_cast<float>(k) / static_cast<float>(steps);
            plugin.setParameter(index, chosen);
            found = normalised(plugin.parameterDisplay(index)) == wanted;
        }
        if (!found) {
            plugin.setParameter(index, before);
            throw HostError("no value of parameter '" + name + "' displays '" + value + "'");
        }
    }
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] set %d '%s' = %s, displayed '%s' %s\n", plugin.label().c_str(), index,
                     plugin.parameterName(index).c_str(), formatNumber(chosen).c_str(),
                     plugin.parameterDisplay(index).c_str(), plugin.parameterLabel(index).c_str());
    return chosen;
}

void applySettings(PluginInstance& plugin, const InstanceSettings& settings)
{
    if (settings.loadChunk) {
        if ((plugin.flags() & vst2::kFlagProgramChunks) == 0)
            std::fprintf(stderr, "[%s] warning: the plug-in does not declare chunks; loading anyway\n",
                         plugin.label().c_str());
        const intptr_t answer = plugin.setChunk(readFileBytes(*settings.loadChunk), settings.preset);
        if (hostContext().verbose)
            std::fprintf(stderr, "[%s] set %s chunk from %s -> %ld\n", plugin.label().c_str(),
                         settings.preset ? "program" : "bank", settings.loadChunk->c_str(), static_cast<long>(answer));
    }
    if (settings.program) {
        if (*settings.program < 0 || *settings.program >= plugin.numPrograms())
            throw UsageError("program " + std::to_string(*settings.program) + " does not exist (" + plugin.label() +
                             " has " + std::to_string(plugin.numPrograms()) + ")");
        plugin.setProgram(static_cast<int32_t>(*settings.program));
    }
    for (const std::string& set : settings.sets) applySet(plugin, set);
}

void saveState(PluginInstance& plugin, const InstanceSettings& settings)
{
    if (!settings.saveChunk) return;
    const std::vector<char> bytes = plugin.getChunk(settings.preset);
    if (bytes.empty()) std::fprintf(stderr, "[%s] warning: the plug-in gave an empty chunk\n", plugin.label().c_str());
    std::ofstream out(*settings.saveChunk, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw HostError("cannot write chunk file '" + *settings.saveChunk + "'");
}

BlockBuffers::BlockBuffers(int inputs, int outputs, int frames)
{
    const std::size_t n = static_cast<std::size_t>(frames);
    inputStore.assign(static_cast<std::size_t>(std::max(4, inputs)), std::vector<float>(n, 0.0f));
    outputStore.assign(static_cast<std::size_t>(std::max(4, outputs)), std::vector<float>(n, 0.0f));
    for (auto& b : inputStore) inputPointers.push_back(b.data());
    for (auto& b : outputStore) outputPointers.push_back(b.data());
}

void BlockBuffers::zeroInputs(int n)
{
    for (float* b : inputPointers) std::fill(b, b + n, 0.0f);
}

void BlockBuffers::zeroOutputs(int n)
{
    for (float* b : outputPointers) std::fill(b, b + n, 0.0f);
}

void runRender(const RenderJob& job, WavWriter& out)
{
    std::vector<BlockBuffers> buffers;
    for (PluginInstance* plugin : job.chain) buffers.emplace_back(plugin->numInputs(), plugin->numOutputs(), job.blockSize);
    for (PluginInstance* plugin : job.chain) plugin->start();

    ProgressBar bar(job.progress, job.frames);
    const bool mainFeedsFour = job.side == nullptr && job.main->channels() >= 4;
    for (int64_t done = 0; done < job.frames;) {
        const int n = static_cast<int>(std::min<int64_t>(job.blockSize, job.frames - done));
        BlockBuffers& first = buffers.front();
        first.zeroInputs(n);
        job.main->readMapped(first.inputs(), mainFeedsFour ? 4 : 2, n);
        if (job.side != nullptr) job.side->readMapped(first.inputs() + 2, 2, n);
        for (std::size_t k = 0; k < job.chain.size(); ++k) {
            BlockBuffers& b = buffers[k];
            if (k > 0) {
                // The DAW's routing: the previous instance's four outputs into this one's inputs.
                b.zeroInputs(n);
                for (int c = 0; c < 4; ++c)
                    std::copy(buffers[k - 1].outputs()[c], buffers[k - 1].outputs()[c] + n, b.inputs()[c]);
                if (job.carrier != nullptr) job.carrier->readMapped(b.inputs(), 2, n);
            }
            b.zeroOutputs(n);
            job.chain[k]->process(b.inputs(), b.outputs(), n);
        }
        RtGuard::instance().blockDone();
        out.write(buffers.back().outputs(), n);
        done += n;
        bar.update(done);
    }
    bar.finish();
    for (PluginInstance* plugin : job.chain) plugin->stop();
}

InstanceSettings readInstanceSettings(const Options& options, const std::string& prefix)
{
    InstanceSettings settings;
    settings.loadChunk = options.value(prefix + "load-chunk");
    settings.saveChunk = options.value(prefix + "save-chunk");
    settings.preset = options.has("--preset");
    if (auto v = options.value(prefix + "program")) settings.program = parseInteger(*v, prefix + "program", 0, 1 << 30);
    settings.sets = options.values(prefix + "set");
    return settings;
}

int64_t renderFrames(const AudioSource& main, double tailSeconds)
{
    return main.frames() + std::llround(tailSeconds * main.sampleRate());
}

CommonOptions readCommonOptions(const Options& options)
{
    CommonOptions common;
    if (auto v = options.value("--block")) common.blockSize = static_cast<int>(parseInteger(*v, "--block", 1, 1 << 20));
    if (auto v = options.value("--outputs")) {
        common.outputs = static_cast<int>(parseInteger(*v, "--outputs", 2, 4));
        if (common.outputs == 3) throw UsageError("--outputs must be 2 or 4");
    }
    if (auto v = options.value("--seconds")) {
        common.seconds = parseNumber(*v, "--seconds");
        if (common.seconds <= 0.0) throw UsageError("--seconds must be positive");
    }
    if (auto v = options.value("--tail")) {
        common.tail = parseNumber(*v, "--tail");
        if (common.tail < 0.0) throw UsageError("--tail must not be negative");
    }
    if (auto v = options.value("--rate"))
        common.generatorRate = static_cast<int>(parseInteger(*v, "--rate", 1000, 768000));
    common.verbose = options.has("--verbose");
    if (options.has("--rt-guard")) RtGuard::instance().activate();
    common.progress = options.has("--progress") || ::isatty(STDERR_FILENO) != 0;
    return common;
}

} // namespace host
