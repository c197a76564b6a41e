// The AVX2 code of the lattices against their baseline code: two pairs of lattices, one on each
// code, take the same operations on the same input and must agree bit for bit in every output
// and every field of state. Skipped where the CPU has no AVX2 (or TESSA_SIMD=baseline).
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace lattice_test;

namespace {

template <typename P> std::unique_ptr<P> quietlyMade(long order, bool wide)
{
    ::testing::internal::CaptureStderr();
    auto p = std::make_unique<P>();
    p->setOrder(order);
    ::testing::internal::GetCapturedStderr();
    p->useWideInstructions(wide);
    return p;
}

} // namespace

TEST(WideInstructions, ChosenOnceAndOnlyWhereAllowed)
{
    auto a = quietlyMade<IirProbe>(8, true);
    auto b = quietlyMade<IirProbe>(8, false);
    EXPECT_EQ(a->wideInstructionsUsed(), usp::wideInstructions());
    EXPECT_FALSE(b->wideInstructionsUsed());
    Iir fresh;
    EXPECT_EQ(fresh.wideInstructionsUsed(), usp::wideInstructions());
}

TEST(WideInstructions, SynthesisPairAndSettersGiveTheBaselineBits)
{
    if (!usp::wideInstructions()) GTEST_SKIP() << "no AVX2 here (or TESSA_SIMD=baseline)";
    // Orders around the eight- and four-entry steps, and the largest.
    for (long order : {2L, 7L, 8L, 9L, 13L, 16L, 23L, 40L, 41L}) {
        auto wl = quietlyMade<IirProbe>(order, true), wr = quietlyMade<IirProbe>(order, true);
        auto bl = quietlyMade<IirProbe>(order, false), br = quietlyMade<IirProbe>(order, false);
        ASSERT_TRUE(wl->wideInstructionsUsed());
        for (IirProbe* p : {wl.get(), wr.get(), bl.get(), br.get()})
            p->setInterpolationFactor(0.99f);
        Signal rng(static_cast<std::uint32_t>(order) * 31u);
        std::vector<float> kl(static_cast<std::size_t>(order)), kr(kl.size());
        for (int n = 0; n < 2500; ++n) {
            // Coefficients inside, at and beyond the unit bound, tiny ones and a NaN now and then:
            // every branch of both setters, with and without scaling to the limit.
            const float reach = n % 500 < 250 ? 0.8f : 1.3f;
            for (std::size_t i = 0; i < kl.size(); ++i) {
                kl[i] = reach * rng.uniform();
                kr[i] = reach * rng.uniform();
                if ((n + static_cast<int>(i)) % 37 == 0) kl[i] = 1e-10f;
                if ((n * 7 + static_cast<int>(i)) % 101 == 0) kr[i] = std::numeric_limits<float>::quiet_NaN();
            }
            const int count = static_cast<int>(order) - (n % 3 == 0 ? 1 : 0);
            const float limit = n % 200 < 100 ? 0.99f : 0.5f;
            for (auto [p, k] :
                 {std::pair{wl.get(), &kl}, {bl.get(), &kl}, {wr.get(), &kr}, {br.get(), &kr}}) {
                if (n % 2 == 0)
                    p->setTargetReflectionCoefficientsWithLimit(k->data(), count, limit);
                else
                    p->setTargetReflectionCoefficients(k->data(), count);
            }
            const float warpTarget = 0.7f * std::sin(0.002f * n);
            const float rezTarget = 0.9f + 0.05f * std::cos(0.01f * n);
            Iir::tickCoefficientsStereo(*wl, *wr, warpTarget, rezTarget);
            Iir::tickCoefficientsStereo(*bl, *br, warpTarget, rezTarget);
            const float xl = 0.2f * rng.uniform(), xr = n % 600 < 300 ? 0.3f * rng.uniform() : 1e-30f;
            float ywl, ywr, ybl, ybr;
            Iir::tickStereo(*wl, *wr, xl, xr, wl->warp(), ywl, ywr);
            Iir::tickStereo(*bl, *br, xl, xr, bl->warp(), ybl, ybr);
            ASSERT_EQ(bitsOf(ywl), bitsOf(ybl)) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(ywr), bitsOf(ybr)) << "order " << order << " sample " << n;
            if (n % 250 == 0) {
                ASSERT_EQ(wl->stateBits(), bl->stateBits()) << "order " << order << " sample " << n;
                ASSERT_EQ(wr->stateBits(), br->stateBits()) << "order " << order << " sample " << n;
            }
        }
        EXPECT_EQ(wl->stateBits(), bl->stateBits()) << "order " << order;
        EXPECT_EQ(wr->stateBits(), br->stateBits()) << "order " << order;
    }
}

TEST(WideInstructions, AnalyserPairGivesTheBaselineBits)
{
    if (!usp::wideInstructions()) GTEST_SKIP() << "no AVX2 here (or TESSA_SIMD=baseline)";
    // Orders around the eight- and four-stage steps, either side of the change from grouped to
    // pass-by-pass updates, and the largest; fast adaptation so that the bound is met too.
    for (long order : {2L, 7L, 8L, 9L, 15L, 16L, 23L, 24L, 25L, 28L, 33L, 37L, 40L}) {
        AnalyserProbe wl, wr, bl, br;
        for (AnalyserProbe* a : {&wl, &wr, &bl, &br}) {
            a->setOrder(order);
            a->setInterpolationRate(order % 2 == 0 ? 0.0f : 0.001f);
        }
        // Each restart draws its own tiny coefficients: all four start from the left one's.
        for (AnalyserProbe* a : {&wr, &bl, &br})
            for (int i = 0; i < Analyser::kEntries; ++i)
                a->K_[i] = wl.K_[i];
        wl.useWideInstructions(true);
        wr.useWideInstructions(true);
        bl.useWideInstructions(false);
        br.useWideInstructions(false);
        ASSERT_TRUE(wl.wideInstructionsUsed());
        ASSERT_FALSE(bl.wideInstructionsUsed());
        // The right analysers one sample ahead (the other sign of the sample offset) and at
        // another step size: each lane of a pair must take its own analyser's factors.
        for (AnalyserProbe* a : {&wr, &br}) {
            a->setInterpolationRate(0.0005f);
            a->tickWarp(0.0f);
            a->tick(0.1f);
        }
        Signal rng(static_cast<std::uint32_t>(order) * 17u + 3u);
        for (int n = 0; n < 3000; ++n) {
            const float warp = 0.6f * std::sin(0.003f * n);
            const float xl = 0.5f * std::sin(0.05f * n) + 0.2f * rng.uniform();
            const float xr = n % 1000 < 500 ? 0.3f * rng.uniform() : (n % 2 == 0 ? 1e-30f : 40.0f);
            for (Analyser* a : {static_cast<Analyser*>(&wl), static_cast<Analyser*>(&wr),
                                static_cast<Analyser*>(&bl), static_cast<Analyser*>(&br)})
                a->tickWarp(warp);
            float ewl, ewr, ebl, ebr;
            Analyser::tickStereo(wl, wr, xl, xr, ewl, ewr);
            Analyser::tickStereo(bl, br, xl, xr, ebl, ebr);
            ASSERT_EQ(bitsOf(ewl), bitsOf(ebl)) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(ewr), bitsOf(ebr)) << "order " << order << " sample " << n;
            if (n % 100 == 0) {
                ASSERT_EQ(wl.stateBits(), bl.stateBits()) << "order " << order << " sample " << n;
                ASSERT_EQ(wr.stateBits(), br.stateBits()) << "order " << order << " sample " << n;
            }
        }
    }
}
