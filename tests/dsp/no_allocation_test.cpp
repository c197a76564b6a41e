// Nothing that the audio thread may call allocates: ticks, smoothing, setters, resets and order
// changes (applyOrder, and the analyser's setOrder) of all three lattices. Counts the global
// allocation functions while a scope is open.
#include "lattice_support.h"

#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

using namespace lattice_test;

// The lattices are built before the counting scope opens, so that neither their construction nor
// the stderr capture around it enters the count.
TEST(NoAllocation, AudioThreadOperations)
{
    ::testing::internal::CaptureStderr();
    Analyser al, ar;
    Fir fl, fr;
    Iir il, ir;
    ::testing::internal::GetCapturedStderr();
    Signal rng(1);
    float k[41];
    for (float& v : k)
        v = 0.5f * rng.uniform();

    long allocations = 0;
    {
        testsupport::AllocationScope scope;
        for (int round = 0; round < 3; ++round) {
            // The three rounds run at orders 7, 40 and 9, so the order both grows and shrinks
            // between blocks of ticks. The other lattices take one more: 8, 41 and 10, where 41 is
            // their template size and the length of k.
            const long order = round == 1 ? 40 : 7 + round;
            al.setOrder(order);
            ar.setOrder(order);
            for (usp::CUnitWarpedLatticeBase<float, 41>* lattice :
                 {static_cast<usp::CUnitWarpedLatticeBase<float, 41>*>(&fl),
                  static_cast<usp::CUnitWarpedLatticeBase<float, 41>*>(&fr),
                  static_cast<usp::CUnitWarpedLatticeBase<float, 41>*>(&il),
                  static_cast<usp::CUnitWarpedLatticeBase<float, 41>*>(&ir)}) {
                lattice->applyOrder(order + 1);
                lattice->setReflectionCoefficients(k, 41);
                lattice->setTargetReflectionCoefficientsWithLimit(k, 41, 0.99f);
                lattice->setTargetReflectionCoefficients(k, 41, 0.3f);
            }
            for (int n = 0; n < 200; ++n) {
                const float xl = rng.uniform(), xr = rng.uniform();
                float a, b;
                Analyser::tickWarpStereo(al, ar, 0.3f);
                Analyser::tickStereo(al, ar, xl, xr, a, b);
                // The extra single ticks advance al and fl but not their partners, so the next
                // stereo call meets a pair that is out of step.
                al.tickWarp(0.2f);
                al.tick(xl);
                Fir::tickCoefficientsStereo(fl, fr, 0.3f, 1.0f);
                Fir::tickStereo(fl, fr, xl, xr, a, b);
                fl.tickCoefficients(0.3f, 1.0f);
                fl.tick(xl);
                Iir::tickCoefficientsStereo(il, ir, 0.3f, 0.9f);
                Iir::tickStereo(il, ir, xl, xr, 0.3f, a, b);
            }
            al.reset();
            al.clearReflectionCoefficients();
            fl.reset();
            il.reset();
        }
        // The count is read while the scope is open but checked after it has closed, so that
        // nothing the test framework allocates is counted.
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0);
}
