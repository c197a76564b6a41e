// Findings of the engine's text interface, driven directly (the host reaches it only through the
// plug-in's chunks and parameter indexes).
#include "engine/sideinfo/LineBins.h"
#include "engine/sideinfo/LineOscillator.h"
#include "framework/IKorUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

// parameterUnit enters an unlisted name into the name index (as position 0). Such a name must
// still be ignored by setParameter whatever its text; it threw the lexical conversion's error
// for a text that is not a number, as only a table name should.
TEST(EngineHardening, NameEnteredByParameterUnitIsStillUnlisted)
{
    std::unique_ptr<kor::IKorProcessingUnit<float>> engine(kor::createTessaloquin<float>());
    engine->setProgramIndex(0);
    EXPECT_EQ(engine->parameterUnit("no such name"), "");
    const std::string before = engine->program();
    EXPECT_NO_THROW(engine->setParameter("no such name", "not a number", true));
    EXPECT_NO_THROW(engine->setParameter("no such name", "0.5", false));
    EXPECT_EQ(engine->program(), before);
}

// The silent-line guard of the line oscillators fires where 2 cos(omega) rounds to exactly 2 in
// single precision: below 2^-12 = 2.44e-4 rad per sample (1.7 Hz at 44.1 kHz). Just below, the
// line is silent; just above, it is a bounded sine (at the frequency its rounded coefficient
// names, about 3.45e-4).
TEST(EngineHardening, SilentLineGuardFiresBelowTwoToTheMinusTwelve)
{
    const float limit = std::ldexp(1.0f, -12);
    for (const float omega : {std::nextafter(limit, 0.f) * 0.999f, limit * 1.01f, limit * 1.5f}) {
        tessa::lines::LineOscillator o;
        o.tune(omega);
        double peak = 0.0;
        for (int n = 0; n < 60000; ++n)
            peak = std::max(peak, static_cast<double>(std::fabs(o.step())));
        if (omega < limit) {
            EXPECT_EQ(o.coeff, 2.0f) << omega;
            EXPECT_EQ(peak, 0.0) << omega;
        } else {
            EXPECT_LT(o.coeff, 2.0f) << omega;
            EXPECT_GT(peak, 0.1) << omega;
            EXPECT_LE(peak, 1.0) << omega;
        }
    }
    // 1.6 Hz is below the guard, 1.8 Hz above it.
    EXPECT_LT(tessa::lines::lineBaseStep(1.6f, 44100.0), limit);
    EXPECT_GT(tessa::lines::lineBaseStep(1.8f, 44100.0), limit);
}

// The "decode fd" reading scales a line's amplitude back to its coefficient by order / sqrt(N/2)
// in double, rounded once: the decoded value is the correctly rounded product of the root of the
// power and the exact scale (the truth here in long double). With the scale rounded to float
// first, about a third of the values came out one ulp off.
TEST(EngineHardening, LineScaleIsAppliedInDouble)
{
    constexpr long kFrame = 1024;
    std::vector<float> power(kFrame / 2 + 1, 0.f);
    long bins[40], binsNeg[40];
    bool readable[40], readableNeg[40];
    for (long j = 0; j < 40; ++j) {
        bins[j] = 2 * j + 3;
        binsNeg[j] = 2 * j + 4;
        readable[j] = readableNeg[j] = true;
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> magnitude(0.9f, 1.0f);
    long checked = 0, off = 0;
    for (long order = 2; order <= 40; ++order)
        for (int trial = 0; trial < 50; ++trial) {
            float decoded[40];
            for (long j = 0; j < order; ++j) {
                const float a = magnitude(random) / static_cast<float>(order);
                power[static_cast<std::size_t>(bins[j])] = a * a * 512.f;
                power[static_cast<std::size_t>(binsNeg[j])] = 0.f;
            }
            tessa::lines::decodeLines(power.data(), bins, binsNeg, readable, readableNeg, order, 0, kFrame,
                                      decoded);
            for (long j = 0; j < order; ++j) {
                const long double root = std::sqrt(power[static_cast<std::size_t>(bins[j])]);
                const long double truth = root * static_cast<long double>(order) / std::sqrt(512.0L);
                const float expected = static_cast<float>(truth);
                ++checked;
                if (decoded[j] != expected) ++off;
                EXPECT_LE(std::fabs(decoded[j] - expected), std::nextafter(expected, 2.f) - expected);
            }
        }
    // Double rounding (long double to float versus double to float) may differ at a rare tie.
    EXPECT_LE(off, checked / 1000) << off << " of " << checked;
}
