// The stereo-pair operations: two lattices advanced together must end up, bit for bit, where
// calling the single-channel operations one after the other takes them.
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace lattice_test;

namespace {

// Makes a lattice on the heap and sets its order while stderr is captured, then drops the captured
// text, so that nothing printed here reaches the test log. The framework allows one stderr capture
// at a time, so a caller must not have one open.
template <typename P> std::unique_ptr<P> quietlyMade(long order)
{
    ::testing::internal::CaptureStderr();
    auto p = std::make_unique<P>();
    p->setOrder(order);
    ::testing::internal::GetCapturedStderr();
    return p;
}

/** Left and right inputs that differ: a glide, noise, and stretches of near-silence. */
struct StereoSource {
    // Both channels draw from this one generator, one value per call. A test must therefore call
    // left and right once per sample and hand the same two results to the pair and to the
    // reference lattices; calling them again for the reference would give it other input.
    Signal rng{77};
    float left(int n)
    {
        // The near-silence covers samples 2100 to 2799 (n / 700 is 3 there) and next begins at
        // 4900. Runs of 3000 or 4000 samples pass through one such stretch; runs of 500 or 1500
        // never reach it.
        return (n / 700) % 4 == 3 ? 1e-12f * rng.uniform()
                                  : 0.6f * std::sin(0.021f * n) + 0.2f * rng.uniform();
    }
    // The right channel has no quiet stretch, so while the left is nearly silent a pair works on
    // two very different signal levels.
    float right(int n) { return 0.3f * std::sin(0.05f * n + 1.0f) + 0.4f * rng.uniform(); }
};

} // namespace

// Lattices l and r go through the stereo calls while l1 and r1, in the same start state, go
// through the single-channel calls with the same input. Outputs are compared at each sample and
// the whole state at the end of each order.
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
        // This tick puts the right lattice one sample ahead of the left. The reference r1 gets the
        // same tick, since anything done to one side alone would show up as a false mismatch.
        r.tick(0.1f);
        r1.tick(0.1f);
        // The right warp is written directly, after the copies were made, so both right lattices
        // need it. The stereo smoothing then has to lead two different values to one target.
        r.currentWarp_ = r1.currentWarp_ = 0.2f;
        StereoSource src;
        for (int n = 0; n < 3000; ++n) {
            // The target glides for 2000 samples, then holds still for 1000. At the change it
            // jumps from about -0.25 to 0.25, so the run covers a moving target, a sudden step and
            // a constant one.
            const float target = n < 2000 ? 0.9f * std::sin(0.003f * n) : 0.25f;
            const float xl = src.left(n), xr = src.right(n);
            float el, er;
            Analyser::tickWarpStereo(l, r, target);
            Analyser::tickStereo(l, r, xl, xr, el, er);
            l1.tickWarp(target);
            r1.tickWarp(target);
            const float el1 = l1.tick(xl);
            const float er1 = r1.tick(xr);
            // An ASSERT leaves the test at the first sample that differs, which the message names.
            // Later samples would mostly repeat the same error, as the lattice state carries it
            // on.
            ASSERT_EQ(bitsOf(el), bitsOf(el1)) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(er), bitsOf(er1)) << "order " << order << " sample " << n;
        }
        // Equal outputs do not prove equal state, because a difference may sit in a value that has
        // not reached the output yet. The state comparison catches that.
        EXPECT_EQ(l.stateBits(), l1.stateBits()) << "order " << order;
        EXPECT_EQ(r.stateBits(), r1.stateBits()) << "order " << order;
    }
}

// A pair with orders 5 and 9 cannot be advanced entry by entry in common. The test sees the
// outcome and not the road taken: each channel must give the bits of its own single tick. The
// copies are made after setOrder, so they carry the orders with them.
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

// The coefficients come from an analyser that follows the mean of both channels, so the lattices
// are driven by a set that changes with the signal at every sample. Pair and reference receive
// that same set.
TEST(StereoPair, FirPairMatchesTwoSingleTicks)
{
    for (long order : {2L, 16L, 40L, 41L}) {
        auto l = quietlyMade<FirProbe>(order), r = quietlyMade<FirProbe>(order);
        auto l1 = quietlyMade<FirProbe>(order), r1 = quietlyMade<FirProbe>(order);
        // The right pair starts from another warp and rez, so that no value is shared.
        r->warp_ = r1->warp_ = -0.4f;
        r->rez_ = r1->rez_ = 0.5f;
        Analyser coder;
        // The coder is held to order 40. For the lattice order of 41 it therefore supplies one
        // coefficient fewer than the lattice has entries, and the jump leaves the last entry
        // alone.
        coder.setOrder(std::min(order, 40L));
        coder.setInterpolationRate(0.001f);
        StereoSource src;
        for (int n = 0; n < 3000; ++n) {
            const float warpTarget = 0.8f * std::sin(0.004f * n);
            const float xl = src.left(n), xr = src.right(n);
            coder.tickWarp(0.3f);
            coder.tick(0.5f * (xl + xr));
            // The pointer leads into the coder, so the set is used up by all four lattices before
            // the coder ticks again.
            const float* k = coder.getReflectionCoefficients();
            const int count = static_cast<int>(coder.order());
            float yl, yr;
            // The order of steps is smoothing, jump, audio tick, and the single-channel calls
            // below keep it. Swapping the first two on one side would let the smoothing act on
            // coefficients that the other side had not yet received.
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

TEST(StereoPair, FirPairJumpMatchesTwoSingleJumps)
{
    // Both lattices jump to one set, as the linked whiteners do, with a smoothing step pending
    // or not; coefficients inside and beyond the unit bound, tiny ones and NaN (so that each
    // lattice keeps its own earlier targets), now and then fewer than the order; orders around
    // the eight- and four-entry steps, on the AVX2 code (where there is one) and the baseline.
    for (bool wide : {true, false}) {
        for (long order : {2L, 7L, 13L, 16L, 40L}) {
            auto l = quietlyMade<FirProbe>(order), r = quietlyMade<FirProbe>(order);
            auto l1 = quietlyMade<FirProbe>(order), r1 = quietlyMade<FirProbe>(order);
            for (FirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
                p->useWideInstructions(wide);
            Signal rng(static_cast<std::uint32_t>(order) * 5u + 1u);
            // The right lattices start from a set of their own. Without it left and right would
            // hold the same earlier targets, and an entry that wrongly took its neighbour's target
            // would go unnoticed.
            auto other = randomCoefficients(rng, static_cast<int>(order), 0.9f);
            r->setReflectionCoefficients(other.data(), static_cast<int>(order));
            r1->setReflectionCoefficients(other.data(), static_cast<int>(order));
            r->rez_ = r1->rez_ = 0.5f;
            std::vector<float> k(static_cast<std::size_t>(order));
            for (int n = 0; n < 1500; ++n) {
                // Half of every 300 samples scales the random values by 0.8 and the other half by
                // 1.3, so that entries beyond the unit bound come in the second half.
                const float reach = n % 300 < 150 ? 0.8f : 1.3f;
                for (std::size_t i = 0; i < k.size(); ++i) {
                    k[i] = reach * rng.uniform();
                    if ((n + static_cast<int>(i)) % 23 == 0) k[i] = 1e-10f;
                    // NaN is written last and so wins where both patterns hit: at n = 0, entry 0
                    // is first set to the tiny value and then to NaN. As n grows the two patterns
                    // wander through the entries at different speeds, so the special values meet
                    // different positions of the eight- and four-entry steps.
                    if ((n * 3 + static_cast<int>(i)) % 47 == 0) k[i] = std::nanf("");
                }
                // Every seventh sample passes one coefficient fewer than the order, for example 15
                // for order 16, so the last entry has to be left out of the jump.
                const int count = static_cast<int>(order) - (n % 7 == 0 ? 1 : 0);
                if (n % 10 == 5) {
                    // Other targets on the right, which the entries beyond the bound then keep.
                    other = randomCoefficients(rng, static_cast<int>(order), 0.9f);
                    r->setTargetReflectionCoefficients(other.data(), static_cast<int>(order));
                    r1->setTargetReflectionCoefficients(other.data(), static_cast<int>(order));
                }
                // Two samples in three have a smoothing step before the jump. Both pairs use the
                // stereo smoothing here, so the jump is the one operation in which they differ.
                if (n % 3 != 0) {
                    Fir::tickCoefficientsStereo(*l, *r, 0.3f, 0.9f);
                    Fir::tickCoefficientsStereo(*l1, *r1, 0.3f, 0.9f);
                }
                Fir::setReflectionCoefficientsStereo(*l, *r, k.data(), count);
                l1->setReflectionCoefficients(k.data(), count);
                r1->setReflectionCoefficients(k.data(), count);
                // No audio tick runs in this test, so the state is the only result there is, and
                // it is compared after every jump.
                ASSERT_EQ(l->stateBits(), l1->stateBits()) << "order " << order << " sample " << n;
                ASSERT_EQ(r->stateBits(), r1->stateBits()) << "order " << order << " sample " << n;
            }
        }
    }
}

// Both sides get their targets through the same single-channel setter, so the smoothing step and
// the audio tick are what is compared. New random targets every 250 samples keep the coefficients
// moving.
TEST(StereoPair, IirPairMatchesTwoSingleTicks)
{
    // The stereo calls against the single-channel
    // calls; the two lattices start out of phase (double buffers and offset signs differ).
    for (long order : {2L, 7L, 13L, 16L, 40L, 41L}) {
        {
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
                // The rez target climbs from 0.8 at n = 0 to just under 1.0 at the last sample, so
                // the loop is tested over a range of feedback and not at one setting.
                const float rezTarget = 0.9f - 0.1f * std::cos(0.001f * n);
                const float xl = 0.1f * src.left(n), xr = 0.1f * src.right(n);
                float yl, yr;
                Iir::tickCoefficientsStereo(*l, *r, warpTarget, rezTarget);
                Iir::tickStereo(*l, *r, xl, xr, warpTarget, yl, yr);
                l1->tickCoefficients(warpTarget, rezTarget);
                r1->tickCoefficients(warpTarget, rezTarget);
                // The single tick takes a third argument that the stereo call does not have; 0.0f
                // is the value at which the two are expected to agree. Both get the warp target
                // itself as the second argument, not the smoothed warp.
                ASSERT_EQ(bitsOf(yl), bitsOf(l1->tick(xl, warpTarget, 0.0f)))
                    << "order " << order << " sample " << n;
                ASSERT_EQ(bitsOf(yr), bitsOf(r1->tick(xr, warpTarget, 0.0f)))
                    << "order " << order << " sample " << n;
            }
            EXPECT_EQ(l->stateBits(), l1->stateBits()) << "order " << order;
            EXPECT_EQ(r->stateBits(), r1->stateBits()) << "order " << order;
        }
    }
}

// The pair uses the combined call, the reference the two setters followed by the stereo smoothing
// step. The audio ticks are stereo calls on both sides, so a mismatch points to the combined call.
TEST(StereoPair, IirTargetsSetInTheSmoothingStepMatchTheSetterThenTheStep)
{
    // Orders around the eight- and four-entry steps, on the AVX2 code (where there is one) and the
    // baseline code; coefficients inside and beyond the unit bound, tiny ones and NaN (targets
    // set, kept, made transparent), and now and then fewer coefficients than the order (the
    // separate steps then).
    for (bool wide : {true, false}) {
        for (long order : {2L, 7L, 13L, 16L, 40L}) {
            auto l = quietlyMade<IirProbe>(order), r = quietlyMade<IirProbe>(order);
            auto l1 = quietlyMade<IirProbe>(order), r1 = quietlyMade<IirProbe>(order);
            for (IirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
                p->useWideInstructions(wide);
            // The two lattices of a pair in different states: glide, rez, warp, offset sign.
            l->setInterpolationFactor(0.9f);
            l1->setInterpolationFactor(0.9f);
            r->setInterpolationFactor(0.97f);
            r1->setInterpolationFactor(0.97f);
            r->tick(0.2f);
            r1->tick(0.2f);
            r->warp_ = r1->warp_ = -0.4f;
            r->rez_ = r1->rez_ = 0.5f;
            Signal rng(static_cast<std::uint32_t>(order) * 17u);
            StereoSource src;
            std::vector<float> kl(static_cast<std::size_t>(order)), kr(kl.size());
            for (int n = 0; n < 1500; ++n) {
                const float reach = n % 300 < 150 ? 0.8f : 1.3f;
                for (std::size_t i = 0; i < kl.size(); ++i) {
                    kl[i] = reach * rng.uniform();
                    kr[i] = reach * rng.uniform();
                    // Tiny values go to the left set and NaN to the right one, so that one call
                    // has to treat the same entry differently in the two lattices. At n = 0, entry
                    // 0 is tiny on the left and NaN on the right.
                    if ((n + static_cast<int>(i)) % 29 == 0) kl[i] = 1e-10f;
                    if ((n * 7 + static_cast<int>(i)) % 61 == 0) kr[i] = std::nanf("");
                }
                const int count = static_cast<int>(order) - (n % 5 == 0 ? 1 : 0);
                const float warpTarget = 0.7f * std::sin(0.002f * n);
                const float rezTarget = 0.9f - 0.1f * std::cos(0.001f * n);
                Iir::setTargetsAndTickCoefficientsStereo(*l, *r, kl.data(), kr.data(), count, warpTarget,
                                                         rezTarget);
                l1->setTargetReflectionCoefficients(kl.data(), count);
                r1->setTargetReflectionCoefficients(kr.data(), count);
                Iir::tickCoefficientsStereo(*l1, *r1, warpTarget, rezTarget);
                const float xl = 0.1f * src.left(n), xr = 0.1f * src.right(n);
                float yl, yr, yl1, yr1;
                // Each side passes the smoothed warp of its own left lattice, and both channels
                // use it although the right warp started at -0.4. Should the combined call smooth
                // the warp differently, the outputs part here.
                Iir::tickStereo(*l, *r, xl, xr, l->warp(), yl, yr);
                Iir::tickStereo(*l1, *r1, xl, xr, l1->warp(), yl1, yr1);
                ASSERT_EQ(bitsOf(yl), bitsOf(yl1)) << "order " << order << " sample " << n;
                ASSERT_EQ(bitsOf(yr), bitsOf(yr1)) << "order " << order << " sample " << n;
                if (n % 100 == 0) {
                    ASSERT_EQ(l->stateBits(), l1->stateBits()) << "order " << order << " sample " << n;
                    ASSERT_EQ(r->stateBits(), r1->stateBits()) << "order " << order << " sample " << n;
                }
            }
        }
    }
}

// Orders 6 and 11 for both kinds of lattice. Each channel must follow its own single-channel
// reference, for the smoothing step as well as for the audio tick.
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
        Iir::tickCoefficientsStereo(*il, *ir, 0.4f, 0.9f);
        Iir::tickStereo(*il, *ir, xl, xr, 0.4f, yl, yr);
        il1->tickCoefficients(0.4f, 0.9f);
        ir1->tickCoefficients(0.4f, 0.9f);
        ASSERT_EQ(bitsOf(yl), bitsOf(il1->tick(xl, 0.4f, 0.0f)));
        ASSERT_EQ(bitsOf(yr), bitsOf(ir1->tick(xr, 0.4f, 0.0f)));
    }
    EXPECT_EQ(fl->stateBits(), fl1->stateBits());
    EXPECT_EQ(fr->stateBits(), fr1->stateBits());
    EXPECT_EQ(il->stateBits(), il1->stateBits());
    EXPECT_EQ(ir->stateBits(), ir1->stateBits());
}

TEST(StereoPair, IirPairInterruptedByOtherOperationsMatchesSingles)
{
    // The stereo steps leave the loop gain and the memory update for the next stereo tick; any
    // operation in between, on one lattice or both, must see and leave the state that the
    // single-channel calls give. Each interruption runs on the pair and on the singles alike.
    enum Op { kReset, kJump, kOrder, kRead, kSingleTick, kSmoothTwice, kCopy, kClear, kOtherLambda, kOps };
    for (long order : {3L, 16L, 40L}) {
        auto l = quietlyMade<IirProbe>(order), r = quietlyMade<IirProbe>(order);
        auto l1 = quietlyMade<IirProbe>(order), r1 = quietlyMade<IirProbe>(order);
        for (IirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
            p->setInterpolationFactor(0.995f);
        Signal rng(static_cast<std::uint32_t>(order) + 5u);
        StereoSource src;
        auto k = randomCoefficients(rng, static_cast<int>(order), 0.9f);
        for (int n = 0; n < 4000; ++n) {
            const int count = static_cast<int>(order);
            if (n % 300 == 0) k = randomCoefficients(rng, count, 0.9f);
            for (IirProbe* p : {l.get(), l1.get(), r.get(), r1.get()})
                p->setTargetReflectionCoefficientsWithLimit(k.data(), count, 0.99f);
            const float warpTarget = 0.6f * std::sin(0.003f * n);
            const float xl = 0.1f * src.left(n), xr = 0.1f * src.right(n);
            Iir::tickCoefficientsStereo(*l, *r, warpTarget, 0.95f);
            l1->tickCoefficients(warpTarget, 0.95f);
            r1->tickCoefficients(warpTarget, 0.95f);
            // The warp that the audio ticks will use. Some of the interruptions below change it,
            // and pair and singles must then both get the changed value.
            float lambda = l1->warp();
            if (n % 7 == 3) {
                // Every seventh sample, one interruption, the kinds in turn.
                switch ((n / 7) % kOps) {
                case kReset:
                    // Only the right lattice is reset, with the left one still holding its
                    // unfinished step. The two warps can then differ for a while, which the branch
                    // further down provides for.
                    r->reset();
                    r1->reset();
                    break;
                case kJump:
                    l->setReflectionCoefficients(k.data(), count);
                    l1->setReflectionCoefficients(k.data(), count);
                    break;
                case kOrder:
                    // A different order for a while: the pair takes the single road meanwhile.
                    l->applyOrder(order == 3 ? 4 : order - 1);
                    l1->applyOrder(order == 3 ? 4 : order - 1);
                    break;
                case kRead:
                    // The reads come between the smoothing step and the audio tick, just when the
                    // stereo step has left work undone. They must deliver the finished values, and
                    // reading must not disturb the ticks that follow.
                    ASSERT_EQ(bitsOf(l->loopGain()), bitsOf(l1->loopGain())) << "sample " << n;
                    ASSERT_EQ(bitsOf(r->memoryA()[1]), bitsOf(r1->memoryA()[1])) << "sample " << n;
                    ASSERT_EQ(bitsOf(r->memoryB()[order - 1]), bitsOf(r1->memoryB()[order - 1]))
                        << "sample " << n;
                    break;
                case kSingleTick:
                    // Only the right lattice makes this extra tick, so from here on it is one
                    // sample further than the left and the pair must cope with being out of phase.
                    ASSERT_EQ(bitsOf(r->tick(xr, lambda, 0.0f)), bitsOf(r1->tick(xr, lambda, 0.0f)));
                    break;
                case kSmoothTwice:
                    // A second smoothing step with no audio tick between, so what the first one
                    // left for later must neither be lost nor be done twice. The warp has moved
                    // again, hence the new lambda.
                    Iir::tickCoefficientsStereo(*l, *r, -warpTarget, 0.9f);
                    l1->tickCoefficients(-warpTarget, 0.9f);
                    r1->tickCoefficients(-warpTarget, 0.9f);
                    lambda = l1->warp();
                    break;
                case kCopy: {
                    // The left lattice is replaced by a copy of itself, taken while its step is
                    // unfinished. The copy must carry the pending work along; the reference l1
                    // stays as it is, since copying should change nothing.
                    auto copy = std::make_unique<IirProbe>(*l);
                    l = std::move(copy);
                    break;
                }
                case kClear:
                    r->clearReflectionCoefficients();
                    r1->clearReflectionCoefficients();
                    break;
                case kOtherLambda:
                    // The tick gets another warp than the smoothing step saw, for example 0.3
                    // instead of 0.4. A loop gain prepared for the smoothed warp would be wrong
                    // here.
                    lambda = 0.5f * lambda + 0.1f;
                    break;
                }
            }
            // Runs two samples after an interruption, before that sample's audio tick, and only
            // does something when the left order was changed.
            if (n % 7 == 5 && l->order() != order) {
                l->applyOrder(order);
                l1->applyOrder(order);
            }
            float yl, yr;
            // The stereo tick takes one lambda for both channels, so with equal orders it is used
            // only while the warps agree. With unequal orders it is called in any case, to cover
            // the single road as well.
            if (l1->warp() == r1->warp() || l->order() != r->order()) {
                Iir::tickStereo(*l, *r, xl, xr, lambda, yl, yr);
            } else {
                // As the engine does while one lattice's warp differs after a reset.
                yl = l->tick(xl, l1->warp(), 0.0f);
                yr = r->tick(xr, r1->warp(), 0.0f);
                lambda = l1->warp();
            }
            ASSERT_EQ(bitsOf(yl), bitsOf(l1->tick(xl, lambda, 0.0f))) << "order " << order << " sample " << n;
            // Picks the right channel's lambda by the same condition as the branch above. The two
            // must be changed together, or the reference would tick with another warp than the
            // pair.
            const float lambdaR = l1->warp() == r1->warp() || l->order() != r->order() ? lambda : r1->warp();
            ASSERT_EQ(bitsOf(yr), bitsOf(r1->tick(xr, lambdaR, 0.0f)))
                << "order " << order << " sample " << n;
            // As 97 shares no factor with the 63-sample round, the state checks land at changing
            // distances from the interruptions and after different kinds.
            if (n % 97 == 0) {
                ASSERT_EQ(l->stateBits(), l1->stateBits()) << "order " << order << " sample " << n;
                ASSERT_EQ(r->stateBits(), r1->stateBits()) << "order " << order << " sample " << n;
            }
        }
        EXPECT_EQ(l->stateBits(), l1->stateBits()) << "order " << order;
        EXPECT_EQ(r->stateBits(), r1->stateBits()) << "order " << order;
    }
}

TEST(StereoPair, FirPairWithItsStepPendingMatchesSingles)
{
    // The stereo smoothing leaves the coefficient step for later; whatever comes next (a jump
    // over some or all entries, new targets, a read, a new interpolation factor, a single tick,
    // a reset) must see what the single-channel calls give.
    for (long order : {5L, 16L, 40L}) {
        auto l = quietlyMade<FirProbe>(order), r = quietlyMade<FirProbe>(order);
        auto l1 = quietlyMade<FirProbe>(order), r1 = quietlyMade<FirProbe>(order);
        Signal rng(static_cast<std::uint32_t>(order) + 9u);
        StereoSource src;
        const int count = static_cast<int>(order);
        auto k = randomCoefficients(rng, count, 0.9f);
        for (FirProbe* p : {l.get(), r.get(), l1.get(), r1.get()}) {
            p->setInterpolationFactor(0.99f);
            p->setTargetReflectionCoefficients(k.data(), count);
        }
        for (int n = 0; n < 3000; ++n) {
            const float warpTarget = 0.5f * std::sin(0.004f * n);
            const float xl = src.left(n), xr = src.right(n);
            Fir::tickCoefficientsStereo(*l, *r, warpTarget, 0.97f);
            l1->tickCoefficients(warpTarget, 0.97f);
            r1->tickCoefficients(warpTarget, 0.97f);
            // A new set is drawn at every sample, whichever case follows, so the random sequence
            // does not depend on what the cases do with it.
            k = randomCoefficients(rng, count, 0.9f);
            switch (n % 6) {
            case 0: // every entry overwritten
                for (FirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
                    p->setReflectionCoefficients(k.data(), count);
                break;
            case 1: // some entries overwritten
                // Leaves out the last one or two entries in turn: of 16, sample 1 writes 14 and
                // sample 7 writes 15. The entries left out still need their pending step, while
                // the others are overwritten.
                for (FirProbe* p : {l.get(), r.get(), l1.get(), r1.get()})
                    p->setReflectionCoefficients(k.data(), count - 1 - (n % 12 == 1 ? 1 : 0));
                break;
            case 2:
                // The left lattice gets new targets while a step towards the old ones is pending;
                // that step must still use the old targets. The right lattice is read at its last
                // entry, which must already show the step.
                for (FirProbe* p : {l.get(), l1.get()})
                    p->setTargetReflectionCoefficients(k.data(), count);
                ASSERT_EQ(bitsOf(r->currentCoefficients()[count - 1]),
                          bitsOf(r1->currentCoefficients()[count - 1]));
                break;
            case 3:
                // The factor alternates between 0.9 and 0.99. The pending step was asked for
                // before the change, so it must still run with the earlier factor, as the
                // single-channel call has already done.
                l->setInterpolationFactor(n % 12 == 3 ? 0.9f : 0.99f);
                l1->setInterpolationFactor(n % 12 == 3 ? 0.9f : 0.99f);
                for (FirProbe* p : {r.get(), r1.get()})
                    p->setTargetReflectionCoefficients(k.data(), count, 0.25f);
                break;
            case 4:
                // A single tick uses the coefficients at once, so the pending step has to be
                // finished first. It also moves the right lattice one sample ahead of the left.
                ASSERT_EQ(bitsOf(r->tick(xr)), bitsOf(r1->tick(xr)));
                break;
            case 5:
                // The reset comes at samples 5, 305, 605 and so on. The other samples of this case
                // put nothing between smoothing and stereo tick, which leaves the plain sequence
                // to be tested.
                if (n % 300 == 5) {
                    l->reset();
                    l1->reset();
                }
                break;
            }
            float yl, yr;
            Fir::tickStereo(*l, *r, xl, xr, yl, yr);
            ASSERT_EQ(bitsOf(yl), bitsOf(l1->tick(xl))) << "order " << order << " sample " << n;
            ASSERT_EQ(bitsOf(yr), bitsOf(r1->tick(xr))) << "order " << order << " sample " << n;
        }
        EXPECT_EQ(l->stateBits(), l1->stateBits()) << "order " << order;
        EXPECT_EQ(r->stateBits(), r1->stateBits()) << "order " << order;
    }
}
