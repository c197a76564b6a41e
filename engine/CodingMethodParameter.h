// The coding method's descriptor: an integer parameter 0..4 that shows the method by its name.
// Beside the parameter table that uses it; never changes after construction, read from [any]
// thread.
#pragma once

#include "framework/parameter_info.h"

#include <string>

namespace tessa {

/** Displays the coding method by its name instead of a number. */
class coding_method_parameter_info_t : public kor::parameter_info_t {
  public:
    coding_method_parameter_info_t(std::string name, kor::param_type_t type, double minimum, double maximum,
                                   double defaultValue);
    std::string stringified(double normalised) const override;
};

} // namespace tessa
