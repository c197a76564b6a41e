#include "framework/text.h"

#include <boost/lexical_cast.hpp>

#include <charconv>
#include <cmath>

namespace kor::text {

namespace {

bool special(double value, std::string& out)
{
    if (std::isnan(value)) {
        out = std::signbit(value) ? "-nan" : "nan";
        return true;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

} // namespace

std::string formatDouble(double value, int precision)
{
    std::string out;
    if (special(value, out)) return out;
    char buffer[64];
    // to_chars with a format and a precision is specified as printf in the "C" locale.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, r.ptr);
}

std::string formatFloat(float value) { return formatDouble(static_cast<double>(value), 9); }

std::string formatFloatDefault(float value)
{
    std::string out;
    if (special(value, out)) return out;
    return formatDouble(static_cast<double>(value), 6);
}

std::string formatLong(long value)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// Boost's reading of numbers does not consult the C locale (only its writing does).
float parseFloat(const std::string& text) { return boost::lexical_cast<float>(text); }
double parseDouble(const std::string& text) { return boost::lexical_cast<double>(text); }
long parseLong(const std::string& text) { return boost::lexical_cast<long>(text); }

} // namespace kor::text
