// chain A B IN OUT: two instances routed as a DAW would join them, A's four outputs into B's
// four inputs; --carrier replaces what reaches B's inputs 1,2 (cross-synthesis).
#include "host/Command.h"
#include "host/Render.h"
#include "host/RtGuard.h"

#include <cstdio>

namespace host {
namespace {

int runChainCommand(const std::vector<std::string>& args)
{
    const Options options(args, {{"--a-set", true},        {"--b-set", true},        {"--a-program", true},
                                 {"--b-program", true},    {"--a-load-chunk", true}, {"--b-load-chunk", true},
                                 {"--a-save-chunk", true}, {"--b-save-chunk", true}, {"--preset", false},
                                 {"--carrier", true},      {"--side", true},         {"--outputs", true},
                                 {"--block", true},        {"--seconds", true},      {"--tail", true},
                                 {"--rate", true},         {"--progress", false},    {"--verbose", false},
                                 {"--rt-guard", false}});
    options.expectPositionals(4);
    const std::vector<std::string>& p = options.positionals();
    const CommonOptions common = readCommonOptions(options);
    const InstanceSettings settingsA = readInstanceSettings(options, "--a-");
    const InstanceSettings settingsB = readInstanceSettings(options, "--b-");

    const auto input = openSource({p[2], common.seconds, common.generatorRate});
    auto openAtInputRate = [&](const char* option) -> std::unique_ptr<AudioSource> {
        const auto path = options.value(option);
        if (!path) return nullptr;
        auto source = openSource({*path, common.seconds, input->sampleRate()});
        if (source->sampleRate() != input->sampleRate())
            throw HostError(std::string(option) + " '" + *path + "' runs at " + std::to_string(source->sampleRate()) +
                            " Hz, the input at " + std::to_string(input->sampleRate()) + " Hz");
        return source;
    };
    const auto carrier = openAtInputRate("--carrier");
    const auto side = openAtInputRate("--side");

    HostContext& context = hostContext();
    context.verbose = common.verbose;
    context.sampleRate = input->sampleRate();
    context.blockSize = common.blockSize;

    PluginInstance a(std::make_shared<PluginModule>(p[0]), "A");
    PluginInstance b(std::make_shared<PluginModule>(p[1]), "B");
    a.open(input->sampleRate(), common.blockSize);
    b.open(input->sampleRate(), common.blockSize);
    applySettings(a, settingsA);
    applySettings(b, settingsB);

    WavWriter out(p[3], common.outputs, input->sampleRate());
    RenderJob job;
    job.main = input.get();
    job.side = side.get();
    job.carrier = carrier.get();
    job.chain = {&a, &b};
    job.blockSize = common.blockSize;
    job.outputs = common.outputs;
    job.frames = renderFrames(*input, common.tail);
    job.progress = common.progress;
    runRender(job, out);
    saveState(a, settingsA);
    saveState(b, settingsB);
    b.close();
    a.close();
    out.close();

    const bool guardClean = RtGuard::instance().report();
    if (out.nonFiniteSamples() > 0)
        std::fprintf(stderr, "warning: %lld output samples are not finite\n", static_cast<long long>(out.nonFiniteSamples()));
    return guardClean ? 0 : 1;
}

const CommandRegistration registration({
    "chain",
    "  chain PLUGIN_A PLUGIN_B IN OUT [--a-set NAME=VALUE]... [--b-set NAME=VALUE]... [--a-program N]\n"
    "        [--b-program N] [--a-load-chunk FILE] [--b-load-chunk FILE] [--a-save-chunk FILE]\n"
    "        [--b-save-chunk FILE] [--preset] [--carrier FILE] [--side FILE] [--outputs 2|4] [--block N]\n"
    "        [--seconds S] [--tail S] [--rate HZ] [--progress] [--verbose] [--rt-guard]\n"
    "      IN feeds A (as render); A's outputs 1-4 feed B's inputs 1-4, --carrier feeds B's 1,2\n"
    "      instead; OUT gets B's outputs 1,2 (or 1-4). --rt-guard as for render (both instances).",
    &runChainCommand,
});

} // namespace
} // namespace host
