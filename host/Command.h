// The host's subcommands. Each source file "<name>_cmd.cpp" registers its own command with a
// static CommandRegistration, so a new command is one new file and no edit elsewhere. A
// command's options are one table: the parser, the usage line and the help all read it.
#pragma once

#include "host/HostError.h"
#include "host/Options.h"

#include <string>
#include <vector>

namespace host {

struct Command {
    std::string name;
    std::string arguments;   ///< the positionals: "PLUGIN IN OUT"
    std::string description; ///< what it does, lines indented by six spaces
    OptionTable options;     ///< --help is added by the host for every command
    /** Runs with the parsed options; answers the exit status. */
    int (*run)(const Options& options);
};

/** "  NAME ARGUMENTS [options]" and the description: the overview's entry. */
std::string synopsis(const Command& command);
/** The synopsis followed by every option: what `COMMAND --help` prints. */
std::string usage(const Command& command);

/** Adds a command to the table `main` dispatches on. */
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

/** Registered commands in name order. */
std::vector<Command> commands();
const Command* findCommand(const std::string& name);

} // namespace host
