/*
 * Converts parameter values between plain and normalised form and writes them as display text. The
 * mapping is linear over minimum..maximum, but unmap also snaps switches and integers to whole
 * values, so going there and back can change a number. The display text starts from a normalised
 * value, runs it through unmap and formats the result by kind.
 */
#include "framework/parameter_info.h"

#include <cmath>
#include <ios>
#include <locale>
#include <sstream>

namespace kor {

parameter_info_t::parameter_info_t(std::string name_, param_type_t type_, double minimum_, double maximum_,
                                   double defaultValue_, std::string unit_, std::string displayName_)
    : name(std::move(name_)), displayName(std::move(displayName_)), type(type_), unit(std::move(unit_)),
      minimum(minimum_), maximum(maximum_), defaultValue(defaultValue_)
{
    // An empty display name falls back to the name, read from the member because name_ has been
    // moved from.
    if (displayName.empty()) displayName = name;
}

double parameter_info_t::map(double plain) const
{
    return (plain - minimum) / (maximum - minimum);
}

double parameter_info_t::unmap(double normalised) const
{
    // Switches ignore the range; exactly 0.5 is off.
    if (type == param_switch) return normalised > 0.5 ? 1.0 : 0.0;
    const double plain = (maximum - minimum) * normalised + minimum;
    // Rounding to float first lifts a value a hair under a whole number, so 2.99999999 gives 3,
    // not 2.
    if (type == param_integer) return static_cast<double>(std::floor(static_cast<float>(plain)));
    return plain;
}

std::string parameter_info_t::unitLabel() const
{
    // An explicit unit wins over the kind's default.
    if (!unit.empty()) return unit;
    switch (type) {
    case param_percent:
        return "%";
    case param_gain:
        return "dB";
    case param_seconds:
        return "s";
    case param_hertz:
        return "Hz";
    default:
        return std::string();
    }
}

std::string parameter_info_t::stringified(double normalised) const
{
    const double x = unmap(normalised);
    std::ostringstream s;
    s.imbue(std::locale::classic()); // hosts may have set a comma-decimal locale
    switch (type) {
    case param_linear:
    case param_hertz:
    case param_linear_alt:
        s << std::fixed;
        s.precision(3);
        s << x;
        break;
    case param_percent:
        s << std::fixed;
        s.precision(1);
        // The plain value is a fraction: 0.25 shows as 25.0.
        s << x * 100.0;
        break;
    case param_integer:
        // A whole number; one beyond the range of long (a host value far outside 0..1) is
        // written from the double, since converting it would be undefined.
        if (x > -9.2e18 && x < 9.2e18) {
            s << static_cast<long>(x);
        } else {
            s << std::fixed;
            s.precision(0);
            s << x;
        }
        break;
    case param_switch:
        return x > 0.5 ? "on" : "off";
    case param_gain:
        s << std::fixed;
        s.precision(2);
        // The plain value is a linear factor: 0.5 shows as -6.02, and 0 as -inf.
        s << 20.0 * std::log10(x);
        break;
    default:
        s << x;
        break;
    }
    return s.str();
}

} // namespace kor
