// The warped FIR and IIR lattices: exact arithmetic against the plainly written algorithms,
// the inverse property, and the numbers their smoothing and output steps pin down.
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace lattice_test;

namespace {

template <typename P> std::unique_ptr<P> quietlyMade(long order)
{
    ::testing::internal::CaptureStderr();
    auto p = std::make_unique<P>();
    p->setOrder(order);
    ::testing::internal::GetCapturedStderr();
    return p;
}

/** G = 1/(1 - sum) of the IIR smoothing for given current coefficients and warp. */
float loopGainOf(const float* k, int order, float warp)
{
    float a = 1, c = -warp, sum = 0;
    for (int i = 0; i < order; ++i) {
        const float t1 = k[i] * a;
        const float t2 = k[i] * c;
        a = a - t2;
        sum = sum + t2;
        c = (c - t1) * (-warp);
    }
    return 1 / (1 - sum);
}

} // namespace

TEST(WarpedLattices, TransparentCoefficientsPassTheSignal)
{
    // Coefficients of 1e-7 change the signal by about 1e-7 of its size per stage.
    for (long order : {2L, 41L}) {
        for (bool afterReset : {false, true}) {
            auto fir = quietlyMade<Fir>(order);
            auto iir = quietlyMade<Iir>(order);
            if (afterReset) {
                fir->reset();
                iir->reset();
            }
            Signal rng(9);
            for (int n = 0; n < 2000; ++n) {
                const float x = rng.uniform();
                const float bound = 4e-7f * order + 2 * FLT_EPSILON;
                ASSERT_NEAR(fir->tick(x), x, bound) << "FIR order " << order << " sample " << n;
                ASSERT_NEAR(iir->tick(x), x, bound) << "IIR order " << order << " sample " << n;
            }
        }
    }
}

TEST(WarpedLattices, FirAtWarpZeroIsThePlainLattice)
{
    // With λ = 0 every allpass is a unit delay: f(i+1) = f(i) + k b(i)(n-1),
    // b(i+1) = b(i)(n-1) + k f(i).
    const int order = 12;
    auto fir = quietlyMade<FirProbe>(order);
    Signal rng(21);
    const auto k = randomCoefficients(rng, order, 0.8f);
    fir->setReflectionCoefficients(k.data(), order);
    fir->warp_ = 0.0f;
    std::vector<float> delayed(order, 0.0f);
    for (int n = 0; n < 1000; ++n) {
        const float x = rng.uniform();
        float f = x, b = x;
        for (int i = 0; i < order; ++i) {
            const float bd = delayed[i];
            delayed[i] = b;
            const float fn = f + k[i] * bd;
            b = bd + k[i] * f;
            f = fn;
        }
        ASSERT_EQ(fir->tick(x), f) << "sample " << n;
    }
}

TEST(WarpedLattices, FirMatchesPlainAlgorithmBitForBit)
{
    for (long order : {2L, 5L, 16L, 40L, 41L}) {
        auto fir = quietlyMade<FirProbe>(order);
        Signal rng(static_cast<std::uint32_t>(order));
        fir->setInterpolationFactor(0.99f);
        ReferenceLattice r = ReferenceLattice::of(*fir);
        for (int n = 0; n < 3000; ++n) {
            if (n % 500 == 0) {
                const auto k = randomCoefficients(rng, static_cast<int>(order), 0.9f);
                fir->setTargetReflectionCoefficients(k.data(), static_cast<int>(order));
                for (int i = 0; i < order; ++i)
                    r.target[i] = k[i];
            }
            const float warpTarget = 0.9f * std::sin(0.001f * n) + (n > 2500 ? 0.5f : 0.0f);
            const float rezTarget = 0.8f + 0.2f * std::cos(0.003f * n);
            fir->tickCoefficients(warpTarget, rezTarget);
            r.firSmooth(warpTarget, rezTarget);
            const float x = rng.uniform();
            ASSERT_PRED2(sameBits, fir->tick(x), r.firTick(x)) << "order " << order << " sample " << n;
            ASSERT_TRUE(sameLatticeState(*fir, r)) << "order " << order << " sample " << n;
        }
    }
}

TEST(WarpedLattices, IirMatchesPlainAlgorithmBitForBit)
{
    // Moving targets, warps and rez; λ apart from the smoothed warp; tiny inputs that hit the
    // output flush.
    for (long order : {2L, 3L, 16L, 40L, 41L}) {
        {
            auto iir = quietlyMade<IirProbe>(order);
            Signal rng(static_cast<std::uint32_t>(order + 100));
            iir->setInterpolationFactor(0.995f);
            ReferenceLattice r = ReferenceLattice::of(*iir);
            for (int n = 0; n < 3000; ++n) {
                if (n % 400 == 0) {
                    const auto k = randomCoefficients(rng, static_cast<int>(order), 0.7f);
                    iir->setTargetReflectionCoefficientsWithLimit(k.data(), static_cast<int>(order), 0.99f);
                    for (int i = 0; i < order; ++i)
                        r.target[i] = iir->target_[i];
                }
                const float warpTarget = 0.8f * std::sin(0.002f * n);
                const float rezTarget = 0.9f;
                const float lambda = warpTarget + 0.01f * rng.uniform();
                const float x = (n / 300) % 3 == 2 ? 1e-12f * rng.uniform() : 0.1f * rng.uniform();
                float y;
                iir->tickCoefficients(warpTarget, rezTarget);
                y = iir->tick(x, lambda, 0.0f);
                r.iirSmooth(warpTarget, rezTarget);
                ASSERT_PRED2(sameBits, y, r.iirTick(x, lambda)) << "order " << order << " sample " << n;
                ASSERT_TRUE(sameLatticeState(*iir, r)) << "order " << order << " sample " << n;
            }
        }
    }
}

TEST(WarpedLattices, IirUndoesFir)
{
    // The FIR and the IIR lattice get the same k through setReflectionCoefficients and the same
    // warp; the IIR's g and G come from one smoothing step with rez 1 and interpolation factor 0
    // (current = target + the 1e-10 offset, which vanishes against |k| >= 0.01), and λ is the
    // warp. Then the IIR returns the FIR's input up to rounding.
    //
    // Bound: each stage of each lattice rounds a fixed handful of times, each rounding at most
    // FLT_EPSILON/2 relative to a signal of the size of the lattices' internal signals, which are
    // of the order of the peak of the FIR output y for coefficients inside the unit circle. With
    // |K| < 1 and |λ| < 1 the IIR recursion is stable, so these errors pass through it with a
    // bounded gain instead of piling up: the error grows like (order + 1) * FLT_EPSILON * peak|y|.
    // Over this table the factor in front measures at most about 2; 16 leaves room for other
    // signals and coefficient draws.
    for (int order : {2, 3, 16, 40, 41}) {
        for (float warp : {-0.95f, -0.5f, 0.0f, 0.3f, 0.9f}) {
            Signal rng(static_cast<std::uint32_t>(order * 1000 + static_cast<int>(warp * 100 + 100)));
            const auto k = randomCoefficients(rng, order, order <= 3 ? 0.9f : 0.5f);
            auto fir = quietlyMade<FirProbe>(order);
            auto iir = quietlyMade<IirProbe>(order);
            fir->warp_ = warp;
            fir->rez_ = 1.0f;
            fir->setReflectionCoefficients(k.data(), order);
            iir->warp_ = warp;
            iir->rez_ = 1.0f;
            iir->setInterpolationFactor(0.0f);
            iir->setReflectionCoefficients(k.data(), order);
            iir->tickCoefficients(warp, 1.0f);
            ASSERT_EQ(iir->warp(), warp);
            for (int i = 0; i < order; ++i)
                ASSERT_EQ(iir->currentCoefficients()[i], -k[i]);

            double worst = 0, peakY = 0;
            for (int n = 0; n < 2000; ++n) {
                const float x = static_cast<float>(rng.normal());
                const float y = fir->tick(x);
                const float z = iir->tick(y, warp, 0.0f);
                worst = std::max(worst, std::fabs(static_cast<double>(z) - x));
                peakY = std::max(peakY, std::fabs(static_cast<double>(y)));
            }
            const double bound = 16.0 * (order + 1) * FLT_EPSILON * peakY;
            EXPECT_LE(worst, bound) << "order " << order << " warp " << warp;
        }
    }
}

TEST(WarpedLattices, IirIgnoresItsThirdArgument)
{
    const float others[] = {1.0f, -1e30f, std::nanf(""), std::numeric_limits<float>::infinity()};
    for (float z : others) {
        auto a = quietlyMade<IirProbe>(7);
        auto b = quietlyMade<IirProbe>(7);
        Signal rng(4);
        const auto k = randomCoefficients(rng, 7, 0.6f);
        a->setReflectionCoefficients(k.data(), 7);
        b->setReflectionCoefficients(k.data(), 7);
        for (int n = 0; n < 200; ++n) {
            const float x = rng.uniform();
            a->tickCoefficients(0.4f, 0.9f);
            b->tickCoefficients(0.4f, 0.9f);
            ASSERT_EQ(bitsOf(a->tick(x, 0.4f, 0.0f)), bitsOf(b->tick(x, 0.4f, z)));
        }
        EXPECT_EQ(a->stateBits(), b->stateBits());
    }
}

TEST(WarpedLattices, IirSingleArgumentTickUsesItsOwnWarp)
{
    auto a = quietlyMade<Iir>(9);
    auto b = quietlyMade<Iir>(9);
    Signal rng(8);
    for (int n = 0; n < 300; ++n) {
        const float x = rng.uniform();
        a->tickCoefficients(0.6f, 0.9f);
        b->tickCoefficients(0.6f, 0.9f);
        ASSERT_EQ(bitsOf(a->tick(x)), bitsOf(b->tick(x, b->warp(), 0.0f)));
    }
}

TEST(WarpedLattices, IirFlushesTinyOutputsButRemembersThem)
{
    struct Case {
        float x;
        bool flushed;
    };
    for (const Case c : {Case{5e-11f, true}, Case{-9e-11f, true}, Case{2e-10f, false}}) {
        auto iir = quietlyMade<IirProbe>(4);
        // Memory zero: the output is x * G; phase true, so the new memory goes to B.
        const float y = c.x * iir->loopGain();
        const float result = iir->tick(c.x, iir->warp(), 0.0f);
        EXPECT_EQ(result, c.flushed ? 0.0f : y) << c.x;
        EXPECT_EQ(iir->lastOut(), result);
        EXPECT_EQ(iir->B_[0], y) << "the memory keeps the unflushed output";
        EXPECT_NE(y, 0.0f);
    }
}

TEST(WarpedLattices, FirWarpStaysInsideTheUnitCircle)
{
    struct Case {
        float warp;
        float expected;
    };
    const Case cases[] = {
        {1.2f, 0.9999f}, {-3.0f, -0.9999f}, {0.99995f, 0.9999f}, {0.5f, 0.5f}, {-0.9999f, -0.9999f}};
    for (const auto& c : cases) {
        auto fir = quietlyMade<FirProbe>(6);
        fir->warp_ = c.warp;
        fir->tickCoefficients();
        EXPECT_EQ(fir->warp(), c.expected) << c.warp;
        EXPECT_EQ(fir->rez(), 0.95f);
    }
    auto fir = quietlyMade<Fir>(6);
    for (int n = 0; n < 1000; ++n) {
        fir->tickCoefficients(5.0f, 1.0f);
        ASSERT_LE(fir->warp(), 0.9999f);
    }
    EXPECT_EQ(fir->warp(), 0.9999f);
}

TEST(WarpedLattices, IirWarpIsZeroedWhenNegligibleButNotClamped)
{
    struct Case {
        float warp;
        float expected;
    };
    const Case cases[] = {{5e-11f, 0.0f}, {-5e-11f, 0.0f}, {2e-10f, 2e-10f}, {1.2f, 1.2f}, {-1.5f, -1.5f}};
    for (const auto& c : cases) {
        auto iir = quietlyMade<IirProbe>(6);
        iir->warp_ = c.warp;
        iir->tickCoefficients();
        EXPECT_EQ(iir->warp(), c.expected) << c.warp;
        EXPECT_EQ(iir->allpassGain(), 1 - c.expected * c.expected);
    }
}

TEST(WarpedLattices, IirGainsFollowOrderChangesOfSizeOnly)
{
    auto iir = quietlyMade<IirProbe>(2);
    EXPECT_EQ(iir->allpassGain(), 0.75f);
    EXPECT_EQ(iir->loopGain(), loopGainOf(iir->currentCoefficients(), 2, 0.5f));
    EXPECT_NEAR(iir->loopGain(), 1.0f, 1e-6f);

    ::testing::internal::CaptureStderr();
    iir->setOrder(10);
    Signal rng(12);
    auto k = randomCoefficients(rng, 12, 0.6f);
    iir->setReflectionCoefficients(k.data(), 12); // current changes, G does not
    const float stale = iir->loopGain();
    EXPECT_NE(stale, loopGainOf(iir->currentCoefficients(), 10, iir->warp()));

    iir->setOrder(12); // new size: G at once, from one smoothing step
    const float fresh = iir->loopGain();
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(fresh, loopGainOf(iir->currentCoefficients(), 12, iir->warp()));

    k = randomCoefficients(rng, 12, 0.6f);
    iir->setReflectionCoefficients(k.data(), 12);
    iir->setOrder(12); // same order: nothing
    iir->reset();      // reset keeps g and G too
    EXPECT_EQ(iir->loopGain(), fresh);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "UnitWarpedLattice::SetOrder(10)\nUnitWarpedLattice::SetOrder(12)\n");
}
