// The host's subcommands. Each source file "<name>_cmd.cpp" registers its own command with a
// static CommandRegistration, so a new command is one new file and no edit elsewhere.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace host {

/** A mistake in the command line: printed with the command's usage, exit status 2. */
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** Anything else that stops a command (files, plug-ins): printed as is, exit status 1. */
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    /** One or more lines: arguments and options, shown by `help` and after a usage error. */
    const char* usage;
    /** Runs with the arguments after the command name; answers the exit status. */
    int (*run)(const std::vector<std::string>& args);
};

/** Adds a command to the table `main` dispatches on. */
struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

/** Registered commands in name order. */
std::vector<Command> commands();
const Command* findCommand(const std::string& name);

} // namespace host
