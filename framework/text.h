// Numbers to and from text, independent of the process locale.
//
// Hosts built on GTK set LC_NUMERIC from the user's locale, where printf's "%g" writes 0,5;
// every number that crosses an interface as text goes through these helpers instead.
#pragma once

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

/** The whole text as a float (optional sign, digits, point, exponent, inf/nan words).
 *  Throws boost::bad_lexical_cast on anything else; the locale is never consulted. */
float parseFloat(const std::string& text);
double parseDouble(const std::string& text);
/** The whole text as a long: optional sign and decimal digits only. */
long parseLong(const std::string& text);

} // namespace kor::text
