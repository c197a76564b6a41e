#include "host/Options.h"

#include "host/Command.h"

#include <charconv>
#include <cmath>

namespace host {

Options::Options(const std::vector<std::string>& args, std::initializer_list<OptionSpec> spec)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* match = nullptr;
        for (const OptionSpec& s : spec)
            if (name == s.name) match = &s;
        if (match == nullptr) throw UsageError("unknown option " + name);
        if (!match->takesValue) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            given.emplace_back(name, std::string());
        } else if (equals != std::string::npos) {
            given.emplace_back(name, word.substr(equals + 1));
        } else {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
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

std::optional<double> toNumber(const std::string& text)
{
    // from_chars reads the "C" locale's format whatever the process locale is; a leading '+'
    // is not part of that format, so it is allowed here by hand.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec != std::errc() || r.ptr != last || first == last) return std::nullopt;
    return value;
}

double parseNumber(const std::string& text, const std::string& what)
{
    const std::optional<double> value = toNumber(text);
    if (!value || !std::isfinite(*value)) throw UsageError(what + " must be a number, not '" + text + "'");
    return *value;
}

long parseInteger(const std::string& text, const std::string& what, long min, long max)
{
    long value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty())
        throw UsageError(what + " must be a whole number, not '" + text + "'");
    if (value < min || value > max)
        throw UsageError(what + " must lie between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
}

std::string formatNumber(double value, int digits)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return std::string(buffer, r.ptr);
}

} // namespace host
