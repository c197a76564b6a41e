// Frequency-domain side information: line oscillators, their tuning, the detector, the bin tables
// and the decoding of detected power back into coefficients.
#include "engine/sideinfo/FreqDetector.h"
#include "engine/sideinfo/LineBins.h"
#include "engine/sideinfo/LineOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

using tessa::lines::LineOscillator;

namespace {

constexpr long kN = tessa::lines::kDetectorFrameSize;
constexpr double kPi = 3.14159265358979323846;

/** Both banks and tables of one instance, set up as the "cfd freq"/"cfd dev" setters do. */
struct LineSetup {
    LineSetup(float f0, double sampleRate, float dev)
    {
        tessa::lines::tunePositive(pos, f0, sampleRate);
        tessa::lines::tuneNegative(neg, f0, sampleRate, dev);
        tessa::lines::computeLineBins(f0, sampleRate, kN, bin, readable);
        tessa::lines::computeLineBinsNeg(f0, sampleRate, dev, kN, binNeg, readableNeg);
    }

    /** One side-channel sample as the coder sums it: (1 / order) * sum a_j * s_j, the line chosen
     *  by the sign of a_j; only the oscillators used advance, one step each. */
    float next(const std::vector<float>& a)
    {
        const long order = static_cast<long>(a.size());
        const float invOrder = 1.0f / static_cast<float>(order);
        float side = 0.0f;
        for (long j = 0; j < order; ++j) {
            LineOscillator& osc = a[static_cast<std::size_t>(j)] >= 0.0f ? pos[j] : neg[j];
            side += a[static_cast<std::size_t>(j)] * osc.step();
        }
        return side * invOrder;
    }

    void decode(const float* power, long order, long rotate, float* out) const
    {
        tessa::lines::decodeLines(power, bin, binNeg, readable, readableNeg, order, rotate, kN, out);
    }

    LineOscillator pos[40];
    LineOscillator neg[40];
    long bin[40] = {};
    long binNeg[40] = {};
    bool readable[40] = {};
    bool readableNeg[40] = {};
};

/** Sends a through a fresh detector for the given number of frames; returns the decoded values of
 *  the last frame. */
std::vector<float> sendAndDecode(LineSetup& lines, const std::vector<float>& a, int frames)
{
    kor::FreqDetector detector(kN);
    std::vector<float> decoded(a.size(), 99.0f);
    for (int f = 0; f < frames; ++f) {
        for (long t = 0; t < kN; ++t) {
            const bool done = detector.tick(lines.next(a));
            EXPECT_EQ(done, t == kN - 1);
        }
        lines.decode(detector.power(), static_cast<long>(a.size()), 0, decoded.data());
    }
    return decoded;
}

std::vector<float> coefficientSet(long order, float scale, float phase)
{
    std::vector<float> a(static_cast<std::size_t>(order));
    for (long j = 0; j < order; ++j)
        a[static_cast<std::size_t>(j)] = scale * std::sin(phase + 2.1f * static_cast<float>(j));
    return a;
}

} // namespace

TEST(LineOscillator, StartsSilentAndSoundsTheTunedSine)
{
    LineOscillator idle;
    EXPECT_EQ(idle.out, 0.0f);
    EXPECT_TRUE(std::signbit(idle.y1) && idle.y1 == 0.0f);
    EXPECT_TRUE(std::signbit(idle.y2) && idle.y2 == 0.0f);
    EXPECT_EQ(idle.coeff, 2.0f);
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(idle.step(), 0.0f);

    for (float omega : {0.01f, 0.05f, 0.3f, 1.5f, 3.0f}) {
        LineOscillator osc;
        osc.tune(omega);
        EXPECT_EQ(osc.out, 0.0f);
        double worst = 0.0;
        for (int n = 0; n < 3 * kN; ++n)
            worst = std::max(
                worst, std::abs(static_cast<double>(osc.step()) - std::sin(n * static_cast<double>(omega))));
        // The float coefficient 2 cos(omega) fixes the frequency only to about 3e-8 / omega rad
        // per sample, so the phase drifts; over three detector frames the sine stays within 1e-3
        // of the exact one from omega 0.05 up, within 4e-3 at omega 0.01 (70 Hz at 44.1 kHz,
        // a frequency error below 1e-3 bins).
        EXPECT_LT(worst, omega < 0.05f ? 4e-3 : 1e-3) << "omega " << omega;
    }
}

// The base step mixes single and double precision in a fixed way: both instances must tune to
// the very same floats.
// Every line sounds at the centre of the detector bin the decoder reads for it: one frame of the
// oscillator alone puts its whole power, A^2 N / 2 for amplitude A = 1, into that bin and next to
// nothing anywhere else, whatever the base frequency, rate and excursion.
TEST(LineTuning, EveryLineSitsAtTheCentreOfItsBin)
{
    struct Case {
        float f0;
        double sampleRate;
        float dev;
    };
    for (const Case& c :
         {Case{110.0f, 44100.0, 0.5f}, Case{500.0f, 48000.0, 1.0f}, Case{37.0f, 96000.0, 0.25f},
          Case{333.3f, 44100.0, 0.0f}, Case{47.1f, 22050.0, 0.9f}}) {
        LineSetup lines(c.f0, c.sampleRate, c.dev);
        for (int side = 0; side < 2; ++side) {
            for (long j = 0; j < 40; ++j) {
                const long bin = side == 0 ? lines.bin[j] : lines.binNeg[j];
                const bool readable = side == 0 ? lines.readable[j] : lines.readableNeg[j];
                if (!readable || bin < 1) continue;
                LineOscillator osc = side == 0 ? lines.pos[j] : lines.neg[j];
                kor::FreqDetector detector(kN);
                bool done = false;
                for (long t = 0; t < kN; ++t)
                    done = detector.tick(osc.step());
                ASSERT_TRUE(done);
                const float* power = detector.power();
                double elsewhere = 0;
                for (long b = 0; b <= kN / 2; ++b)
                    if (b != bin) elsewhere += power[b];
                EXPECT_NEAR(power[bin], kN / 2.0, 1e-3 * kN)
                    << "f0 " << c.f0 << " line " << j << " side " << side;
                EXPECT_LT(elsewhere, 1e-4 * kN) << "f0 " << c.f0 << " line " << j << " side " << side;
            }
        }
    }
}

TEST(LineTuning, ZeroBaseFrequencyIsSilent)
{
    LineSetup lines(0.0f, 44100.0, 0.5f);
    const std::vector<float> a = coefficientSet(40, 0.9f, 0.3f);
    kor::FreqDetector detector(kN);
    for (long t = 0; t < kN; ++t) {
        const float x = lines.next(a);
        ASSERT_EQ(x, 0.0f) << "t " << t;
        detector.tick(x);
    }
    float got[40];
    lines.decode(detector.power(), 40, 0, got);
    for (float v : got)
        EXPECT_TRUE(v == 0.0f && std::signbit(v));

    // With dev 1 the negative line of coefficient 0 sits at 0 Hz and stays 0.
    LineSetup full(110.0f, 44100.0, 1.0f);
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(full.neg[0].step(), 0.0f);
}

TEST(FreqDetector, CompletesAFrameEvery1024Samples)
{
    kor::FreqDetector detector(kN);
    EXPECT_EQ(detector.frameSize(), kN);
    EXPECT_EQ(detector.count(), 0);
    for (long t = 0; t < 3 * kN; ++t) {
        const bool done = detector.tick(0.25f);
        EXPECT_EQ(done, t % kN == kN - 1) << "t " << t;
        EXPECT_EQ(detector.count(), (t + 1) % kN);
    }
    EXPECT_THROW(kor::FreqDetector(1023), std::invalid_argument);
    EXPECT_THROW(kor::FreqDetector(0), std::invalid_argument);
}

TEST(FreqDetector, PowerIsTheNormalisedSpectrum)
{
    kor::FreqDetector detector(kN);
    // Deterministic noise plus a bin-centred line, against a direct transform in double.
    std::vector<float> x(kN);
    std::uint32_t state = 12345u;
    const double amplitude = 0.3;
    for (long t = 0; t < kN; ++t) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1;
        x[t] = static_cast<float>(noise + amplitude * std::sin(2.0 * kPi * 37.0 * t / kN));
    }
    bool done = false;
    for (float v : x)
        done = detector.tick(v);
    ASSERT_TRUE(done);
    const float* power = detector.power();
    for (long b = 0; b < kN; ++b) {
        if (b > kN / 2) {
            EXPECT_EQ(power[b], 0.0f) << "bin " << b;
            continue;
        }
        std::complex<double> sum = 0.0;
        for (long t = 0; t < kN; ++t)
            sum += static_cast<double>(x[t]) *
                   std::polar(1.0, -2.0 * kPi * static_cast<double>(b * t % kN) / kN);
        const double want = std::norm(sum) / (kN * 0.5);
        // Float FFT rounding: 1e-4 of the line's power A^2 N / 2, or 1e-3 relative.
        EXPECT_NEAR(power[b], want, 1e-4 * amplitude * amplitude * kN / 2 + 1e-3 * want) << "bin " << b;
    }

    // A bin-centred line alone reads A^2 N / 2 in its bin.
    for (long t = 0; t < kN; ++t)
        detector.tick(static_cast<float>(amplitude * std::sin(2.0 * kPi * 37.0 * t / kN)));
    EXPECT_NEAR(power[37], amplitude * amplitude * kN / 2, 1e-5 * amplitude * amplitude * kN / 2);
}

TEST(LineBins, NearestBinWithinTheReadableRange)
{
    struct Case {
        float f0;
        double sampleRate;
        float dev;
    };
    for (const Case& c :
         {Case{110.0f, 44100.0, 0.5f}, Case{497.0f, 48000.0, 0.3f}, Case{61.3f, 44100.0, 1.0f},
          Case{250.1f, 96000.0, 0.77f}, Case{0.0f, 44100.0, 0.5f}}) {
        LineSetup lines(c.f0, c.sampleRate, c.dev);
        for (long j = 0; j < 40; ++j) {
            for (bool negative : {false, true}) {
                const double hz = (static_cast<double>(j) + 1.0 - (negative ? c.dev : 0.0)) * c.f0;
                const double exact = hz * kN / c.sampleRate;
                if (std::abs(exact - std::floor(exact) - 0.5) < 1e-3)
                    continue; // too close to a tie to tell from the nominal frequency
                const long want = std::lround(exact);
                const long bin = negative ? lines.binNeg[j] : lines.bin[j];
                const bool readable = negative ? lines.readableNeg[j] : lines.readable[j];
                EXPECT_EQ(readable, want <= 255) << "f0 " << c.f0 << " j " << j << " negative " << negative;
                EXPECT_EQ(bin, want <= 255 ? want : 255)
                    << "f0 " << c.f0 << " j " << j << " negative " << negative;
            }
        }
    }
}

TEST(LineDecoding, ScalesSignsAndRotates)
{
    // Hand-made spectrum: coefficient j's positive line in bin 10 + 2j, negative in 11 + 2j.
    const long order = 5;
    long bin[40], binNeg[40];
    bool readable[40], readableNeg[40];
    for (long j = 0; j < 40; ++j) {
        bin[j] = 10 + 2 * j;
        binNeg[j] = 11 + 2 * j;
        readable[j] = readableNeg[j] = true;
    }
    const float sent[order] = {0.5f, -0.25f, 0.0f, -0.9f, 0.75f};
    std::vector<float> power(kN, 0.0f);
    for (long j = 0; j < order; ++j) {
        const float amplitude = std::abs(sent[j]) / order; // as the coder sends it
        power[static_cast<std::size_t>(sent[j] >= 0.0f ? bin[j] : binNeg[j])] =
            amplitude * amplitude * kN / 2;
    }
    for (long rotate : {0L, 2L, 5L, 7L, 40L}) {
        float got[40];
        tessa::lines::decodeLines(power.data(), bin, binNeg, readable, readableNeg, order, rotate, kN, got);
        for (long j = 0; j < order; ++j) {
            const float v = got[(j + rotate) % order];
            if (sent[j] == 0.0f) {
                EXPECT_TRUE(v == 0.0f && std::signbit(v)) << "equal powers give -0";
            } else {
                EXPECT_NEAR(v, sent[j], 1e-6f) << "rotate " << rotate << " j " << j;
            }
        }
    }
    // An unreadable line decodes as silence although its table entry's bin carries power.
    readable[1] = false;
    bin[1] = binNeg[0];
    readableNeg[1] = false;
    binNeg[1] = bin[3];
    power[static_cast<std::size_t>(bin[3])] = 1.0f;
    float got[40];
    tessa::lines::decodeLines(power.data(), bin, binNeg, readable, readableNeg, order, 0, kN, got);
    EXPECT_EQ(got[1], 0.0f);
}

TEST(FdChain, BinCentredLinesDecodeToTheSentCoefficients)
{
    for (double sr : {44100.0, 48000.0}) {
        for (long order : {2L, 16L, 40L}) {
            // f0 on an even bin m so that every line, positive and negative (dev 0.5), is
            // bin-centred, and (order + 1) m stays below bin 255.
            const long m = 2 * ((254 / (order + 1)) / 2);
            const float f0 = static_cast<float>(m * sr / kN);
            LineSetup lines(f0, sr, 0.5f);
            for (float phase : {0.3f, 1.7f}) {
                const std::vector<float> a = coefficientSet(order, 0.9f, phase);
                const std::vector<float> got = sendAndDecode(lines, a, 3);
                for (long j = 0; j < order; ++j) {
                    // Float oscillators and float FFT over three frames: within 4e-5.
                    EXPECT_NEAR(got[j], a[j], 4e-5f) << "sr " << sr << " order " << order << " j " << j;
                    if (a[j] != 0.0f) {
                        EXPECT_EQ(std::signbit(got[j]), std::signbit(a[j]));
                    }
                }
            }
        }
    }
}

// Lines off the bin centres leak into every bin of an unwindowed frame: magnitudes come back
// short by up to sinc(1/2) (-36 %) plus what neighbours leak in, and small coefficients can take
// the sign of a neighbour's leakage. Measured here with lines about five bins apart and the
// negative lines 2.5 bins below the positive ones.
TEST(FdChain, OffCentreLinesWithinTheStatedAccuracy)
{
    for (double sr : {44100.0, 48000.0}) {
        for (long order : {4L, 16L, 40L}) {
            LineSetup lines(230.7f, sr, 0.5f);
            for (float phase : {0.3f, 1.1f, 2.5f, 4.0f}) {
                const std::vector<float> a = coefficientSet(order, 0.9f, phase);
                kor::FreqDetector detector(kN);
                float got[40];
                for (int frame = 0; frame < 4; ++frame) {
                    for (long t = 0; t < kN; ++t)
                        detector.tick(lines.next(a));
                    lines.decode(detector.power(), order, 0, got);
                    for (long j = 0; j < order; ++j) {
                        const float sent = a[static_cast<std::size_t>(j)];
                        EXPECT_LE(std::abs(std::abs(got[j]) - std::abs(sent)), 0.42f)
                            << "sr " << sr << " order " << order << " j " << j << " frame " << frame;
                        if (std::abs(sent) >= 0.25f) {
                            EXPECT_EQ(std::signbit(got[j]), std::signbit(sent))
                                << "sr " << sr << " order " << order << " j " << j << " frame " << frame;
                        }
                    }
                }
            }
        }
    }
}

TEST(FdChain, LinesAboveBin255DecodeAsSilence)
{
    // Lines every 10 bins: coefficient 24's positive line sits in bin 250, coefficient 25's
    // negative line in bin 255; everything higher cannot be read.
    const double sr = 44100.0;
    LineSetup lines(static_cast<float>(10 * sr / kN), sr, 0.5f);
    for (long j = 0; j < 40; ++j) {
        EXPECT_EQ(lines.readable[j], j <= 24) << j;
        EXPECT_EQ(lines.readableNeg[j], j <= 25) << j;
    }
    EXPECT_EQ(lines.binNeg[25], 255);
    EXPECT_EQ(lines.bin[25], 255);
    EXPECT_EQ(lines.binNeg[26], 255);

    for (float a25 : {-0.8f, 0.8f}) {
        std::vector<float> a = coefficientSet(40, 0.9f, 0.7f);
        a[25] = a25;
        const std::vector<float> got = sendAndDecode(lines, a, 2);
        for (long j = 0; j < 25; ++j)
            EXPECT_NEAR(got[j], a[j], 4e-5f) << j;
        // Its negative line is readable, its positive line is not.
        EXPECT_NEAR(got[25], a25 < 0.0f ? a25 : 0.0f, 4e-5f);
        for (long j = 26; j < 40; ++j)
            EXPECT_EQ(got[j], 0.0f) << j;
    }
}

TEST(FdChain, CoincidentLinesLoseTheSign)
{
    const double sr = 48000.0;
    LineSetup lines(static_cast<float>(6 * sr / kN), sr, 0.0f);
    for (long j = 0; j < 40; ++j)
        EXPECT_EQ(lines.bin[j], lines.binNeg[j]);
    const std::vector<float> a = coefficientSet(16, 0.9f, 0.5f);
    const std::vector<float> got = sendAndDecode(lines, a, 2);
    for (long j = 0; j < 16; ++j)
        EXPECT_NEAR(got[j], -std::abs(a[j]), 4e-5f) << j;
}
