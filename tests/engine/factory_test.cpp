// The factory bank on a voice: every program does what its name says, within full scale.
#include "rig.h"
#include "signals.h"
#include "tests/support/measures.h"

#include "engine/sideinfo/FreqDetector.h"
#include "presets/FactoryBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kLength = 44100 * 4;
constexpr std::size_t kSettle = 22050;

/** Three sung vowels at 120 Hz in turn, peaking at -1 dBFS. */
std::vector<float> voice()
{
    auto x = testsig::vowels(kLength);
    float peak = 0.f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    for (auto& v : x)
        v *= 0.891f / peak;
    return x;
}

/** A 110 Hz sawtooth at -8 dBFS. */
std::vector<float> saw()
{
    std::vector<float> x(kLength);
    double phase = 0.0;
    for (auto& v : x) {
        v = static_cast<float>(0.4 * (2.0 * phase - 1.0));
        phase += 110.0 / kRate;
        if (phase >= 1.0) phase -= 1.0;
    }
    return x;
}

/** Log band energies (dB) of 2048-point frames from `from` on, 24 bands of equal width on a log
 *  axis between 100 Hz and 8 kHz, averaged over the frames. */
std::vector<double> bands(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    constexpr long n = 2048;
    kor::FreqDetector detector(n);
    std::vector<double> sum(24, 0.0);
    for (std::size_t i = from; i < to; ++i) {
        if (!detector.tick(x[i])) continue;
        const float* p = detector.power();
        for (long b = 1; b < n / 2; ++b) {
            const double f = b * kRate / n;
            if (f < 100.0 || f >= 8000.0) continue;
            const auto band = static_cast<std::size_t>(24.0 * std::log(f / 100.0) / std::log(80.0));
            sum[band] += p[b];
        }
    }
    for (auto& v : sum)
        v = 10.0 * std::log10(v + 1e-20);
    return sum;
}

double centroid(const std::vector<float>& x)
{
    constexpr long n = 2048;
    kor::FreqDetector detector(n);
    double weighted = 0.0, total = 0.0;
    for (std::size_t i = kSettle; i < x.size(); ++i) {
        if (!detector.tick(x[i])) continue;
        const float* p = detector.power();
        for (long b = 1; b < n / 2; ++b) {
            const double f = b * kRate / n;
            if (f < 100.0 || f >= 8000.0) continue;
            weighted += f * p[b];
            total += p[b];
        }
    }
    return weighted / total;
}

using testsupport::correlation;

/** Spectral flatness (geometric over arithmetic mean of the band energies), 0..1. */
double flatness(const std::vector<float>& x)
{
    const auto db = bands(x, kSettle, x.size());
    double logSum = 0, sum = 0;
    for (double v : db) {
        logSum += v / 10.0 * std::log(10.0);
        sum += std::pow(10.0, v / 10.0);
    }
    const double n = static_cast<double>(db.size());
    return std::exp(logSum / n) / (sum / n);
}

double rmsDb(const std::vector<float>& x)
{
    double s = 0;
    for (std::size_t i = kSettle; i < x.size(); ++i)
        s += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(s / static_cast<double>(x.size() - kSettle) + 1e-30);
}

double snrDb(const std::vector<float>& reference, const std::vector<float>& test)
{
    return testsupport::snrDb(reference, test, kSettle);
}

float peakOf(const std::vector<float>& x)
{
    float p = 0.f;
    for (float v : x)
        p = std::max(p, std::isfinite(v) ? std::fabs(v) : 1e30f);
    return p;
}

struct Factory {
    Rig rig;
    std::vector<std::string> names;
    explicit Factory(long program)
    {
        rig.unit->setBank(tessa::factoryBankDocument());
        rig.unit->setProgramIndex(program);
        rig.unit->reset();
    }
};

std::vector<std::string> factoryNames()
{
    Rig rig;
    rig.unit->setBank(tessa::factoryBankDocument());
    std::vector<std::string> names;
    for (long i = 0; i < 16; ++i)
        names.push_back(rig.unit->programName(i));
    return names;
}

long indexOf(const std::string& name)
{
    const auto names = factoryNames();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<long>(it - names.begin());
}

/** One program of code+decode on the voice, both channels. */
std::vector<float> effect(const std::string& name, const std::vector<float>& x)
{
    const long index = indexOf(name);
    EXPECT_GE(index, 0) << name;
    Factory f(index);
    return f.rig.runStereo(x, x)[0];
}

} // namespace

TEST(FactoryBank, SixteenNamedProgramsBesideTheInitBank)
{
    const auto names = factoryNames();
    ASSERT_EQ(names.size(), 16u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_FALSE(names[i].empty());
        EXPECT_NE(names[i].rfind("Init", 0), 0u) << names[i];
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(names[i], names[j]);
    }
    Rig fresh;
    EXPECT_EQ(fresh.unit->programName(0), "Init 1");
}

// What each code+decode program must do to the voice, against the voice itself.
TEST(FactoryBank, EffectsDoWhatTheirNamesSay)
{
    const auto x = voice();
    const double c0 = centroid(x), f0 = flatness(x), r0 = rmsDb(x);
    std::printf("voice: centroid %.0f Hz, flatness %.3f, rms %.1f dB\n", c0, f0, r0);
    struct Expect {
        const char* name;
        double centroidAtLeast, centroidAtMost; // as factors of the voice's
        double snrAtLeast, snrAtMost;
    };
    const Expect cases[] = {
        {"Formants Up", 1.15, 6.0, -99, 99},      {"Formants Down", 0.2, 0.87, -99, 99},
        {"Chipmunk", 1.3, 8.0, -99, 99},          {"Giant", 0.1, 0.75, -99, 99},
        {"Robot (rotate 1)", 0, 99, -99, 6},      {"Metal Robot (rotate 5)", 0, 99, -99, 6},
        {"Buzz (flat residual)", 0, 99, -99, 6},  {"Mirror Resonator", 0, 99, -99, 3},
        {"Soft Focus (rez 50%)", 0, 99, -99, 20}, {"Warped Robot (rotate 2)", 0, 99, -99, 6},
        {"Vowel Blur (order 6)", 0, 99, -99, 15}, {"Transparent Codec", 0.97, 1.03, 20, 99},
    };
    double up = 0, further = 0;
    for (const auto& c : cases) {
        const auto y = effect(c.name, x);
        const double cy = centroid(y), snr = snrDb(x, y), level = rmsDb(y) - r0;
        std::printf(
            "%-30s centroid %6.0f Hz (x%.2f), snr %6.1f dB, level %+5.1f dB, peak %.3f, flatness %.3f\n",
            c.name, cy, cy / c0, snr, level, peakOf(y), flatness(y));
        EXPECT_LE(peakOf(y), 0.967f) << c.name << ": within -0.3 dBFS";
        // About the voice's level: never above it, and below it only where the full-scale limit
        // holds the peaks of a spikier waveform (the flat residual's).
        EXPECT_LE(level, 1.5) << c.name;
        EXPECT_GE(level, -6.0) << c.name;
        EXPECT_GE(cy / c0, c.centroidAtLeast) << c.name;
        EXPECT_LE(cy / c0, c.centroidAtMost) << c.name;
        EXPECT_GE(snr, c.snrAtLeast) << c.name;
        EXPECT_LE(snr, c.snrAtMost) << c.name;
        if (std::string(c.name) == "Buzz (flat residual)") {
            EXPECT_GT(flatness(y), f0 + 0.2) << c.name;
        }
        if (std::string(c.name) == "Formants Up") up = cy;
        if (std::string(c.name) == "Chipmunk") further = cy;
    }
    EXPECT_LT(up, further) << "the stronger warp moves the formants further";
}

// The coder programs with their decoders, the voice's envelope onto a sawtooth carrier.
TEST(FactoryBank, TalkboxPairsPutTheVoiceOnTheCarrier)
{
    const auto x = voice();
    const auto carrier = saw();
    for (const auto& pair : {std::make_pair("Talkbox Voice (td)", "Talkbox Carrier (td)"),
                             std::make_pair("Line Voice (fd)", "Line Carrier (fd)")}) {
        Factory coder(indexOf(pair.first)), decoder(indexOf(pair.second));
        const auto side = coder.rig.runStereo(x, x);
        const auto y = decoder.rig.run({&carrier, &carrier, &side[2], &side[3]})[0];
        EXPECT_LE(peakOf(y), 0.967f) << pair.second;
        // Each vowel's envelope against the voice's (the saw's own slope taken out).
        const auto sawBands = bands(carrier, kSettle, kLength);
        double worst = 1.0;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::size_t from = part * kLength / 3 + 11025, to = (part + 1) * kLength / 3;
            auto out = bands(y, from, to);
            const auto in = bands(x, from, to);
            for (std::size_t b = 0; b < out.size(); ++b)
                out[b] -= sawBands[b];
            worst = std::min(worst, correlation(in, out));
        }
        std::printf("%s -> %s: worst vowel envelope correlation %.3f, peak %.3f\n", pair.first, pair.second,
                    worst, peakOf(y));
        EXPECT_GT(worst, 0.7) << pair.second;
    }
}
