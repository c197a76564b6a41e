// process_di with four inputs and four outputs, per coding method, order and block size.
// Reported as ns per stereo sample and as the real-time factor at 44.1 kHz.
#include "engine/TessaloquinImpl.h"
#include "framework/text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

enum class Input { Noise, Decaying };

void processBlocks(benchmark::State& state, Input kind)
{
    const int method = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    const long block = state.range(2);
    std::unique_ptr<kor::IKorProcessingUnit<float>> e(kor::createTessaloquin<float>());
    e->setSampleRate(44100);
    e->setProgramIndex(0);
    e->setParameter("code method", kor::text::formatFloat(static_cast<float>(method)), false);
    e->setParameter("order", kor::text::formatFloat(static_cast<float>(order)), false);
    e->setParameter("stereo link", "0", false);
    e->reset();

    // Noise, or a burst that decays towards the denormal range and below.
    const std::size_t length = 1 << 16;
    std::vector<float> in[4];
    std::uint32_t s = 1;
    for (auto& ch : in) {
        ch.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            s = s * 1664525u + 1013904223u;
            float v = 0.5f * (static_cast<float>(s >> 8) / 8388608.f - 1.f);
            if (kind == Input::Decaying) v *= std::pow(0.5f, static_cast<float>(i % 8192) / 64.f);
            ch[i] = v;
        }
    }
    std::vector<float> out[4];
    for (auto& ch : out) ch.assign(static_cast<std::size_t>(block), 0.f);
    std::size_t pos = 0;
    long processed = 0;
    for (auto _ : state) {
        const float* ins[4] = {in[0].data() + pos, in[1].data() + pos, in[2].data() + pos, in[3].data() + pos};
        float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        e->process_di(ins, outs, block, processed, 4, 4);
        benchmark::DoNotOptimize(out[0].data());
        pos += static_cast<std::size_t>(block);
        if (pos + static_cast<std::size_t>(block) > length) pos = 0;
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["ns/stereo sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/stereo sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
    state.counters["realtime x"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}

void BM_Noise(benchmark::State& state) { processBlocks(state, Input::Noise); }
void BM_Decaying(benchmark::State& state) { processBlocks(state, Input::Decaying); }

void args(benchmark::internal::Benchmark* b)
{
    for (int method : {2, 0, 1, 3, 4})
        for (int order : {4, 16, 40})
            for (int block : {64, 512}) b->Args({method, order, block});
    b->ArgNames({"method", "order", "block"});
}

} // namespace

BENCHMARK(BM_Noise)->Apply(args);
BENCHMARK(BM_Decaying)->Apply([](benchmark::internal::Benchmark* b) {
    for (int method : {2, 1, 4})
        for (int order : {16, 40}) b->Args({method, order, 512});
    b->ArgNames({"method", "order", "block"});
});
