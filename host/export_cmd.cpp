// export-factory PLUGIN OUTDIR: the factory bank as VST 2 files any host opens: one bank file
// and one program file per program, each holding what the plug-in itself gives as its chunk
// once the factory bank is loaded.
#include "host/Command.h"
#include "host/FxFiles.h"
#include "host/Render.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace host {
namespace {

// A program name as a portable file name: letters, digits, '-', '_' and '.' stay, every other
// run of characters becomes one '-'; the number in front keeps the bank's order and makes
// every name unique.
std::string fileNameFor(int index, const std::string& programName)
{
    std::string safe;
    for (const char c : programName) {
        const bool keep =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
        if (keep)
            safe += c;
        else if (!safe.empty() && safe.back() != '-')
            safe += '-';
    }
    while (!safe.empty() && (safe.back() == '-' || safe.back() == '.'))
        safe.pop_back();
    while (!safe.empty() && safe.front() == '.')
        safe.erase(safe.begin());
    char number[16];
    std::snprintf(number, sizeof number, "%02d", index + 1);
    return std::string(number) + (safe.empty() ? "" : "-" + safe) + ".fxp";
}

void writeFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw HostError("cannot write '" + path + "'");
}

int runExportCommand(const Options& options)
{
    options.expectPositionals(2);
    const std::string& pluginPath = options.positionals()[0];
    const std::string& folder = options.positionals()[1];
    HostContext& context = hostContext();
    context.verbose = options.has("--verbose");
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw HostError("cannot make the folder '" + folder + "': " + std::strerror(errno));

    PluginInstance plugin(std::make_shared<PluginModule>(pluginPath), "plugin");
    plugin.open(context.sampleRate, context.blockSize);
    InstanceSettings factory;
    factory.bank = "factory";
    applySettings(plugin, factory);

    fx::FxFile bank;
    bank.bank = true;
    bank.pluginId = plugin.record()->uniqueID;
    bank.pluginVersion = static_cast<int32_t>(plugin.dispatch(vst2::kEffGetVendorVersion));
    bank.programCount = plugin.numPrograms();
    bank.chunk = plugin.getChunk(false);
    const std::string bankPath = folder + "/Tessaloquin-factory.fxb";
    writeFile(bankPath, fx::write(bank));
    if (context.verbose) std::fprintf(stderr, "wrote %s\n", bankPath.c_str());

    for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
        plugin.setProgram(i);
        fx::FxFile program = bank;
        program.bank = false;
        program.programCount = 1;
        program.programName = plugin.programName(i);
        program.chunk = plugin.getChunk(true);
        const std::string path = folder + "/" + fileNameFor(i, program.programName);
        writeFile(path, fx::write(program));
        if (context.verbose) std::fprintf(stderr, "wrote %s\n", path.c_str());
    }
    plugin.setProgram(0);
    plugin.close();
    return 0;
}

const CommandRegistration registration({
    "export-factory",
    "PLUGIN OUTDIR",
    "      Writes the factory bank as OUTDIR/Tessaloquin-factory.fxb and each of its programs as\n"
    "      OUTDIR/NN-Name.fxp (VST 2 bank and program files around the plug-in's own chunk).",
    {{"--verbose", "", "the files written, what the plug-in asks, and its own messages"}},
    &runExportCommand,
});

} // namespace
} // namespace host
