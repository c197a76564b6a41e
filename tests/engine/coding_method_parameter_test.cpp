// The coding method's descriptor shows each method by its name.
#include "engine/CodingMethodParameter.h"

#include <gtest/gtest.h>

#include <limits>

// Reads the descriptor at positions from 0 to 1, where the five methods 0 to 4 sit 0.25 apart.
TEST(Descriptor, CodingMethodNames)
{
    tessa::coding_method_parameter_info_t m("code method", kor::param_integer, 0, 4, 0);
    EXPECT_EQ(m.stringified(0), "code fd");
    EXPECT_EQ(m.stringified(0.25), "code td");
    EXPECT_EQ(m.stringified(0.5), "code+decode");
    EXPECT_EQ(m.stringified(0.75), "decode fd");
    EXPECT_EQ(m.stringified(1), "decode td");
    // Out-of-range positions and NaN get a fixed text: 1.3 times 4 is 5.2, past method 4.
    EXPECT_EQ(m.stringified(1.3), "undefined");
    EXPECT_EQ(m.stringified(-0.5), "undefined");
    EXPECT_EQ(m.stringified(std::numeric_limits<double>::quiet_NaN()), "undefined");
    EXPECT_EQ(m.unitLabel(), "");
}
