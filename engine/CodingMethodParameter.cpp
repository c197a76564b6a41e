/*
 * Turns a normalised coding method value into its display text: the inherited unmap gives the
 * plain number, and its whole part picks one of five fixed names.
 */
#include "engine/CodingMethodParameter.h"

#include <utility>

namespace tessa {

coding_method_parameter_info_t::coding_method_parameter_info_t(std::string name, kor::param_type_t type,
                                                               double minimum, double maximum,
                                                               double defaultValue)
    : kor::parameter_info_t(std::move(name), type, minimum, maximum, defaultValue, std::string(),
                            std::string())
{
}

std::string coding_method_parameter_info_t::stringified(double normalised) const
{
    const double x = unmap(normalised);
    // Truncation toward zero; values far outside any integer range are simply "undefined".
    if (!(x > -1.0 && x < 5.0)) return "undefined";
    // NaN fails the range test above as well, so this cast only sees values between -1 and 5: 3.9
    // shows as "decode fd", and -0.5 truncates to 0, "code fd".
    switch (static_cast<long>(x)) {
    case 0:
        return "code fd";
    case 1:
        return "code td";
    case 2:
        return "code+decode";
    case 3:
        return "decode fd";
    case 4:
        return "decode td";
    default:
        return "undefined";
    }
}

} // namespace tessa
