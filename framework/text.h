// Numbers to and from text, independent of the process locale.
//
// Hosts built on GTK set LC_NUMERIC from the user's locale, where printf's "%g" writes 0,5;
// every number that crosses an interface as text goes through these helpers instead.
#pragma once

#include <cstdint>
#include <string>

namespace kor::text {

/** A float as "%.*g" at precision 9 in the C locale; inf, -inf, nan, -nan for the specials. */
std::string formatFloat(float value);
/** A double as "%.*g" at the given precision in the C locale (specials as formatFloat). */
std::string formatDouble(double value, int precision);
/** A float as a standard stream with default settings writes it (6 significant digits). */
std::string formatFloatDefault(float value);
/** Plain decimal digits, "-" first when negative. */
std::string formatLong(long value);

/** The whole text as a float: an optional sign, digits with at most one '.', an optional
 *  exponent ("e" or "E", optional sign, digits); or, with an optional sign, "nan", "nan(...)",
 *  "inf" or "infinity" in any case. No white space anywhere. A finite text beyond the type's
 *  range throws; one below its smallest magnitude reads as a zero of its sign. Throws
 *  boost::bad_lexical_cast on anything else. Neither the C nor the C++ global locale is ever
 *  consulted: the point is always '.', and digits are never grouped. */
float parseFloat(const std::string& text);
double parseDouble(const std::string& text);
/** The whole text as a long: optional sign and decimal digits only, within range. */
long parseLong(const std::string& text);
/** As parseLong, within the range of a 32-bit integer. */
std::int32_t parseInt32(const std::string& text);

} // namespace kor::text
