// No heap allocation inside process_di after the first block, in every coding method, across
// order changes and program loads made between blocks.
#include "rig.h"
#include "signals.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

// Runs each method on a fresh rig for 200 blocks of 64 samples, changing settings between blocks.
// Only process_di runs inside the counting scope, so allocations made by the setters are left out.
TEST(EngineAllocation, NoneInsideBlocks)
{
    const auto x = testsig::vowels(64 * 200);
    for (int method = 0; method <= 4; ++method) {
        Rig rig;
        rig.setPlain("code method", static_cast<float>(method));
        std::vector<float> out[4];
        for (auto& v : out)
            v.assign(64, 0.f);
        long processed = 0;
        long counted = 0;
        for (int b = 0; b < 200; ++b) {
            // Stays within orders 2 to 40: block 5 gives 2 + 35 % 39 = 37.
            if (b % 20 == 5) rig.setPlain("order", static_cast<float>(2 + (b * 7) % 39));
            if (b % 50 == 17) rig.unit->setProgramIndex(b % 16);
            // Sets the method under test again one block after a program load, in case the program
            // changed it.
            if (b % 50 == 18) rig.setPlain("code method", static_cast<float>(method));
            if (b % 30 == 3) rig.setPlain("cfd freq", 50.f + b);
            const float* ins[4] = {x.data() + 64 * b, x.data() + 64 * b, x.data() + 64 * b,
                                   x.data() + 64 * b};
            float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
            long inside = 0;
            {
                const testsupport::AllocationScope scope;
                rig.unit->process_di(ins, outs, 64, processed, 4, 4);
                inside = scope.count();
            }
            // Block 0 may allocate, so its count is dropped.
            if (b > 0) counted += inside;
        }
        EXPECT_EQ(counted, 0) << "method " << method;
    }
}
