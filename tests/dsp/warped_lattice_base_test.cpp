// The shared part of the warped lattices: construction, order changes, coefficient setters and
// reset. Cases that depend on the coefficient sign run on both lattices (sign +1 and -1).
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace lattice_test;

namespace {

// Fixture shared by the typed tests. It holds no state: a test builds its own lattice through
// TestFixture::quietlyMade, so nothing carries over from one case to the next.
template <typename P> class WarpedLatticeBase : public ::testing::Test {
  protected:
    /** A lattice built with its construction message kept out of the test output. */
    static P* quietlyMade(long order = 2)
    {
        ::testing::internal::CaptureStderr();
        // Construction prints a SetOrder(2) line, so the object has to be created after the
        // capture starts. The pointer is owning; callers put it straight into a unique_ptr.
        P* p = new P;
        // This prints a second line when order differs from the constructor's 2, hence it also
        // belongs inside the capture.
        p->setOrder(order);
        ::testing::internal::GetCapturedStderr();
        return p;
    }
};

using Lattices = ::testing::Types<FirProbe, IirProbe>;
TYPED_TEST_SUITE(WarpedLatticeBase, Lattices);

// Expected coefficient sign, stated independently of the lattice: the setters store sign * k, so
// an input of 0.5 is expected as -0.5 on the IIR probe and as 0.5 on the FIR probe.
template <typename P> float signOf()
{
    return std::is_same_v<P, IirProbe> ? -1.0f : 1.0f;
}

/** Sets every array entry to a distinct recognisable value. */
template <typename P> void fillArrays(P& p)
{
    // The loop covers the whole capacity, not just size(), so entries above the current order hold
    // old values that a later growth has to overwrite. Entry 3 becomes 0.031, 0.032, 0.033 and
    // 0.034 in the four arrays, which also exposes a mix-up between arrays.
    for (int i = 0; i < P::kCapacity; ++i) {
        p.target_[i] = 0.01f * i + 0.001f;
        p.current_[i] = 0.01f * i + 0.002f;
        p.A_[i] = 0.01f * i + 0.003f;
        p.B_[i] = 0.01f * i + 0.004f;
    }
}

} // namespace

TYPED_TEST(WarpedLatticeBase, ConstructionPrintsOrderAndStartsTransparent)
{
    ::testing::internal::CaptureStderr();
    TypeParam p;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "UnitWarpedLattice::SetOrder(2)\n");
    EXPECT_EQ(p.order(), 2);
    EXPECT_EQ(p.size(), 3);
    EXPECT_EQ(p.warp(), 0.5f);
    EXPECT_EQ(p.rez(), 0.95f);
    EXPECT_TRUE(p.phase());
    EXPECT_EQ(p.coefficientSign(), signOf<TypeParam>());
    EXPECT_EQ(p.lastOut(), 0.0f);
    EXPECT_EQ(p.denormalOffset(), 1e-10f);
    EXPECT_EQ(p.sampleRate(), 44100.0f);
    // Half-life 0.2 s at 44100 Hz: 0.5^(1/8820), product in single, power in double precision.
    EXPECT_NEAR(p.interpolationFactor(), 0.99992144f, 6e-8f);
    // The literal above is matched only to about one float step below 1; this line pins the exact
    // bits by repeating the computation with 0.2 * 44100 = 8820.
    EXPECT_EQ(p.interpolationFactor(), static_cast<float>(std::pow(0.5, 1.0 / 8820.0)));
    // Targets 1e-7; the current coefficients have taken the lattice's one smoothing step
    // towards rez times the targets.
    for (int i = 0; i < 3; ++i) {
        // The pull towards 0.95e-7 moves the value by only about 4e-13 in one step. The tolerance
        // is mainly there for the 1e-10 denormal offset.
        EXPECT_NEAR(p.current_[i], 1e-7f, 2e-10f);
        EXPECT_EQ(p.target_[i], 1e-7f);
        EXPECT_EQ(p.A_[i], 0.0f);
        EXPECT_EQ(p.B_[i], 0.0f);
    }
}

TYPED_TEST(WarpedLatticeBase, SetOrderClampsAndReportsTheRequest)
{
    struct Case {
        long requested;
        long order;
        const char* message;
    };
    // Orders are held to 2..41, while the message carries the raw request: asking for 100 prints
    // 100 and gives 41. Requesting the order already in force prints nothing.
    const Case cases[] = {
        {0, 2, "UnitWarpedLattice::SetOrder(0)\n"},
        {1, 2, "UnitWarpedLattice::SetOrder(1)\n"},
        {-5, 2, "UnitWarpedLattice::SetOrder(-5)\n"},
        {41, 41, "UnitWarpedLattice::SetOrder(41)\n"},
        {100, 41, "UnitWarpedLattice::SetOrder(100)\n"},
        {25, 25, "UnitWarpedLattice::SetOrder(25)\n"},
        {10, 10, ""},
    };
    for (const auto& c : cases) {
        // Each case starts again from order 10, so the results do not depend on the order of the
        // table and the request for 10 is the one that changes nothing.
        std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(10));
        const auto before = p->stateBits();
        ::testing::internal::CaptureStderr();
        p->setOrder(c.requested);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(p->order(), c.order) << "setOrder(" << c.requested << ")";
        EXPECT_EQ(p->size(), c.order + 1);
        if (c.order == 10) {
            EXPECT_EQ(p->stateBits(), before) << "the same order changes nothing";
        }
    }
}

TYPED_TEST(WarpedLatticeBase, ApplyOrderIsSilentAndTellsWhetherItChanged)
{
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(10));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(p->applyOrder(20));
    EXPECT_FALSE(p->applyOrder(20));
    EXPECT_FALSE(p->applyOrder(20));
    // The request is clamped before it is compared: 100 becomes 41, which differs from 20, so the
    // result is true. The following request for 41 then finds that order already set and returns
    // false.
    EXPECT_TRUE(p->applyOrder(100));
    EXPECT_FALSE(p->applyOrder(41));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(p->order(), 41);
}

TYPED_TEST(WarpedLatticeBase, OrderChangeKeepsSurvivingEntriesAndStartsNewStagesTransparent)
{
    // The base operation (the IIR lattice adds a smoothing step, tested with its gains).
    using Base = usp::CUnitWarpedLatticeBase<float, 41>;
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(10));
    fillArrays(*p);
    // A full copy serves as the reference for both the arrays and the scalar settings checked at
    // the end.
    const TypeParam before = *p;
    // The qualified name selects the base version even on the IIR probe. Its own applyOrder would
    // add a smoothing step, which alters current_ and would break the exact comparisons below.
    p->Base::applyOrder(20);
    // Order 10 means size 11, so entries 0 to 10 survive.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(p->target_[i], before.target_[i]) << i;
        EXPECT_EQ(p->current_[i], before.current_[i]) << i;
        EXPECT_EQ(p->A_[i], before.A_[i]) << i;
        EXPECT_EQ(p->B_[i], before.B_[i]) << i;
    }
    // fillArrays wrote these entries too (target_[11] was 0.111), so finding the defaults here
    // shows that growth initialises them.
    for (int i = 11; i <= 20; ++i) {
        EXPECT_EQ(p->target_[i], 1e-7f) << i;
        EXPECT_EQ(p->current_[i], 1e-7f) << i;
        EXPECT_EQ(p->A_[i], 0.0f) << i;
        EXPECT_EQ(p->B_[i], 0.0f) << i;
    }
    // Shrinking drops the highest stages; growing again does not bring them back.
    p->Base::applyOrder(5);
    // Order 5 keeps entries 0 to 5. On the way back to 10, entries 6 to 10 must come up as
    // defaults, not as the filled values they had before.
    p->Base::applyOrder(10);
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(p->current_[i], before.current_[i]) << i;
    for (int i = 6; i <= 10; ++i) {
        EXPECT_EQ(p->current_[i], 1e-7f) << i;
        EXPECT_EQ(p->A_[i], 0.0f) << i;
    }
    // Nothing else moves.
    EXPECT_EQ(p->warp(), before.warp());
    EXPECT_EQ(p->rez(), before.rez());
    EXPECT_EQ(p->phase(), before.phase());
    EXPECT_EQ(p->coefficientSign(), before.coefficientSign());
}

TYPED_TEST(WarpedLatticeBase, TargetSetterTakesOnlyValuesInsideTheUnitCircle)
{
    const float sign = signOf<TypeParam>();
    const float nan = std::nanf("");
    struct Case {
        long order;
        std::vector<float> k;
        int n;
        std::vector<float> expected; // over the whole size; NaN means "kept" (0.77)
    };
    const float kept = nan;
    const Case cases[] = {
        // The listed case, with size 4 and size 6.
        {3, {0.5f, 1.0f, -2.0f, 0.0f}, 4, {sign * 0.5f, kept, kept, 1e-7f}},
        {5, {0.5f, 1.0f, -2.0f, 0.0f}, 4, {sign * 0.5f, kept, kept, 1e-7f, kept, kept}},
        // n beyond the size: only the size is read.
        {2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 5, {sign * 0.1f, sign * 0.2f, sign * 0.3f}},
        // The small-value threshold is 1e-9 (9.99999972e-10 in single precision).
        {3, {1e-9f, 9.9e-10f, -0.999999f, nan}, 4, {sign * 1e-9f, 1e-7f, sign * -0.999999f, kept}},
        {3, {-1.0f, std::numeric_limits<float>::infinity(), 0.25f, 0.0f}, 0, {kept, kept, kept, kept}},
        // Every rule inside one group of four entries and in the entries after it.
        {6,
         {-1.0f, std::numeric_limits<float>::infinity(), 0.25f, 0.0f, 1e-9f, nan, -0.3f},
         7,
         {kept, kept, sign * 0.25f, 1e-7f, sign * 1e-9f, kept, sign * -0.3f}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(c.order));
        // 0.77 is a value that no case produces, so an entry the setter skipped is recognisable
        // afterwards.
        for (int i = 0; i < TypeParam::kCapacity; ++i)
            p->target_[i] = 0.77f;
        p->setTargetReflectionCoefficients(c.k.data(), c.n);
        // The check runs over size(), not n, so entries past the input are covered as well. Each
        // expected list therefore needs order + 1 values.
        for (int i = 0; i < p->size(); ++i) {
            // NaN compares unequal to itself, so the marker has to be detected with isnan.
            const float want = std::isnan(c.expected[i]) ? 0.77f : c.expected[i];
            EXPECT_EQ(p->target_[i], want) << "order " << c.order << " entry " << i;
        }
    }
}

TYPED_TEST(WarpedLatticeBase, ImmediateSetterJumpsWithoutUpperBound)
{
    const float sign = signOf<TypeParam>();
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(4));
    for (int i = 0; i < TypeParam::kCapacity; ++i)
        p->target_[i] = 0.77f;
    // 1.5 reaches the current coefficient but is refused as a target, which stays 0.77. 1e-10 is
    // too small and becomes 1e-7 in both arrays, without the lattice's sign.
    const float k[] = {1.5f, 1e-10f, 0.3f, -0.6f, 0.9f};
    p->setReflectionCoefficients(k, 5);
    const float current[] = {sign * 1.5f, 1e-7f, sign * 0.3f, sign * -0.6f, sign * 0.9f};
    const float target[] = {0.77f, 1e-7f, sign * 0.3f, sign * -0.6f, sign * 0.9f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p->current_[i], current[i]) << i;
        EXPECT_EQ(p->target_[i], target[i]) << i;
    }
}

TYPED_TEST(WarpedLatticeBase, LimitedTargetsKeepTheirRatios)
{
    const float sign = signOf<TypeParam>();
    struct Case {
        std::vector<float> k;
        float limit;
        bool scaled;
    };
    // Scaling needs a limit strictly between 0 and 1 and a largest magnitude above it. In the last
    // case 1.5 is refused and its target stays at 1e-7, so the largest is 0.999 and the targets
    // become about 0.9, 0.4505 and 9e-8.
    const Case cases[] = {
        {{0.5f, -0.995f, 0.2f}, 0.99f, true},  {{0.5f, 0.2f}, 0.99f, false},
        {{0.5f, -0.995f, 0.2f}, 0.0f, false},  {{0.5f, -0.995f, 0.2f}, 1.0f, false},
        {{0.5f, -0.995f, 0.2f}, -0.5f, false}, {{0.999f, 0.5f, 1.5f}, 0.9f, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(2));
        const int n = static_cast<int>(c.k.size());
        p->setTargetReflectionCoefficientsWithLimit(c.k.data(), n, c.limit);
        // What plain targets would be, then the scale formed once from the largest magnitude.
        std::unique_ptr<TypeParam> plain(TestFixture::quietlyMade(2));
        plain->setTargetReflectionCoefficients(c.k.data(), n);
        float largest = 0;
        for (int i = 0; i < n; ++i)
            largest = std::max(largest, std::fabs(plain->target_[i]));
        // The quotient is formed first and then multiplied in, as one float. Computing target *
        // limit / largest instead could round differently and fail the exact comparison.
        const float scale = c.limit / largest;
        for (int i = 0; i < n; ++i) {
            const float want = c.scaled ? plain->target_[i] * scale : plain->target_[i];
            EXPECT_EQ(p->target_[i], want) << "limit " << c.limit << " entry " << i;
        }
        if (c.scaled) {
            float m = 0;
            for (int i = 0; i < n; ++i)
                m = std::max(m, std::fabs(p->target_[i]));
            // The largest entry is multiplied by a rounded quotient, so it may miss the limit by a
            // rounding error.
            EXPECT_NEAR(m, c.limit, 1e-7f);
        }
    }
    // At order 8 the largest magnitude may sit at any of the nine entries.
    for (int at = 0; at < 9; ++at) {
        float k[9];
        // The background magnitudes rise from about 0.011 to 0.1 with alternating signs, so the
        // 0.97 placed at one entry is the sole maximum wherever it sits.
        for (int i = 0; i < 9; ++i)
            k[i] = (i % 2 ? -0.1f : 0.1f) * static_cast<float>(i + 1) / 9.f;
        k[at] = at % 2 ? -0.97f : 0.97f;
        std::unique_ptr<TypeParam> q(TestFixture::quietlyMade(8));
        q->setTargetReflectionCoefficientsWithLimit(k, 9, 0.9f);
        const float scale = 0.9f / 0.97f;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(q->target_[i], sign * k[i] * scale) << "largest at " << at << ", entry " << i;
    }
    // The listed case in numbers: sign * k * 0.99 / 0.995.
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(2));
    const float k[] = {0.5f, -0.995f, 0.2f};
    p->setTargetReflectionCoefficientsWithLimit(k, 3, 0.99f);
    EXPECT_NEAR(p->target_[0], sign * 0.5f * 0.99f / 0.995f, 1e-7f);
    EXPECT_NEAR(p->target_[1], sign * -0.99f, 1e-7f);
}

TYPED_TEST(WarpedLatticeBase, RotatedSetterReadsFromAnOffset)
{
    const float sign = signOf<TypeParam>();
    float k[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    struct Case {
        long order;
        float position;
        int offset;
    };
    // The start is the position times the count, truncated: 0.99 * 8 = 7.92 gives 7. Positions
    // outside 0 to just below 1 start at 0. The order 4 case reads entries 6, 7, 0, 1, 2.
    const Case cases[] = {{10, 0.0f, 0},  {10, 0.25f, 2}, {10, 0.5f, 4}, {10, 1.0f, 0},
                          {10, -3.0f, 0}, {10, 7.0f, 0},  {4, 0.75f, 6}, {10, 0.99f, 7}};
    for (const auto& c : cases) {
        std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(c.order));
        for (int i = 0; i < TypeParam::kCapacity; ++i)
            p->target_[i] = 0.77f;
        p->setTargetReflectionCoefficients(k, 8, c.position);
        // At order 10 the size is 11 but only 8 values exist, so entries 8 to 10 must keep 0.77
        // instead of being filled by another turn through k.
        const int touched = std::min<int>(p->size(), 8);
        for (int i = 0; i < p->size(); ++i) {
            const float want = i < touched ? sign * k[(c.offset + i) % 8] : 0.77f;
            EXPECT_EQ(p->target_[i], want) << "position " << c.position << " entry " << i;
        }
    }
    // Its small-value threshold is 1e-7 (the plain setter's is 1e-9); 1 or more keeps the target.
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(3));
    for (int i = 0; i < TypeParam::kCapacity; ++i)
        p->target_[i] = 0.77f;
    float small[4] = {5e-8f, 1e-7f, 1.0f, -0.5f};
    p->setTargetReflectionCoefficients(small, 4, 0.0f);
    EXPECT_EQ(p->target_[0], 1e-7f);
    // 1e-7 itself is not below the threshold, so it is stored with the sign. On the IIR lattice
    // that gives -1e-7, which tells it apart from the unsigned replacement in entry 0.
    EXPECT_EQ(p->target_[1], sign * 1e-7f);
    EXPECT_EQ(p->target_[2], 0.77f);
    EXPECT_EQ(p->target_[3], sign * -0.5f);
    p->setTargetReflectionCoefficients(small, 0, 0.5f); // nothing to read: nothing changes
    EXPECT_EQ(p->target_[3], sign * -0.5f);
}

TYPED_TEST(WarpedLatticeBase, ResetClearsSignalStateOnly)
{
    for (float rez : {0.5f, -0.99f, 1.0f, 1.2f, -3.0f}) {
        std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(12));
        fillArrays(*p);
        p->rez_ = rez;
        p->warp_ = 0.3f;
        p->phase_ = false;
        p->setInterpolationFactor(0.25f);
        p->g_ = 0.5f;
        p->G_ = 1.5f;
        // One tick after the settings are in place lets the signal path run, so reset has to clear
        // more than the values written by fillArrays.
        p->tick(0.5f);
        p->reset();
        for (int i = 0; i < p->size(); ++i) {
            EXPECT_EQ(p->current_[i], 1e-7f);
            EXPECT_EQ(p->target_[i], 1e-7f);
            EXPECT_EQ(p->A_[i], 0.0f);
            EXPECT_EQ(p->B_[i], 0.0f);
        }
        // The warp returns to 1e-7, not to the constructor's 0.5.
        EXPECT_EQ(p->warp(), 1e-7f);
        EXPECT_EQ(p->lastOut(), 0.0f);
        // A rez strictly inside the unit circle survives; 1.0, 1.2 and -3.0 are replaced by 0.9.
        EXPECT_EQ(p->rez(), std::fabs(rez) < 1.0f ? rez : 0.9f) << "rez " << rez;
        EXPECT_EQ(p->order(), 12);
        EXPECT_EQ(p->coefficientSign(), signOf<TypeParam>());
        EXPECT_EQ(p->interpolationFactor(), 0.25f);
        // phase_ was set to false, and reset leaves it alone: the IIR lattice shows true after its
        // tick, the FIR lattice still false.
        EXPECT_EQ(p->phase(), (std::is_same_v<TypeParam, IirProbe>)) << "one IIR tick flipped it";
        EXPECT_EQ(p->allpassGain(), 0.5f);
        EXPECT_EQ(p->loopGain(), 1.5f);
    }
    // force_debug is reset.
    std::unique_ptr<TypeParam> a(TestFixture::quietlyMade(12));
    std::unique_ptr<TypeParam> b(TestFixture::quietlyMade(12));
    // Both lattices get the same non-default contents, so equal bits at the end mean that the two
    // calls cleared and kept the same things.
    fillArrays(*a);
    fillArrays(*b);
    a->reset();
    b->force_debug();
    EXPECT_EQ(a->stateBits(), b->stateBits());
}

TYPED_TEST(WarpedLatticeBase, SampleRateLeavesInterpolationFactor)
{
    std::unique_ptr<TypeParam> p(TestFixture::quietlyMade(2));
    const float s = p->interpolationFactor();
    p->setSampleRate(96000.0f);
    EXPECT_EQ(p->sampleRate(), 96000.0f);
    // The factor is per sample, so keeping it means a half-life of 8820 samples at either rate:
    // 0.2 s at 44100 Hz, about 0.092 s at 96000 Hz.
    EXPECT_EQ(p->interpolationFactor(), s);
}
