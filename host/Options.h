// Command-line options and numbers as text, independent of the process locale.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct OptionSpec {
    const char* name; ///< with the dashes: "--block"
    bool takesValue;
};

/** Splits a command's arguments into positionals and the options of `spec`; "--name value" and
 *  "--name=value" both work, "--" ends the options. Unknown options and missing values throw
 *  UsageError. */
class Options {
public:
    Options(const std::vector<std::string>& args, std::initializer_list<OptionSpec> spec);

    const std::vector<std::string>& positionals() const { return positional; }
    /** Throws UsageError unless exactly `count` positionals were given. */
    void expectPositionals(std::size_t count) const;
    bool has(const std::string& name) const;
    /** The last value given for `name`. */
    std::optional<std::string> value(const std::string& name) const;
    /** Every value given for `name`, in order. */
    std::vector<std::string> values(const std::string& name) const;

private:
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> given;
};

/** The whole text as a number (decimal point only, never the locale's); nullopt otherwise. */
std::optional<double> toNumber(const std::string& text);
/** As toNumber, throwing UsageError "WHAT must be a number" on failure. */
double parseNumber(const std::string& text, const std::string& what);
/** An integer within [min, max]; UsageError otherwise. */
long parseInteger(const std::string& text, const std::string& what, long min, long max);
/** Shortest-precision text with `digits` significant digits, '.' as the decimal point. */
std::string formatNumber(double value, int digits = 6);

} // namespace host
