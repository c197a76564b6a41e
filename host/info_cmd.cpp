// info PLUGIN: what a DAW learns about a plug-in when it scans it.
#include "host/Command.h"
#include "host/Render.h"

#include <cstdio>
#include <string>

namespace host {
namespace {

// Prints a plug-in's identity, shape, parameters and programs as aligned text on stdout.
// runInfoCommand fills the shared host context from the options, opens the plug-in, applies the
// requested settings and then reads everything back, so the values shown are those after the
// settings. No audio is processed. Column layout rests on one padding helper, which the key lines
// and both tables share.
std::string padded(const std::string& text, std::size_t width)
{
    // Text that fills or exceeds the column still gets one space, so neighbouring columns do not
    // run together: at width 7, "12" gets five spaces and a seven-letter word gets one.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void line(const char* key, const std::string& value)
{
    std::printf("%s%s\n", padded(key, 16).c_str(), value.c_str());
}

int runInfoCommand(const Options& options)
{
    options.expectPositionals(1);
    const InstanceSettings settings = readInstanceSettings(options, "--");
    HostContext& context = hostContext();
    context.verbose = options.has("--verbose");
    if (auto v = options.value("--rate"))
        context.sampleRate = static_cast<double>(parseInteger(*v, "--rate", 1000, 768000));
    // The context must be set before the plug-in is constructed below, since it may query the host
    // while loading; 1 << 20 allows blocks of up to 1048576 frames.
    if (auto v = options.value("--block"))
        context.blockSize = static_cast<int32_t>(parseInteger(*v, "--block", 1, 1 << 20));

    PluginInstance plugin(std::make_shared<PluginModule>(options.positionals()[0]), "plugin");
    plugin.open(context.sampleRate, context.blockSize);
    applySettings(plugin, settings);

    const AEffect* record = plugin.record();
    char hex[16];
    // The cast gives %X the unsigned value it expects, so a negative ID prints as its bit pattern:
    // -1 becomes 0xFFFFFFFF. Ten characters and the terminator fit the 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(record->uniqueID));
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(record->flags));
    const intptr_t category = plugin.dispatch(vst2::kEffGetPlugCategory);

    line("plug-in", plugin.module().path() + " (entry " + plugin.module().entryName() + ")");
    line("effect name", plugin.text(vst2::kEffGetEffectName));
    line("vendor", plugin.text(vst2::kEffGetVendorString));
    line("product", plugin.text(vst2::kEffGetProductString));
    line("vendor version", std::to_string(plugin.dispatch(vst2::kEffGetVendorVersion)));
    line("unique ID", "'" + fourChars(record->uniqueID) + "' (" + hex + ")");
    line("category", std::to_string(category) + " (" + categoryName(category) + ")");
    line("VST version", std::to_string(plugin.dispatch(vst2::kEffGetVstVersion)));
    line("record version", std::to_string(record->version));
    line("flags", std::string(flags) + " (" + describeFlags(record->flags) + ")");
    line("inputs", std::to_string(record->numInputs));
    line("outputs", std::to_string(record->numOutputs));
    line("initial delay", std::to_string(record->initialDelay));
    line("parameters", std::to_string(record->numParams));
    line("programs", std::to_string(record->numPrograms));
    line("current program", std::to_string(plugin.program()));

    // The widths 7, 24, 12 and 16 are repeated in the row format below; change both or the
    // headings drift off their columns.
    std::printf("\nparameters:\n  %s%s%s%s%s\n", padded("index", 7).c_str(), padded("name", 24).c_str(),
                padded("value", 12).c_str(), padded("display", 16).c_str(), "label");
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        std::printf("  %s%s%s%s%s\n", padded(std::to_string(i), 7).c_str(),
                    padded(plugin.parameterName(i), 24).c_str(),
                    padded(formatNumber(plugin.parameter(i)), 12).c_str(),
                    padded(plugin.parameterDisplay(i), 16).c_str(), plugin.parameterLabel(i).c_str());
    std::printf("\nprograms:\n");
    for (int32_t i = 0; i < plugin.numPrograms(); ++i)
        std::printf("  %s%s\n", padded(std::to_string(i), 7).c_str(), plugin.programName(i).c_str());
    // Pushes the listing out before the plug-in's closing code runs, so trouble there cannot take
    // buffered output with it.
    std::fflush(stdout);
    plugin.close();
    return 0;
}

OptionTable infoOptions()
{
    OptionTable table = {{"--rate", "HZ", "the sample rate the plug-in is told (default 44100)"},
                         {"--block", "N", "the block size it is told (default 512)"}};
    // Leaves out --save-chunk, as this command does not call saveState; the other shared instance
    // options stay.
    for (const OptionSpec& o : instanceOptions("--"))
        if (o.name != "--save-chunk") table.push_back(o);
    table.push_back(presetOption());
    table.push_back(
        {"--verbose", "", "what the host sets and the plug-in asks, and the plug-in's own messages"});
    return table;
}

const CommandRegistration registration({
    "info",
    "PLUGIN",
    "      identity, flags, shape, every parameter (index, name, value, display, label), every program.",
    infoOptions(),
    &runInfoCommand,
});

} // namespace
} // namespace host
