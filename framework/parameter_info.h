// Parameter descriptors: name, kind, range, default, unit label, conversions and display text.
// Descriptors never change after construction and may be read from any thread.
#pragma once

#include <string>

namespace kor {

enum param_type_t : int {
    param_linear = 0,
    param_percent = 1,
    param_integer = 2,
    param_switch = 3,
    param_gain = 4,
    param_number = 5,
    param_seconds = 6,
    param_hertz = 7,
    param_linear_alt = 8,
};

class parameter_info_t {
  public:
    parameter_info_t(std::string name, param_type_t type, double minimum, double maximum, double defaultValue,
                     std::string unit, std::string displayName);
    virtual ~parameter_info_t() = default;

    /** Normalised value of a plain value; no clamping. */
    virtual double map(double plain) const;
    /** Plain value of a normalised value; integer kinds floor in single precision. */
    virtual double unmap(double normalised) const;
    virtual std::string unitLabel() const;
    /** Display text of a normalised value, without unit; independent of the process locale. */
    virtual std::string stringified(double normalised) const;

    std::string name;
    std::string displayName;
    param_type_t type;
    std::string unit;
    double minimum;
    double maximum;
    double defaultValue;
};

} // namespace kor
