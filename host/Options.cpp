/*
 * Parses a command's words against its option table, answers queries on the result, and converts
 * between text and numbers. The constructor does all the splitting and keeps the options in
 * command-line order, repeats included, so the query methods are plain scans of that list. Bad
 * input raises UsageError, except in toNumber, which answers nullopt and leaves the message to its
 * caller.
 */
#include "host/Options.h"

#include "host/Command.h"

#include "framework/text.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace host {

Options::Options(const std::vector<std::string>& args, const OptionTable& table)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A single dash does not start an option, so "-" and "-6" are positionals.
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        // Without an '=' the position is npos and substr takes the whole word.
        const std::string name = word.substr(0, equals);
        const OptionSpec* match = nullptr;
        for (const OptionSpec& s : table)
            if (name == s.name) match = &s;
        if (match == nullptr) throw UsageError("unknown option " + name);
        // An empty value name in the table marks a flag. It is stored with an empty string, so
        // value() still tells a given flag from an absent one.
        if (match->value.empty()) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            given.emplace_back(name, std::string());
        } else if (equals != std::string::npos) {
            given.emplace_back(name, word.substr(equals + 1));
        } else {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value (" + match->value + ")");
            // The following word is taken as it stands, even if it starts with dashes, and the
            // increment keeps the loop from parsing it again.
            given.emplace_back(name, args[++i]);
        }
    }
}

void Options::expectPositionals(std::size_t count) const
{
    if (positional.size() < count) throw UsageError("missing arguments");
    if (positional.size() > count) throw UsageError("unexpected argument '" + positional[count] + "'");
}

bool Options::has(const std::string& name) const
{
    for (const auto& g : given)
        if (g.first == name) return true;
    return false;
}

std::optional<std::string> Options::value(const std::string& name) const
{
    std::optional<std::string> last;
    // The scan runs to the end so that a later occurrence overrides an earlier one.
    for (const auto& g : given)
        if (g.first == name) last = g.second;
    return last;
}

std::vector<std::string> Options::values(const std::string& name) const
{
    std::vector<std::string> all;
    for (const auto& g : given)
        if (g.first == name) all.push_back(g.second);
    return all;
}

std::vector<std::pair<std::string, std::string>> Options::inOrder(const std::vector<std::string>& names) const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& g : given)
        if (std::find(names.begin(), names.end(), g.first) != names.end()) out.push_back(g);
    return out;
}

std::string describeOptions(const OptionTable& table)
{
    std::size_t width = 0;
    std::vector<std::string> heads;
    for (const OptionSpec& s : table) {
        heads.push_back(s.name + (s.value.empty() ? "" : " " + s.value) + (s.repeats ? " ..." : ""));
        // The widest head sets the help column, two spaces further right: with a width of 11,
        // "--help" is followed by 7 spaces.
        width = std::max(width, heads.back().size());
    }
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i)
        out += "    " + heads[i] + std::string(width + 2 - heads[i].size(), ' ') + table[i].help + "\n";
    return out;
}

std::optional<double> toNumber(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    const bool plus = text[0] == '+';
    const std::string body = plus ? text.substr(1) : text;
    // Once a '+' is stripped, a second sign is refused here, so "+-3" does not pass as -3.
    if (body.empty() || (plus && (body[0] == '+' || body[0] == '-'))) return std::nullopt;
    try {
        const double value = kor::text::parseDouble(body);
        if (std::isnan(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double parseNumber(const std::string& text, const std::string& what)
{
    const std::optional<double> value = toNumber(text);
    // toNumber lets infinities through; this is where they are turned away.
    if (!value || !std::isfinite(*value)) throw UsageError(what + " must be a number, not '" + text + "'");
    return *value;
}

long parseInteger(const std::string& text, const std::string& what, long min, long max)
{
    long value = 0;
    // The character check refuses "+5", " 5" and "5.0" before the parser sees them; what the
    // parser itself throws on gets the same message.
    bool ok = !text.empty() && text.find_first_not_of("-0123456789") == std::string::npos;
    if (ok) {
        try {
            value = kor::text::parseLong(text);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) throw UsageError(what + " must be a whole number, not '" + text + "'");
    if (value < min || value > max)
        throw UsageError(what + " must lie between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
}

std::string formatNumber(double value, int digits)
{
    return kor::text::formatDouble(value, digits);
}

} // namespace host
