/*
 * Holds the program-wide list of subcommands and turns an entry into its help text. Registrations
 * append to one shared table; lookup searches it in place, while the listing sorts a copy.
 */
#include "host/Command.h"

#include <algorithm>

namespace host {

namespace {

// A function-local table, so registrations from any file's static initialisers find it built.
std::vector<Command>& table()
{
    static std::vector<Command> registered;
    return registered;
}

} // namespace

std::string synopsis(const Command& command)
{
    return "  " + command.name + " " + command.arguments + (command.options.empty() ? "" : " [options]") +
           "\n" + command.description;
}

std::string usage(const Command& command)
{
    std::string out = synopsis(command);
    if (!command.options.empty()) out += "\n  options:\n" + describeOptions(command.options);
    return out;
}

CommandRegistration::CommandRegistration(const Command& command)
{
    table().push_back(command);
}

std::vector<Command> commands()
{
    // The copy leaves the table's own order alone, so pointers from findCommand stay valid.
    std::vector<Command> sorted = table();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return sorted;
}

const Command* findCommand(const std::string& name)
{
    // The result points into the table; a later registration may move it.
    for (const Command& command : table())
        if (name == command.name) return &command;
    return nullptr;
}

} // namespace host
