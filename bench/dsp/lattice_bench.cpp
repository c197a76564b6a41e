// Per-sample cost of the lattice filters, as the engine runs them: the analyser's warp step and
// tick, the FIR lattice's smoothing and tick, the IIR lattice's smoothing and tick; one channel,
// and two channels through the stereo-pair operations
// (the *Stereo benchmarks: time per stereo sample, both channels).
//
// The engine runs every block with flush-to-zero and denormals-are-zero, so the benchmarks do too.
#include "dsp/AdaptiveLattice.h"
#include "dsp/CUnitWFIRLattice.h"
#include "dsp/CUnitWIIRLattice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <xmmintrin.h>

namespace {

using Analyser = AdaptiveLattice<float, 41>;
using Fir = usp::CUnitWFIRLattice<float, 41>;
using Iir = usp::CUnitWIIRLattice<float, 41>;

constexpr int kBlock = 4096;

struct FlushDenormals {
    FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr(saved); }
    unsigned saved;
};

/** Speech-like test signal: a few partials plus noise, fixed seed. */
std::vector<float> makeSignal(std::uint32_t seed)
{
    std::vector<float> x(kBlock);
    std::uint32_t s = seed;
    for (int n = 0; n < kBlock; ++n) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
        x[n] = 0.4f * std::sin(0.031f * n) + 0.2f * std::sin(0.17f * n + 1.0f) + 0.1f * noise;
    }
    return x;
}

/** Coefficients an adapted analyser would give: a few hundred milliseconds on the signal. */
std::vector<float> adaptedCoefficients(int order, const std::vector<float>& x)
{
    Analyser a;
    a.setOrder(order);
    a.setInterpolationRate(0.001f);
    for (int rep = 0; rep < 4; ++rep)
        for (float v : x) {
            a.tickWarp(0.3f);
            a.tick(v);
        }
    return std::vector<float>(a.getReflectionCoefficients(), a.getReflectionCoefficients() + order);
}

void BM_AnalyserTick(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto x = makeSignal(1);
    Analyser a;
    a.setOrder(order);
    a.setInterpolationRate(0.01f);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        a.tickWarp(0.3f);
        sink += a.tick(x[n]);
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_AnalyserTickStereo(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto xl = makeSignal(1);
    const auto xr = makeSignal(2);
    Analyser l, r;
    l.setOrder(order);
    r.setOrder(order);
    l.setInterpolationRate(0.01f);
    r.setInterpolationRate(0.01f);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        float el, er;
        Analyser::tickWarpStereo(l, r, 0.3f);
        Analyser::tickStereo(l, r, xl[n], xr[n], el, er);
        sink += el + er;
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_FirTick(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto x = makeSignal(1);
    const auto k = adaptedCoefficients(order, x);
    Fir f;
    f.setOrder(order);
    f.setTargetReflectionCoefficients(k.data(), order);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        f.tickCoefficients(0.3f, 1.0f);
        sink += f.tick(x[n]);
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_FirTickStereo(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto xl = makeSignal(1);
    const auto xr = makeSignal(2);
    const auto k = adaptedCoefficients(order, xl);
    Fir l, r;
    l.setOrder(order);
    r.setOrder(order);
    l.setTargetReflectionCoefficients(k.data(), order);
    r.setTargetReflectionCoefficients(k.data(), order);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        float yl, yr;
        Fir::tickCoefficientsStereo(l, r, 0.3f, 1.0f);
        Fir::tickStereo(l, r, xl[n], xr[n], yl, yr);
        sink += yl + yr;
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

// The linked coder's step: smoothing, a jump to the analyser's coefficients, one sample.
void BM_FirLinkedStereo(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto xl = makeSignal(1);
    const auto xr = makeSignal(2);
    const auto k = adaptedCoefficients(order, xl);
    Fir l, r;
    l.setOrder(order);
    r.setOrder(order);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        float yl, yr;
        Fir::tickCoefficientsStereo(l, r, 0.3f, 1.0f);
        l.setReflectionCoefficients(k.data(), order);
        r.setReflectionCoefficients(k.data(), order);
        Fir::tickStereo(l, r, xl[n], xr[n], yl, yr);
        sink += yl + yr;
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_IirTick(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto x = makeSignal(1);
    const auto k = adaptedCoefficients(order, x);
    Iir f;
    f.setOrder(order);
    f.setTargetReflectionCoefficientsWithLimit(k.data(), order, 0.99f);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        f.tickCoefficients(0.3f, 0.9f);
        sink += f.tick(0.01f * x[n], 0.3f, 0.0f);
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_IirTickStereo(benchmark::State& state)
{
    FlushDenormals ftz;
    const int order = static_cast<int>(state.range(0));
    const auto xl = makeSignal(1);
    const auto xr = makeSignal(2);
    const auto k = adaptedCoefficients(order, xl);
    Iir l, r;
    l.setOrder(order);
    r.setOrder(order);
    l.setTargetReflectionCoefficientsWithLimit(k.data(), order, 0.99f);
    r.setTargetReflectionCoefficientsWithLimit(k.data(), order, 0.99f);
    int n = 0;
    float sink = 0;
    for (auto _ : state) {
        float yl, yr;
        Iir::tickCoefficientsStereo(l, r, 0.3f, 0.9f);
        Iir::tickStereo(l, r, 0.01f * xl[n], 0.01f * xr[n], 0.3f, yl, yr);
        sink += yl + yr;
        n = (n + 1) & (kBlock - 1);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// The machine's clock as the lattices see it: one dependent single-precision add after another
// (3 cycles each on the CPUs this was tuned on), so that a lattice's ns per stage converts to
// cycles per stage: cycles = 3 * (ns per stage) / (ns per add).
void BM_DependentAdd(benchmark::State& state)
{
    float x = 1.0f;
    volatile float step = 1e-30f;
    const float d = step;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            x = x + d;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["ns/add"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000 * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Orders 4, 16, 40. On a shared machine run with --benchmark_repetitions=N: "fastest" is the
// least disturbed repetition.
#define LATTICE_BENCHMARK(f) BENCHMARK(f)->Arg(4)->Arg(16)->Arg(40)->ComputeStatistics("fastest", fastest)

BENCHMARK(BM_DependentAdd);
LATTICE_BENCHMARK(BM_AnalyserTick);
LATTICE_BENCHMARK(BM_AnalyserTickStereo);
LATTICE_BENCHMARK(BM_FirTick);
LATTICE_BENCHMARK(BM_FirTickStereo);
LATTICE_BENCHMARK(BM_FirLinkedStereo);
LATTICE_BENCHMARK(BM_IirTick);
LATTICE_BENCHMARK(BM_IirTickStereo);
