// tessaloquin-host: loads a VST 2.4 plug-in the way a DAW does and runs it on audio files.
// The commands live in *_cmd.cpp files and register themselves (host/Command.h).
#include "host/Command.h"
#include "host/ParameterValues.h"
#include "host/PluginHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <locale>
#include <string>
#include <vector>

#ifndef TESSA_VERSION
#define TESSA_VERSION "unknown"
#endif

namespace {

// The plug-in the overview describes: beside this program in the build folder or the install
// prefix, else where Linux VST 2 hosts look.
std::string findTessaloquin()
{
    std::vector<std::string> candidates;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        candidates = {dir + "/Tessaloquin.so", dir + "/../Tessaloquin.so",
                      dir + "/../lib/vst/Tessaloquin.so"};
    }
    if (const char* home = std::getenv("HOME"))
        candidates.push_back(std::string(home) + "/.vst/Tessaloquin.so");
    candidates.push_back("/usr/local/lib/vst/Tessaloquin.so");
    candidates.push_back("/usr/lib/vst/Tessaloquin.so");
    for (const std::string& c : candidates) {
        struct stat info;
        if (::stat(c.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        char* real = ::realpath(c.c_str(), nullptr);
        const std::string found = real != nullptr ? real : c;
        std::free(real);
        return found;
    }
    return {};
}

// Every parameter as the plug-in shows it: range and unit from its displays at 0 and 1, the
// default as a fresh instance displays it, and the texts of those that show words.
void printParameters(std::FILE* out)
{
    const std::string path = findTessaloquin();
    if (path.empty()) {
        std::fprintf(out, "\nparameters: Tessaloquin.so was not found beside this program; "
                          "`tessaloquin-host info PLUGIN` lists them\n");
        return;
    }
    try {
        host::PluginInstance plugin(std::make_shared<host::PluginModule>(path), "plugin");
        plugin.open(44100.0, 512);
        std::fprintf(out,
                     "\nparameters of %s (--set NAME=VALUE takes a value in the unit shown or a text):\n",
                     path.c_str());
        std::vector<std::string> defaults;
        for (int32_t i = 0; i < plugin.numParams(); ++i) {
            const std::string unit = plugin.parameterLabel(i);
            defaults.push_back(plugin.parameterDisplay(i) + (unit.empty() ? "" : " " + unit));
        }
        std::string methods;
        for (int32_t i = 0; i < plugin.numParams(); ++i) {
            const host::ParameterScale scale = host::scaleOf(plugin, i);
            const std::string name = plugin.parameterName(i);
            if (name == "code method") methods = scale.range();
            std::string kind =
                scale.numeric ? (scale.whole ? "whole numbers " : "") + scale.range() : scale.range();
            std::fprintf(out, "    %-3d %-15s %-32s default %s\n", i, name.c_str(), kind.c_str(),
                         defaults[static_cast<std::size_t>(i)].c_str());
        }
        if (!methods.empty()) {
            std::fprintf(
                out,
                "\ncoding methods (\"code method\"): %s\n"
                "    code fd / code td: inputs 1,2 audio; outputs 1,2 the residual, 3,4 the coefficients\n"
                "        as sinusoidal lines (fd) or time-domain frames (td)\n"
                "    code+decode: inputs 1,2 audio; outputs 1,2 the resynthesised audio\n"
                "    decode fd / decode td: inputs 1,2 residual or carrier, 3,4 lines or frames;\n"
                "        outputs 1,2 the resynthesised audio\n",
                methods.c_str());
        }
        std::fprintf(out, "\nprograms:");
        for (int32_t i = 0; i < plugin.numPrograms(); ++i)
            std::fprintf(out, "%s %d '%s'", i > 0 ? "," : "", i, plugin.programName(i).c_str());
        std::fprintf(out, "\n");
        plugin.close();
    } catch (const std::exception& e) {
        std::fprintf(out, "\nparameters: %s could not be asked (%s)\n", path.c_str(), e.what());
    }
}

void printOverview(std::FILE* out, bool full)
{
    std::fprintf(out, "usage: tessaloquin-host COMMAND ARGUMENTS... [options]\n"
                      "       tessaloquin-host COMMAND --help | --help | --version\n\ncommands:\n");
    for (const host::Command& command : host::commands())
        std::fprintf(out, "%s\n", host::synopsis(command).c_str());
    std::fprintf(out, "\ninput files may be generated: gen:vowels, gen:noise, gen:chirp, gen:impulse "
                      "(3 s at 44100 Hz; --seconds and --rate change that)\n");
    if (full) printParameters(out);
}

bool asksForHelp(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The user's locale, as a desktop host takes it (C and C++ both): the numbers this program
    // and the plug-in read and write do not follow it, and the tests run it under a comma-decimal
    // one to keep it so.
    std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale(""));
    } catch (const std::exception&) {
        // An unknown LANG: stay with the classic locale.
    }
    // What plug-ins print is theirs, not the tool's: stderr stays for warnings and errors.
    host::hostContext().quietPlugins = true;
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        printOverview(stderr, false);
        return 2;
    }
    if (words[0] == "--version" || words[0] == "-V") {
        std::printf("tessaloquin-host %s\n", TESSA_VERSION);
        return 0;
    }
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        if (words.size() > 1) {
            if (const host::Command* command = host::findCommand(words[1])) {
                std::printf("usage:\n%s", host::usage(*command).c_str());
                return 0;
            }
        }
        printOverview(stdout, true);
        return 0;
    }
    const host::Command* command = host::findCommand(words[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "tessaloquin-host: unknown command '%s'\n\n", words[0].c_str());
        printOverview(stderr, false);
        return 2;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (asksForHelp(args)) {
        std::printf("usage:\n%s", host::usage(*command).c_str());
        return 0;
    }
    try {
        return command->run(host::Options(args, command->options));
    } catch (const host::UsageError& e) {
        std::fprintf(
            stderr, "tessaloquin-host %s: %s\nusage:\n%s\n(`tessaloquin-host %s --help` lists the options)\n",
            command->name.c_str(), e.what(), host::synopsis(*command).c_str(), command->name.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaloquin-host %s: error: %s\n", command->name.c_str(), e.what());
        return 1;
    }
}
