// Command-line options from one table per command (parsing, usage and help come from it), and
// numbers as text through the framework's locale-free reader.
//
// A small parser of our own rather than a library: the commands build their tables from shared
// families (every instance option under its prefix: --set, --a-set, --b-set, ...), the forms are
// the few every user knows ("--name value", "--name=value", "--"), and the help is printed in
// the host's own layout; a library would bring more than that asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

/** One option of a command's table. */
struct OptionSpec {
    std::string name;  ///< with the dashes: "--block"
    std::string value; ///< what the value is called in the help ("N"); empty for a flag
    std::string help;  ///< one line
    bool repeats = false;
};
using OptionTable = std::vector<OptionSpec>;

/** Splits a command's arguments into positionals and the options of `table`; "--name value"
 *  and "--name=value" both work, "--" ends the options. Unknown options and missing values
 *  throw UsageError. */
class Options {
  public:
    Options(const std::vector<std::string>& args, const OptionTable& table);

    const std::vector<std::string>& positionals() const { return positional; }
    /** Throws UsageError unless exactly `count` positionals were given. */
    void expectPositionals(std::size_t count) const;
    bool has(const std::string& name) const;
    /** The last value given for `name`. */
    std::optional<std::string> value(const std::string& name) const;
    /** Every value given for `name`, in order. */
    std::vector<std::string> values(const std::string& name) const;
    /** Every (name, value) of the options in `names`, in command-line order. */
    std::vector<std::pair<std::string, std::string>> inOrder(const std::vector<std::string>& names) const;

  private:
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> given;
};

/** The option lines of a help text: "  --name VALUE   help", aligned. */
std::string describeOptions(const OptionTable& table);

/** The whole text as a finite or infinite number (decimal point only, never the locale's; a
 *  leading '+' allowed); nullopt otherwise, and for nan. */
std::optional<double> toNumber(const std::string& text);
/** As toNumber, finite only, throwing UsageError "WHAT must be a number" on failure. */
double parseNumber(const std::string& text, const std::string& what);
/** An integer within [min, max]; UsageError otherwise. */
long parseInteger(const std::string& text, const std::string& what, long min, long max);
/** Shortest text with `digits` significant digits, '.' as the decimal point. */
std::string formatNumber(double value, int digits = 6);

} // namespace host
