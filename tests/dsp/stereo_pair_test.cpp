// The stereo-pair operations: two lattices advanced together must end up, bit for bit, where
// calling the single-channel operations one after the other takes them.
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace lattice_test;

namespace {

template <typename P>
std::unique_ptr<P> quietlyMade(long order)
{
    ::testing::internal::CaptureStderr();
    auto p = std::make_unique<P>();
    p->setOrder(order);
    ::testing::internal::GetCapturedStderr();
    return p;
}

/** Left and right inputs that differ: a glide, noise, and stretches of near-silence. */
struct StereoSource {
    Signal rng{77};
    float left(int n) { return (n / 700) % 4 == 3 ? 1e-12f * rng.uniform() : 0.6f * std::sin(0.021f * n) + 0.2f * rng.uniform(); }
    float right(int n) { return 0.3f * std::sin(0.05f * n + 1.0f) + 0.4f * rng.uniform(); }
};

} // namespace

TEST(StereoPair, AnalyserPairMatchesTwoSingleTicks)
{
    for (long order : {2L, 16L, 40L}) {
        AnalyserProbe l, r, l1, r1;
        for (Analyser* a : {&l, &r, &l1, &r1})
            a->setOrder(order);
        // Same start values in both pairs, different speeds per channel, and out-of-step offsets.
        l1 = l;
        r1 = r;
        l.setInterpolationRate(0.001f);
        l1.setInterpolationRate(0.001f);
        r.setInterpolationRate(0.0f);
        r1.setInterpolationRate(0.0f);
        r.tick(0.1f);
        r1.tick(0.1f);
        r.currentWarp_ = r1.currentWarp_ = 0.2f;
        StereoSource src;
        for (int n = 0; n < 3000; ++n) {
            const float target = n < 2000 ? 0.9f * std::sin(0.003f * n) : 0.25f;
            const float xl = src.left(n), xr = src.right(n);
            float el, er;
            Analyser::tickWarpStereo(l, r, target);
            Analyser::tickStereo(l, r, xl, xr, el, er);
            l1.tickWarp(target);
            r1.tickWarp(target);
            const float el1 = l1.tick(xl);
            const float er1 = r1.tick(xr);
            ASSERT_EQ(bitsOf(el), bitsOf(el1)) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(er), bitsOf(er1)) << "order " << order << " sample " << n;
        }
        EXPECT_EQ(l.stateBits(), l1.stateBits()) << "order " << order;
        EXPECT_EQ(r.stateBits(), r1.stateBits()) << "order " << order;
    }
}

TEST(StereoPair, AnalyserPairOfDifferentOrdersTakesTheSingleRoad)
{
    AnalyserProbe l, r;
    l.setOrder(5);
    r.setOrder(9);
    AnalyserProbe l1 = l, r1 = r;
    StereoSource src;
    for (int n = 0; n < 500; ++n) {
        float el, er;
        const float xl = src.left(n), xr = src.right(n);
        Analyser::tickStereo(l, r, xl, xr, el, er);
        ASSERT_EQ(bitsOf(el), bitsOf(l1.tick(xl)));
        ASSERT_EQ(bitsOf(er), bitsOf(r1.tick(xr)));
    }
    EXPECT_EQ(l.stateBits(), l1.stateBits());
    EXPECT_EQ(r.stateBits(), r1.stateBits());
}

TEST(StereoPair, FirPairMatchesTwoSingleTicks)
{
    for (long order : {2L, 16L, 40L, 41L}) {
        auto l = quietlyMade<FirProbe>(order), r = quietlyMade<FirProbe>(order);
        auto l1 = quietlyMade<FirProbe>(order), r1 = quietlyMade<FirProbe>(order);
        // The right pair starts from another warp and rez, so that no value is shared.
        r->warp_ = r1->warp_ = -0.4f;
        r->rez_ = r1->rez_ = 0.5f;
        Analyser coder;
        coder.setOrder(std::min(order, 40L));
        coder.setInterpolationRate(0.001f);
        StereoSource src;
        for (int n = 0; n < 3000; ++n) {
            const float warpTarget = 0.8f * std::sin(0.004f * n);
            const float xl = src.left(n), xr = src.right(n);
            coder.tickWarp(0.3f);
            coder.tick(0.5f * (xl + xr));
            const float* k = coder.getReflectionCoefficients();
            const int count = static_cast<int>(coder.order());
            float yl, yr;
            Fir::tickCoefficientsStereo(*l, *r, warpTarget, 1.0f);
            l->setReflectionCoefficients(k, count);
            r->setReflectionCoefficients(k, count);
            Fir::tickStereo(*l, *r, xl, xr, yl, yr);
            l1->tickCoefficients(warpTarget, 1.0f);
            r1->tickCoefficients(warpTarget, 1.0f);
            l1->setReflectionCoefficients(k, count);
            r1->setReflectionCoefficients(k, count);
            ASSERT_EQ(bitsOf(yl), bitsOf(l1->tick(xl))) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(yr), bitsOf(r1->tick(xr))) << "order " << order << " sample " << n;
        }
        EXPECT_EQ(l->stateBits(), l1->stateBits()) << "order " << order;
        EXPECT_EQ(r->stateBits(), r1->stateBits()) << "order " << order;
    }
}

TEST(StereoPair, IirPairMatchesTwoSingleTicks)
{
    // Both the separate stereo calls and the fused stereo step, against the single-channel
    // calls; the two lattices start out of phase (double buffers and offset signs differ).
    for (long order : {2L, 16L, 40L, 41L}) {
        for (bool fused : {false, true}) {
            auto l = quietlyMade<IirProbe>(order), r = quietlyMade<IirProbe>(order);
            auto l1 = quietlyMade<IirProbe>(order), r1 = quietlyMade<IirProbe>(order);
            for (IirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
                p->setInterpolationFactor(0.99f);
            r->tick(0.2f);
            r1->tick(0.2f);
            r->warp_ = r1->warp_ = -0.4f;
            r->rez_ = r1->rez_ = 0.5f;
            Signal rng(static_cast<std::uint32_t>(order));
            StereoSource src;
            auto kl = randomCoefficients(rng, static_cast<int>(order), 0.8f);
            auto kr = randomCoefficients(rng, static_cast<int>(order), 0.8f);
            for (int n = 0; n < 3000; ++n) {
                if (n % 250 == 0) {
                    kl = randomCoefficients(rng, static_cast<int>(order), 0.8f);
                    kr = randomCoefficients(rng, static_cast<int>(order), 0.8f);
                }
                const int count = static_cast<int>(order);
                for (IirProbe* p : {l.get(), l1.get()})
                    p->setTargetReflectionCoefficientsWithLimit(kl.data(), count, 0.99f);
                for (IirProbe* p : {r.get(), r1.get()})
                    p->setTargetReflectionCoefficientsWithLimit(kr.data(), count, 0.99f);
                const float warpTarget = 0.7f * std::sin(0.002f * n);
                const float rezTarget = 0.9f - 0.1f * std::cos(0.001f * n);
                const float xl = 0.1f * src.left(n), xr = 0.1f * src.right(n);
                float yl, yr;
                if (fused) {
                    Iir::tickSmoothedStereo(*l, *r, xl, xr, warpTarget, rezTarget, warpTarget, yl, yr);
                } else {
                    Iir::tickCoefficientsStereo(*l, *r, warpTarget, rezTarget);
                    Iir::tickStereo(*l, *r, xl, xr, warpTarget, yl, yr);
                }
                l1->tickCoefficients(warpTarget, rezTarget);
                r1->tickCoefficients(warpTarget, rezTarget);
                ASSERT_EQ(bitsOf(yl), bitsOf(l1->tick(xl, warpTarget, 0.0f))) << "order " << order << " sample " << n;
                ASSERT_EQ(bitsOf(yr), bitsOf(r1->tick(xr, warpTarget, 0.0f))) << "order " << order << " sample " << n;
            }
            EXPECT_EQ(l->stateBits(), l1->stateBits()) << "order " << order << (fused ? " fused" : "");
            EXPECT_EQ(r->stateBits(), r1->stateBits()) << "order " << order << (fused ? " fused" : "");
        }
    }
}

TEST(StereoPair, LatticePairsOfDifferentOrdersTakeTheSingleRoad)
{
    auto fl = quietlyMade<FirProbe>(6), fr = quietlyMade<FirProbe>(11);
    auto fl1 = quietlyMade<FirProbe>(6), fr1 = quietlyMade<FirProbe>(11);
    auto il = quietlyMade<IirProbe>(6), ir = quietlyMade<IirProbe>(11);
    auto il1 = quietlyMade<IirProbe>(6), ir1 = quietlyMade<IirProbe>(11);
    StereoSource src;
    for (int n = 0; n < 500; ++n) {
        const float xl = src.left(n), xr = src.right(n);
        float yl, yr;
        Fir::tickCoefficientsStereo(*fl, *fr, 0.4f, 1.0f);
        Fir::tickStereo(*fl, *fr, xl, xr, yl, yr);
        fl1->tickCoefficients(0.4f, 1.0f);
        fr1->tickCoefficients(0.4f, 1.0f);
        ASSERT_EQ(bitsOf(yl), bitsOf(fl1->tick(xl)));
        ASSERT_EQ(bitsOf(yr), bitsOf(fr1->tick(xr)));
        Iir::tickSmoothedStereo(*il, *ir, xl, xr, 0.4f, 0.9f, 0.4f, yl, yr);
        ASSERT_EQ(bitsOf(yl), bitsOf(il1->tickSmoothed(xl, 0.4f, 0.9f, 0.4f)));
        ASSERT_EQ(bitsOf(yr), bitsOf(ir1->tickSmoothed(xr, 0.4f, 0.9f, 0.4f)));
    }
    EXPECT_EQ(fl->stateBits(), fl1->stateBits());
    EXPECT_EQ(fr->stateBits(), fr1->stateBits());
    EXPECT_EQ(il->stateBits(), il1->stateBits());
    EXPECT_EQ(ir->stateBits(), ir1->stateBits());
}
