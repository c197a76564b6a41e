// tessaloquin-host: loads a VST 2.4 plug-in the way a DAW does and runs it on audio files.
// The commands live in *_cmd.cpp files and register themselves (host/Command.h).
#include "host/Command.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void printOverview(std::FILE* out)
{
    std::fprintf(out, "usage: tessaloquin-host COMMAND ARGUMENTS...\n\ncommands:\n");
    for (const host::Command& command : host::commands()) std::fprintf(out, "%s\n", command.usage);
    std::fprintf(out,
                 "\ninput files may be generated: gen:vowels, gen:noise, gen:chirp, gen:impulse "
                 "(3 s at 44100 Hz; --seconds and --rate change that)\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        printOverview(words.empty() ? stderr : stdout);
        return words.empty() ? 2 : 0;
    }
    const host::Command* command = host::findCommand(words[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "tessaloquin-host: unknown command '%s'\n\n", words[0].c_str());
        printOverview(stderr);
        return 2;
    }
    try {
        return command->run(std::vector<std::string>(words.begin() + 1, words.end()));
    } catch (const host::UsageError& e) {
        std::fprintf(stderr, "tessaloquin-host %s: %s\nusage:\n%s\n", command->name, e.what(), command->usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaloquin-host %s: error: %s\n", command->name, e.what());
        return 1;
    }
}
