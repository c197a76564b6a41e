// Test signals: generated vowels, a chirp, noise and silence, all deterministic.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace testsig {

// A linear congruential generator: the same seed gives the same samples on every run.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed = 1, float amplitude = 0.5f)
{
    std::vector<float> x(n);
    std::uint32_t s = seed;
    for (auto& v : x) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        s = s * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. 0 maps to -amplitude, 8388608 to
        // 0, and the top value stays just below +amplitude.
        v = amplitude * (static_cast<float>(s >> 8) / 8388608.f - 1.f);
    }
    return x;
}

inline std::vector<float> chirp(std::size_t n, double sr = 44100.0, double f0 = 100.0, double f1 = 5000.0)
{
    std::vector<float> x(n);
    const double T = static_cast<double>(n) / sr;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sr;
        // The phase is the integral of a frequency rising linearly from f0 to f1, so halfway
        // through the defaults it sweeps past 2550 Hz.
        const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * T));
        x[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return x;
}

// A glottal pulse train through three two-pole formant resonators; the formants move through
// /a/, /i/ and /u/ over the length of the signal.
inline std::vector<float> vowels(std::size_t n, double sr = 44100.0, double pitch = 120.0, int onlyVowel = -1)
{
    static const double formants[3][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}};
    std::vector<float> x(n);
    double y1[3] = {}, y2[3] = {};
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Integer division splits the signal into thirds: with n = 9, samples 0-2 use row 0, 3-5
        // row 1 and 6-8 row 2.
        const std::size_t v = onlyVowel >= 0 ? static_cast<std::size_t>(onlyVowel % 3) : (i * 3) / n;
        phase += pitch / sr;
        double e = 0.0;
        if (phase >= 1.0) {
            // Keeping the remainder holds the average pitch: 44100 / 120 is 367.5 samples, so gaps
            // of 367 and 368 mix.
            phase -= 1.0;
            e = 1.0;
        }
        double s = e;
        for (int f = 0; f < 3; ++f) {
            // The pole radius for an 80 Hz bandwidth, about 0.9943 at 44100 Hz; below 1, so the
            // resonator decays.
            const double r = std::exp(-M_PI * 80.0 / sr);
            const double w = 2.0 * M_PI * formants[v][f] / sr;
            const double y = (1.0 - r) * s + 2.0 * r * std::cos(w) * y1[f] - r * r * y2[f];
            y2[f] = y1[f];
            y1[f] = y;
            // The resonators run in series, each fed by the one before.
            s = y;
        }
        x[i] = static_cast<float>(s * 0.5);
    }
    // Normalise to a peak of 0.5.
    double peak = 1e-12;
    for (float s : x)
        peak = std::fmax(peak, std::fabs(s));
    for (auto& s : x)
        s = static_cast<float>(s * 0.5 / peak);
    return x;
}

// Mean square of the samples; an empty range gives 0.
inline double power(const float* x, std::size_t n)
{
    double p = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        p += static_cast<double>(x[i]) * x[i];
    return p / static_cast<double>(n ? n : 1);
}

} // namespace testsig
