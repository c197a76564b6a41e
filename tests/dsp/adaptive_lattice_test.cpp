// The adaptive lattice analyser: exact arithmetic against the plainly written algorithm, the
// numbers its operations pin down, and what it is for (whitening by adaptation).
#include "lattice_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lattice_test;

namespace {

/** True when v is one of the 2048 start levels ((m / 2048 - 0.5) * 1e-7, m = 0..2047). */
bool isStartLevel(float v)
{
    const double m = std::round((static_cast<double>(v) / 1e-7 + 0.5) * 2048.0);
    if (m < 0 || m > 2047) return false;
    return v == static_cast<float>((m / 2048.0 - 0.5) * 1e-7);
}

void expectFreshStart(const AnalyserProbe& a)
{
    for (int i = 0; i <= a.order(); ++i) {
        EXPECT_TRUE(isStartLevel(a.K_[i])) << "K[" << i << "] = " << a.K_[i];
        EXPECT_EQ(a.F_[i], 0.0f);
        EXPECT_EQ(a.P_[i], 0.0f);
    }
}

/** Runs the analyser on a signal for a while so that every part of its state is non-trivial. */
void adapt(Analyser& a, int samples, float warp, std::uint32_t seed)
{
    Signal rng(seed);
    for (int n = 0; n < samples; ++n) {
        a.tickWarp(warp);
        a.tick(0.5f * std::sin(0.05f * n) + 0.1f * rng.uniform());
    }
}

} // namespace

TEST(AdaptiveLattice, Construction)
{
    AnalyserProbe a;
    EXPECT_EQ(a.order(), 1);
    EXPECT_EQ(a.sampleRate(), 44100.0f);
    EXPECT_EQ(a.lastOut(), 0.0f);
    // The denormal offset is the float just under 2^-32 that 2.3283e-10 rounds to.
    EXPECT_EQ(bitsOf(a.denormalOffset_), 0x2F7FFFD2u);
    EXPECT_EQ(a.maxWarpStep(), 1.0f / 44100.0f);
    EXPECT_EQ(a.currentWarp(), -0.7f);
    for (int j = 0; j < Analyser::kEntries; ++j) {
        EXPECT_EQ(a.state_[j], 0.0f);
        EXPECT_EQ(a.B_[j], 0.0f);
    }
    expectFreshStart(a);
    // 0.1 s at 44100 Hz: p = 0.99984282, mu = (1 - p) * 0.05.
    EXPECT_NEAR(a.stepSize(), 7.8589e-6, 5e-11);
    // The power constant 1 - 0.95 in single precision.
    EXPECT_EQ(1.0f - 0.95f, 0.050000012f);
}

struct StepSizeCase {
    float seconds;
    float rate;
    float expected;
};

TEST(AdaptiveLattice, StepSizeFromHalfLife)
{
    // Expected values: the product in single precision, power and (1 - p) * 0.05 in double,
    // each result rounded to float.
    auto mu = [](float seconds, float rate) {
        const float p = static_cast<float>(std::pow(0.5, 1.0 / static_cast<double>(seconds * rate)));
        return static_cast<float>((1.0 - static_cast<double>(p)) * 0.05);
    };
    const StepSizeCase cases[] = {
        {0.1f, 44100.0f, mu(0.1f, 44100.0f)},
        {1.0f, 44100.0f, mu(1.0f, 44100.0f)},
        {1e-6f, 44100.0f, mu(1e-6f, 44100.0f)},
        {0.1f, 48000.0f, mu(0.1f, 48000.0f)},
        {0.0f, 44100.0f, 0.05f},
        {-2.0f, 44100.0f, 0.05f},
    };
    for (const auto& c : cases) {
        Analyser a;
        a.setSampleRate(c.rate);
        a.setInterpolationRate(c.seconds);
        EXPECT_EQ(a.stepSize(), c.expected) << c.seconds << " s at " << c.rate << " Hz";
    }

    // Changing the rate afterwards changes the slew limit only.
    Analyser a;
    const float before = a.stepSize();
    a.setSampleRate(48000.0f);
    EXPECT_EQ(a.stepSize(), before);
    EXPECT_EQ(a.maxWarpStep(), 1.0f / 48000.0f);
}

TEST(AdaptiveLattice, SetOrderClamps)
{
    const long cases[][2] = {{1, 2}, {0, 2}, {-7, 2}, {2, 2}, {17, 17}, {40, 40}, {41, 40}, {100, 40}};
    for (const auto& c : cases) {
        Analyser a;
        a.setOrder(c[0]);
        EXPECT_EQ(a.order(), c[1]) << "setOrder(" << c[0] << ")";
    }
}

TEST(AdaptiveLattice, RestartClearsAdaptationAndKeepsAllpassMemory)
{
    enum class Restart { Reset, NewOrder, SameOrder };
    for (Restart how : {Restart::Reset, Restart::NewOrder, Restart::SameOrder}) {
        AnalyserProbe a;
        a.setOrder(12);
        adapt(a, 3000, 0.4f, 7);
        const AnalyserProbe before = a;
        switch (how) {
        case Restart::Reset:
            a.reset();
            break;
        case Restart::NewOrder:
            a.setOrder(20);
            break;
        case Restart::SameOrder:
            a.setOrder(12);
            break;
        }
        if (how == Restart::SameOrder) {
            EXPECT_EQ(a.stateBits(), before.stateBits()) << "the same order changes nothing";
            continue;
        }
        expectFreshStart(a);
        for (int j = 0; j < Analyser::kEntries; ++j) {
            EXPECT_EQ(bitsOf(a.state_[j]), bitsOf(before.state_[j]));
            EXPECT_EQ(bitsOf(a.B_[j]), bitsOf(before.B_[j])) << "the allpasses' inputs";
        }
        EXPECT_EQ(a.currentWarp(), before.currentWarp());
        EXPECT_EQ(bitsOf(a.denormalOffset_), bitsOf(before.denormalOffset_));
        EXPECT_EQ(a.stepSize(), before.stepSize());
    }
}

TEST(AdaptiveLattice, TickMatchesPlainAlgorithmBitForBit)
{
    // Orders, warps, speeds and inputs that exercise every branch: the coefficient limit
    // (constant and huge inputs at the fastest step), slewing and snapping warps, order changes.
    struct Case {
        long order;
        float seconds;
        float inputScale;
        bool constantInput;
    };
    const Case cases[] = {{2, 0.01f, 1.0f, false},  {3, 0.0f, 1.0f, true},   {16, 0.001f, 1.0f, false},
                          {40, 0.1f, 1.0f, false},  {40, 0.0f, 1e6f, false}, {7, 0.0f, 1e20f, false},
                          {33, 0.0f, 1e-20f, false}};
    for (const auto& c : cases) {
        AnalyserProbe a;
        a.setOrder(c.order);
        a.setInterpolationRate(c.seconds);
        ReferenceAnalyser r = ReferenceAnalyser::of(a);
        Signal rng(static_cast<std::uint32_t>(c.order * 31 + 5));
        for (int n = 0; n < 3000; ++n) {
            const float target = n < 1500 ? 0.6f * std::sin(0.002f * n) : -0.3f;
            const float x = c.constantInput
                                ? c.inputScale
                                : c.inputScale * (0.7f * std::sin(0.03f * n) + 0.3f * rng.uniform());
            a.tickWarp(target);
            r.tickWarp(target);
            const float e = a.tick(x);
            const float er = r.tick(x);
            ASSERT_PRED2(sameBits, e, er) << "order " << c.order << " sample " << n;
            ASSERT_TRUE(sameAnalyserState(a, r)) << "order " << c.order << " sample " << n;
            ASSERT_EQ(bitsOf(e), bitsOf(a.lastOut()));
            ASSERT_PRED2(sameBits, e, a.F_[a.order()]) << "the result is the last forward error";
        }
    }
}

TEST(AdaptiveLattice, UpdateBeyondLimitIsDiscarded)
{
    // One stage-0 update with the allpass a pure delay holding 1 (c = 0), input 1, K[0] = -0.9
    // at the fastest step (mu = 0.05): f1 = b1 = 1 - 0.9 = 0.1, k' = -0.9 - (0.1 / (1.0001 P0')) 0.2
    // with P0' = 0.99 P[0] + 0.02 + dn set through P[0]. P[0] is chosen so that k' lands at
    // -0.9995 (discarded), -0.9985 (kept) or exactly on -0.999 (kept: the bound itself is
    // allowed).
    auto updated = [](float p0, float dn) {
        const float pAfter = p0 * 0.99f + (1.0f + 1.0f) * (1.0f - 0.99f) + dn;
        const float f1 = 1.0f + -0.9f * 1.0f;
        const float b1 = 1.0f + -0.9f * 1.0f;
        return -0.9f - ((0.05f + 0.05f) / (pAfter + 1e-4f * pAfter)) * (1.0f * f1 + b1 * 1.0f);
    };
    for (const double wanted : {-0.9995, -0.9985, -0.999}) {
        for (const long order : {2L, 12L}) {
            AnalyserProbe a;
            a.setOrder(order);
            a.setInterpolationRate(0.0f);
            a.K_[0] = -0.9f;
            a.currentWarp_ = 0.0f;
            a.B_[0] = 1.0f;
            float p0 = static_cast<float>((0.02 / (-0.9 - wanted) / 1.0001 - 0.02) / 0.99);
            // Walk P[0] one float at a time onto the wanted value.
            const float goal = static_cast<float>(wanted);
            while (updated(p0, a.denormalOffset_) > goal)
                p0 = std::nextafter(p0, 0.0f);
            while (updated(p0, a.denormalOffset_) < goal)
                p0 = std::nextafter(p0, 1.0f);
            a.P_[0] = p0;
            const float kNew = updated(p0, a.denormalOffset_);
            ASSERT_NEAR(kNew, wanted, 2e-6);
            ReferenceAnalyser r = ReferenceAnalyser::of(a);
            a.tick(1.0f);
            r.tick(1.0f);
            if (kNew < -0.999f) {
                EXPECT_EQ(a.K_[0], -0.9f) << "|k'| = " << -kNew << " exceeds 0.999: keep the old value";
            } else {
                EXPECT_EQ(a.K_[0], kNew);
            }
            EXPECT_TRUE(sameAnalyserState(a, r));
        }
    }
}

TEST(AdaptiveLattice, ConstantInputDrivesFirstCoefficientTowardsLimit)
{
    Analyser a;
    a.setOrder(4);
    a.setInterpolationRate(0.0001f);
    float largest = 0;
    for (int n = 0; n < 100000; ++n) {
        a.tickWarp(0.0f);
        a.tick(1.0f);
        largest = std::max(largest, std::fabs(a.getReflectionCoefficients()[0]));
    }
    EXPECT_GT(std::fabs(a.getReflectionCoefficients()[0]), 0.998f);
    EXPECT_LE(largest, 0.999f);
}

TEST(AdaptiveLattice, CoefficientsNeverLeaveLimitWhateverTheInput)
{
    struct Input {
        const char* name;
        float (*sample)(int n, Signal& rng);
    };
    const Input inputs[] = {
        {"zero", [](int, Signal&) { return 0.0f; }},
        {"constant", [](int, Signal&) { return 1e6f; }},
        {"alternating", [](int n, Signal&) { return (n & 1) ? 1.0f : -1.0f; }},
        {"impulses", [](int n, Signal&) { return n % 97 == 0 ? 1e4f : 0.0f; }},
        {"huge noise", [](int, Signal& rng) { return 1e15f * rng.uniform(); }},
        {"overflowing", [](int, Signal& rng) { return 3e38f * rng.uniform(); }},
        {"tiny noise", [](int, Signal& rng) { return 1e-30f * rng.uniform(); }},
        {"loud sine", [](int n, Signal&) { return 1e3f * std::sin(0.3f * n); }},
    };
    for (const auto& in : inputs) {
        for (float warp : {-0.9f, 0.0f, 0.7f}) {
            Analyser a;
            a.setOrder(40);
            a.setInterpolationRate(0.0f);
            Signal rng(3);
            for (int n = 0; n < 2500; ++n) {
                a.tickWarp(warp);
                a.tick(in.sample(n, rng));
                const float* k = a.getReflectionCoefficients();
                for (int i = 0; i < 40; ++i)
                    ASSERT_LE(std::fabs(k[i]), 0.999f)
                        << in.name << " warp " << warp << " K[" << i << "] at sample " << n;
            }
        }
    }
}

namespace {

struct PredictionCase {
    const char* name;
    double minimumGainDb;
};

double signalSample(int which, int n, Signal& rng, double (&ar)[2])
{
    switch (which) {
    case 0:
        return 0.5 * std::sin(0.05 * n);
    case 1:
        return 0.4 * std::sin(0.031 * n) + 0.3 * std::sin(0.2 * n + 1.0);
    default: {
        // A narrow-band all-pole process: poles at radius 0.99, angle 0.1 rad.
        const double a1 = 2 * 0.99 * std::cos(0.1), a2 = -0.99 * 0.99;
        const double x = a1 * ar[0] + a2 * ar[1] + 0.01 * rng.normal();
        ar[1] = ar[0];
        ar[0] = x;
        return x;
    }
    }
}

} // namespace

TEST(AdaptiveLattice, AdaptsToWhitenPredictableSignals)
{
    // The stages see the backward error through z^-1 D(z) (two samples back at warp 0), so
    // prediction reaches across one sample; deterministic signals are still predicted almost
    // perfectly and the narrow-band process well. The floors sit well below what the lattice
    // reaches here (at least 110, 70 and 21 dB) so that they hold for any start values.
    const PredictionCase cases[] = {{"sine", 40.0}, {"two tones", 30.0}, {"all-pole process", 12.0}};
    for (int which = 0; which < 3; ++which) {
        for (float warp : {0.0f, 0.5f}) {
            Analyser a;
            a.setOrder(10);
            a.setInterpolationRate(0.003f);
            Signal rng(11);
            double ar[2] = {0, 0};
            double in = 0, out = 0;
            for (int n = 0; n < 50000; ++n) {
                const double x = signalSample(which, n, rng, ar);
                a.tickWarp(warp);
                const double e = a.tick(static_cast<float>(x));
                if (n >= 40000) {
                    in += x * x;
                    out += e * e;
                }
            }
            const double gainDb = 10.0 * std::log10(in / out);
            EXPECT_GT(gainDb, cases[which].minimumGainDb) << cases[which].name << ", warp " << warp;
        }
    }
}

TEST(AdaptiveLattice, WhiteNoiseLeavesCoefficientsNearZero)
{
    // Unwarped: nothing to predict. (A warped stage sees D(z) x, which holds -c x(n) itself, so
    // its coefficient moves away from 0 even on white noise; the matched synthesis undoes it.)
    for (float warp : {0.0f}) {
        Analyser a;
        a.setOrder(10);
        a.setInterpolationRate(0.01f);
        Signal rng(5);
        double in = 0, out = 0;
        for (int n = 0; n < 60000; ++n) {
            const double x = rng.normal();
            a.tickWarp(warp);
            const double e = a.tick(static_cast<float>(x));
            if (n >= 40000) {
                in += x * x;
                out += e * e;
            }
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_LT(std::fabs(a.getReflectionCoefficients()[i]), 0.1f) << "K[" << i << "], warp " << warp;
        // Nothing to predict: the residual keeps the input's power (within 0.5 dB).
        EXPECT_NEAR(10.0 * std::log10(in / out), 0.0, 0.5);
    }
}

TEST(AdaptiveLattice, WarpSlewsAtMostOneStepPerSample)
{
    // From -0.7 towards 0.3 and back: while the exponential step exceeds 1/44100, every call
    // moves by exactly 1/44100.
    AnalyserProbe a;
    a.setOrder(8);
    const float step = 1.0f / 44100.0f;
    for (float target : {0.3f, -0.7f}) {
        int limited = 0;
        for (int n = 0; n < 200000 && a.currentWarp() != target; ++n) {
            const float w0 = a.currentWarp();
            a.tickWarp(target);
            const float w = a.currentWarp();
            if (std::fabs((w0 - target) * 0.0005f) > step * 1.001f) {
                ASSERT_EQ(w, target > w0 ? w0 + step : w0 - step) << "sample " << n;
                ++limited;
            }
            if (w != target) { // the final snap may jump the rest, up to 2e-4
                ASSERT_LE(std::fabs(w - w0), step * 1.001f);
            }
        }
        EXPECT_EQ(a.currentWarp(), target) << "lands exactly on the target";
        EXPECT_GT(limited, 40000) << "about 0.95 of the swing is slew-limited";
    }
}

TEST(AdaptiveLattice, WarpSnapsAndClamps)
{
    struct Case {
        float target;
        int calls;
        float rate;
        float expected; // NaN: the plain exponential step
    };
    const float exponential = std::nanf("");
    const Case cases[] = {
        {-0.7f + 1e-4f, 1, 44100.0f, -0.7f + 1e-4f}, // remaining step 5e-8 < 1e-7: snaps
        {-0.7f + 1e-3f, 1, 44100.0f, exponential},   // step 5e-7: glides
        {2.0f, 5000, 100.0f, 0.99f},                 // beyond the range: settles at the bound
        {-5.0f, 5000, 100.0f, -0.99f},
    };
    for (const auto& c : cases) {
        Analyser a;
        a.setSampleRate(c.rate);
        for (int n = 0; n < c.calls; ++n)
            a.tickWarp(c.target);
        if (std::isnan(c.expected))
            EXPECT_EQ(a.currentWarp(), (-0.7f - c.target) * 0.9995f + c.target);
        else
            EXPECT_EQ(a.currentWarp(), c.expected) << "target " << c.target;
    }
}

// The analyser against independent truth: on an AR(2) process of known innovation it whitens to
// within a little of the best any predictor can do, and its residual is exactly what the warped
// FIR whitener gives with the coefficients and warp it predicted with, so that the warped
// all-pole synthesis with those coefficients gives the input back.
TEST(AdaptiveLattice, WhitensAsTheMatchedLatticesAndTheSynthesisUndoesIt)
{
    struct Case {
        long order;
        float warp;
    };
    for (const Case c : {Case{2, 0.0f}, Case{16, 0.0f}, Case{16, 0.5f}, Case{40, -0.4f}, Case{40, 0.7f}}) {
        Analyser an;
        an.setOrder(c.order);
        an.setInterpolationRate(0.002f);
        Fir fir;
        fir.applyOrder(c.order);
        Iir iir;
        iir.applyOrder(c.order);
        iir.setInterpolationFactor(0.0f);
        Signal rng(11);
        // Poles at radius 0.98, 1 kHz at 44.1 kHz: var(x) / var(u) is the best prediction gain.
        const double r = 0.98, th = 2.0 * M_PI * 1000.0 / 44100.0;
        const double a1 = 2.0 * r * std::cos(th), a2 = -r * r;
        const double bestGainDb =
            10.0 * std::log10((1.0 + r * r) / ((1.0 - r * r) * ((1.0 + r * r) * (1.0 + r * r) - a1 * a1)));
        double x1 = 0, x2 = 0, sx = 0, se = 0, sd = 0, sfir = 0;
        for (int n = 0; n < 120000; ++n) {
            const double u = 0.01 * rng.normal();
            const double xd = a1 * x1 + a2 * x2 + u;
            x2 = x1;
            x1 = xd;
            const float x = static_cast<float>(xd);
            an.tickWarp(c.warp);
            const float e = an.tick(x);
            const float w = an.currentWarp();
            fir.setWarp(w);
            fir.setReflectionCoefficients(an.usedCoefficients(), static_cast<int>(c.order));
            const float ef = fir.tick(x);
            iir.setTargetReflectionCoefficients(an.usedCoefficients(), static_cast<int>(c.order));
            iir.setWarp(w);
            iir.tickCoefficients(w, 1.0f);
            const float y = iir.tick(e, w, 0.0f);
            if (n >= 80000) {
                sx += double(x) * x;
                se += double(e) * e;
                sfir += (double(ef) - e) * (double(ef) - e);
                sd += (double(y) - x) * (double(y) - x);
            }
        }
        const std::string what = "order " + std::to_string(c.order) + " warp " + std::to_string(c.warp);
        if (c.warp == 0.0f) {
            const double gainDb = 10.0 * std::log10(sx / se);
            EXPECT_GT(gainDb, bestGainDb - 1.5) << what << " (best " << bestGainDb << " dB)";
            EXPECT_LT(gainDb, bestGainDb + 0.5) << what;
        } else {
            EXPECT_GT(10.0 * std::log10(sx / se), 10.0) << what;
        }
        EXPECT_GT(10.0 * std::log10(se / (sfir + 1e-300)), 100.0)
            << what << ": residual is the FIR whitener's";
        EXPECT_GT(10.0 * std::log10(sx / sd), 60.0) << what << ": synthesis gives the input back";
    }
}
