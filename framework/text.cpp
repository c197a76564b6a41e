#include "framework/text.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>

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

template <typename T> [[noreturn]] void refuse()
{
    throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One letter of a special word, in either case (a word as a whole may mix cases: "NaN").
inline bool letterIs(char c, char lower)
{
    return c == lower || c == static_cast<char>(lower - 'a' + 'A');
}

bool wordIs(const char* p, const char* end, const char* lowerWord)
{
    for (; *lowerWord; ++p, ++lowerWord)
        if (p == end || !letterIs(*p, *lowerWord)) return false;
    return p == end;
}

// The special words: an optional sign, then "nan" (alone or followed by a parenthesised tail of
// anything), "inf" or "infinity", each in any mix of cases. True when the text is one of them.
template <typename T> bool specialWord(const char* p, const char* end, T& value)
{
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (end - p < 3) return false;
    if (letterIs(p[0], 'n') && letterIs(p[1], 'a') && letterIs(p[2], 'n')) {
        const char* tail = p + 3;
        if (tail != end && (end - tail < 2 || *tail != '(' || end[-1] != ')')) return false;
        value = std::numeric_limits<T>::quiet_NaN();
        if (negative) value = -value;
        return true;
    }
    if (wordIs(p, end, "inf") || wordIs(p, end, "infinity")) {
        value = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return true;
    }
    return false;
}

// A decimal number as a whole text: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
// No white space, no digit grouping, no hexadecimal form; the point is always '.'.
bool decimalSyntax(const char* p, const char* end)
{
    if (p != end && (*p == '+' || *p == '-')) ++p;
    bool mantissa = false;
    while (p != end && isDigit(*p)) {
        ++p;
        mantissa = true;
    }
    if (p != end && *p == '.') {
        ++p;
        while (p != end && isDigit(*p)) {
            ++p;
            mantissa = true;
        }
    }
    if (!mantissa) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(*p)) return false;
        while (p != end && isDigit(*p))
            ++p;
    }
    return p == end;
}

// For a text of decimalSyntax that names a non-zero value: floor(log10 |value|) give or take
// one, saturated far beyond any floating-point range. Tells a value too small for the type from
// one too large.
long decimalMagnitude(const char* p, const char* end)
{
    if (*p == '+' || *p == '-') ++p;
    long position = 0; // digits before the point, minus leading zeros after it
    bool seen = false;
    for (; p != end && isDigit(*p); ++p) {
        if (*p != '0') seen = true;
        if (seen && position < 100000) ++position;
    }
    if (p != end && *p == '.')
        for (++p; p != end && isDigit(*p); ++p) {
            if (*p != '0') {
                seen = true;
                break;
            }
            if (!seen && position > -100000) --position;
        }
    while (p != end && *p != 'e' && *p != 'E')
        ++p;
    long exponent = 0;
    if (p != end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        for (; p != end; ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}

// The reading behind parseFloat and parseDouble. The syntax is the one documents and parameter
// texts have always been read with; the value is the correctly rounded one. A finite text too
// large for the type is refused; one too small for it reads as zero of its sign.
template <typename T> T parseReal(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    T value{};
    if (specialWord(p, end, value)) return value;
    if (!decimalSyntax(p, end)) refuse<T>();
    const bool negative = *p == '-';
    if (*p == '+') ++p; // from_chars takes no plus sign
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ptr != end) refuse<T>();
    if (r.ec == std::errc::result_out_of_range) {
        if (decimalMagnitude(p, end) >= 0) refuse<T>();
        return negative ? -T(0) : T(0);
    }
    if (r.ec != std::errc()) refuse<T>();
    return value;
}

// An optional sign and decimal digits only, within the type's range.
template <typename T> T parseWhole(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '+') ++p; // from_chars takes no plus sign
    if (p == end || !(isDigit(*p) || (*p == '-' && p == text.data()))) refuse<T>();
    T value{};
    const auto r = std::from_chars(p, end, value, 10);
    if (r.ec != std::errc() || r.ptr != end) refuse<T>();
    return value;
}

} // namespace

std::string formatDouble(double value, int precision)
{
    std::string out;
    if (special(value, out)) return out;
    char buffer[64];
    // to_chars with a format and a precision is specified as printf in the "C" locale.
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, r.ptr);
}

std::string formatFloat(float value)
{
    return formatDouble(static_cast<double>(value), 9);
}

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

float parseFloat(const std::string& text)
{
    return parseReal<float>(text);
}
double parseDouble(const std::string& text)
{
    return parseReal<double>(text);
}
long parseLong(const std::string& text)
{
    return parseWhole<long>(text);
}
std::int32_t parseInt32(const std::string& text)
{
    return parseWhole<std::int32_t>(text);
}

} // namespace kor::text
