// render PLUGIN IN OUT: one instance over a file, as a DAW track with one insert would run it.
#include "host/Command.h"
#include "host/Render.h"
#include "host/RtGuard.h"

#include <cstdio>

namespace host {
namespace {

int runRenderCommand(const std::vector<std::string>& args)
{
    const Options options(args, {{"--block", true},      {"--set", true},     {"--program", true},
                                 {"--load-chunk", true}, {"--save-chunk", true}, {"--preset", false},
                                 {"--side", true},       {"--outputs", true}, {"--seconds", true},
                                 {"--tail", true},       {"--rate", true},    {"--progress", false},
                                 {"--verbose", false},   {"--rt-guard", false}});
    options.expectPositionals(3);
    const std::string& pluginPath = options.positionals()[0];
    const std::string& inputPath = options.positionals()[1];
    const std::string& outputPath = options.positionals()[2];
    const CommonOptions common = readCommonOptions(options);
    const InstanceSettings settings = readInstanceSettings(options, "--");

    // The input decides the rate, and the plug-in asks for it while it is being built.
    const auto input = openSource({inputPath, common.seconds, common.generatorRate});
    std::unique_ptr<AudioSource> side;
    if (auto sidePath = options.value("--side")) {
        side = openSource({*sidePath, common.seconds, input->sampleRate()});
        if (side->sampleRate() != input->sampleRate())
            throw HostError("side input '" + *sidePath + "' runs at " + std::to_string(side->sampleRate()) +
                            " Hz, the input at " + std::to_string(input->sampleRate()) + " Hz");
    }
    HostContext& context = hostContext();
    context.verbose = common.verbose;
    context.sampleRate = input->sampleRate();
    context.blockSize = common.blockSize;

    PluginInstance plugin(std::make_shared<PluginModule>(pluginPath), "plugin");
    plugin.open(input->sampleRate(), common.blockSize);
    applySettings(plugin, settings);

    WavWriter out(outputPath, common.outputs, input->sampleRate());
    RenderJob job;
    job.main = input.get();
    job.side = side.get();
    job.chain = {&plugin};
    job.blockSize = common.blockSize;
    job.outputs = common.outputs;
    job.frames = renderFrames(*input, common.tail);
    job.progress = common.progress;
    runRender(job, out);
    saveState(plugin, settings);
    plugin.close();
    out.close();

    const bool guardClean = RtGuard::instance().report();
    if (out.nonFiniteSamples() > 0)
        std::fprintf(stderr, "warning: %lld output samples are not finite\n", static_cast<long long>(out.nonFiniteSamples()));
    if (common.verbose)
        std::fprintf(stderr, "rendered %lld frames at %d Hz to %s; %zu edit events\n", static_cast<long long>(job.frames),
                     input->sampleRate(), outputPath.c_str(), context.edits.size());
    return guardClean ? 0 : 1;
}

const CommandRegistration registration({
    "render",
    "  render PLUGIN IN OUT [--set NAME=VALUE]... [--program N] [--load-chunk FILE] [--save-chunk FILE]\n"
    "         [--preset] [--side FILE] [--outputs 2|4] [--block N] [--seconds S] [--tail S] [--rate HZ]\n"
    "         [--progress] [--verbose] [--rt-guard]\n"
    "      IN (or gen:NAME) feeds inputs 1,2 (mono duplicated; a 4-channel file feeds 1-4),\n"
    "      --side feeds 3,4; OUT gets outputs 1,2 (or 1-4) as 32-bit float WAV at IN's rate.\n"
    "      --set takes a normalised value 0..1 or a display text; NAME may be an index.\n"
    "      --rt-guard (with the guard library in LD_PRELOAD) counts allocations, locks and system\n"
    "      calls inside processReplacing and fails when any block after the first makes one.",
    &runRenderCommand,
});

} // namespace
} // namespace host
