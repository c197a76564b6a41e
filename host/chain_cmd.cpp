// chain A B IN OUT: two instances routed as a DAW would join them, A's four outputs into B's
// four inputs; --carrier replaces what reaches B's inputs 1,2 (cross-synthesis).
#include "host/Command.h"
#include "host/Render.h"
#include "host/RtGuard.h"

#include <cstdio>

namespace host {
namespace {

int runChainCommand(const Options& options)
{
    options.expectPositionals(4);
    const std::vector<std::string>& p = options.positionals();
    const CommonOptions common = readCommonOptions(options);
    const InstanceSettings settingsA = readInstanceSettings(options, "--a-");
    const InstanceSettings settingsB = readInstanceSettings(options, "--b-");

    // The inputs come first because the main input's sample rate sets the output format, the host
    // context and both plug-ins.
    const Inputs inputs = openInputs(options, common, p[2], p[3]);
    const int rate = inputs.main->sampleRate();
    const OutputFormat format = outputFormat(p[3], common.format, common.bits, common.outputs, rate);
    // A reference to shared state, filled in before either plug-in is loaded or opened.
    HostContext& context = hostContext();
    context.verbose = common.verbose;
    context.sampleRate = rate;
    context.blockSize = common.blockSize;

    PluginInstance a(std::make_shared<PluginModule>(p[0]), "A");
    PluginInstance b(std::make_shared<PluginModule>(p[1]), "B");
    a.open(rate, common.blockSize);
    b.open(rate, common.blockSize);
    applySettings(a, settingsA);
    applySettings(b, settingsB);

    // Constructed after both applySettings() calls, so an exception from a bad setting leaves the
    // function before there is a writer.
    AudioWriter out(p[3], common.outputs, rate, format);
    RenderJob job;
    job.main = inputs.main.get();
    job.side = inputs.side.get();
    job.carrier = inputs.carrier.get();
    // The order is the signal path: A is fed by the sources, B by A. The job holds bare pointers,
    // so a, b and the inputs must outlive runRender().
    job.chain = {&a, &b};
    job.blockSize = common.blockSize;
    job.outputs = common.outputs;
    job.frames = renderFrames(*inputs.main, common.tail);
    job.progress = common.progress;
    runRender(job, out);
    // Saved after the render and before close(), so the chunk is taken from a still open instance
    // that has processed the whole input.
    saveState(a, settingsA);
    saveState(b, settingsB);
    b.close();
    a.close();
    out.close();

    // True as well when the guard was never activated. Only the guard can turn the exit code to 1
    // here; samples that are not finite just print a warning.
    const bool guardClean = RtGuard::instance().report();
    if (out.nonFiniteSamples() > 0)
        std::fprintf(stderr, "warning: %lld output samples are not finite\n",
                     static_cast<long long>(out.nonFiniteSamples()));
    return guardClean ? 0 : 1;
}

OptionTable chainOptions()
{
    // The prefixes must be the ones runChainCommand() reads back: "--a-" plus "bank" makes
    // --a-bank. --preset is added once, since both instances share it.
    OptionTable table = instanceOptions("--a-", "A");
    const OptionTable b = instanceOptions("--b-", "B");
    table.insert(table.end(), b.begin(), b.end());
    table.push_back(presetOption());
    const OptionTable common = commonOptions(true);
    table.insert(table.end(), common.begin(), common.end());
    return table;
}

// A namespace-scope object, so chainOptions() runs during static initialisation and must not rely
// on globals of other source files being constructed already.
const CommandRegistration registration({
    "chain",
    "PLUGIN_A PLUGIN_B IN OUT",
    "      IN feeds A (as render); A's outputs 1-4 feed B's inputs 1-4, --carrier feeds B's 1,2\n"
    "      instead; OUT gets B's outputs 1,2 (or 1-4). Each instance has its own --a-... / --b-...\n"
    "      settings, applied as render applies its own.",
    chainOptions(),
    &runChainCommand,
});

} // namespace
} // namespace host
