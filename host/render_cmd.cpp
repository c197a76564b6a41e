// render PLUGIN IN OUT: one instance over a file, as a DAW track with one insert would run it.
#include "host/Command.h"
#include "host/Render.h"
#include "host/RtGuard.h"

#include <cstdio>

namespace host {
namespace {

// Returns 0 or 1 for the guard's verdict alone: samples that are not finite bring a warning but
// leave the exit code as it is.
int runRenderCommand(const Options& options)
{
    options.expectPositionals(3);
    const std::string& pluginPath = options.positionals()[0];
    const std::string& inputPath = options.positionals()[1];
    const std::string& outputPath = options.positionals()[2];
    const CommonOptions common = readCommonOptions(options);
    const InstanceSettings settings = readInstanceSettings(options, "--");

    // The input decides the rate, and the plug-in asks for it while it is being built.
    const Inputs inputs = openInputs(options, common, inputPath, outputPath);
    const int rate = inputs.main->sampleRate();
    const OutputFormat format = outputFormat(outputPath, common.format, common.bits, common.outputs, rate);
    // A reference to the shared context, so it has to be filled in before the plug-in is built
    // below; values set later would miss what the plug-in asks during construction.
    HostContext& context = hostContext();
    context.verbose = common.verbose;
    context.sampleRate = rate;
    context.blockSize = common.blockSize;

    PluginInstance plugin(std::make_shared<PluginModule>(pluginPath), "plugin");
    plugin.open(rate, common.blockSize);
    applySettings(plugin, settings);

    AudioWriter out(outputPath, common.outputs, rate, format);
    // The job borrows raw pointers to the inputs and the plug-in, all of which live until this
    // function returns. job.side is null when no side input was opened.
    RenderJob job;
    job.main = inputs.main.get();
    job.side = inputs.side.get();
    job.chain = {&plugin};
    job.blockSize = common.blockSize;
    job.outputs = common.outputs;
    job.frames = renderFrames(*inputs.main, common.tail);
    job.progress = common.progress;
    runRender(job, out);
    // Saved between render and close, while the plug-in is still open and has processed the whole
    // job.
    saveState(plugin, settings);
    plugin.close();
    out.close();

    const bool guardClean = RtGuard::instance().report();
    if (out.nonFiniteSamples() > 0)
        std::fprintf(stderr, "warning: %lld output samples are not finite\n",
                     static_cast<long long>(out.nonFiniteSamples()));
    if (common.verbose)
        std::fprintf(stderr, "rendered %lld frames at %d Hz to %s (%s); %zu edit events\n",
                     static_cast<long long>(job.frames), rate, outputPath.c_str(), format.description.c_str(),
                     context.edits.size());
    return guardClean ? 0 : 1;
}

OptionTable renderOptions()
{
    // The prefix here has to agree with the one given to readInstanceSettings, or the options
    // offered and the options read would differ.
    OptionTable table = instanceOptions("--");
    table.push_back(presetOption());
    const OptionTable common = commonOptions(false);
    table.insert(table.end(), common.begin(), common.end());
    return table;
}

// Built during static initialisation, so renderOptions() runs before main and must not depend on
// objects that other source files initialise dynamically.
const CommandRegistration registration({
    "render",
    "PLUGIN IN OUT",
    "      IN (or gen:NAME) feeds inputs 1,2 (mono doubled; a 4-channel file feeds 1-4), --side feeds\n"
    "      3,4; OUT gets outputs 1,2 (or 1-4) at IN's rate, in the format its extension names.\n"
    "      Order of set-up: --bank, --load-chunk, --program, then every --set in command-line order.",
    renderOptions(),
    &runRenderCommand,
});

} // namespace
} // namespace host
