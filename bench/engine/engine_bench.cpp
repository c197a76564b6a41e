// process_di with four inputs and four outputs, per coding method, order and block size.
// Reported as ns per stereo sample and as the real-time factor at 44.1 kHz.
// BM_BlockAfter: the cost of the one 64-frame block that follows a change made on the control
// thread (what the audio thread then takes over at its block start), against a block with no
// change before it.
#include "engine/TessaloquinImpl.h"
#include "framework/text.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the engine through its `IKorProcessingUnit` interface in two ways. `processBlocks`
// streams four channels of prepared input through `process_di` and lets the library time the whole
// loop, while `BM_BlockAfter` applies a control call and times just the following block by hand.
// Both set the sample rate, select a program, set parameters as text and then call `reset` before
// the first block. The registrations at the end supply the argument tuples, whose positions must
// match the `state.range` indices read here.
enum class Input { Noise, Decaying };

// Setup and signal generation stay outside the timed loop, so the figures cover `process_di` and
// the small pointer bookkeeping around it.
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
            // Unsigned arithmetic wraps at 32 bits. The upper 24 bits fit a float exactly, giving
            // v in [-0.5, 0.5): s >> 8 = 4194304 becomes 0.5 * (0.5 - 1) = -0.25. The state
            // carries over between channels, so the four differ.
            s = s * 1664525u + 1013904223u;
            float v = 0.5f * (static_cast<float>(s >> 8) / 8388608.f - 1.f);
            // Halves the level every 64 samples and restarts every 8192: sample 640 of a burst is
            // scaled by 2^-10, the last by about 2^-128, below the smallest normal float (2^-126).
            if (kind == Input::Decaying) v *= std::pow(0.5f, static_cast<float>(i % 8192) / 64.f);
            ch[i] = v;
        }
    }
    std::vector<float> out[4];
    for (auto& ch : out)
        ch.assign(static_cast<std::size_t>(block), 0.f);
    std::size_t pos = 0;
    long processed = 0;
    for (auto _ : state) {
        const float* ins[4] = {in[0].data() + pos, in[1].data() + pos, in[2].data() + pos,
                               in[3].data() + pos};
        float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        e->process_di(ins, outs, block, processed, 4, 4);
        benchmark::DoNotOptimize(out[0].data());
        pos += static_cast<std::size_t>(block);
        // Keeps the next read inside the input. With 512-frame blocks, pos reaches 65536 after 128
        // blocks and returns to 0; a block longer than the input would break this.
        if (pos + static_cast<std::size_t>(block) > length) pos = 0;
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    // The rate divides by elapsed seconds and the inversion turns it over: 1e6 samples in 0.05 s
    // give 0.001 / 0.05 = 0.02, shown as 50 ns.
    state.counters["ns/stereo sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime x"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}

void BM_Noise(benchmark::State& state)
{
    processBlocks(state, Input::Noise);
}
void BM_Decaying(benchmark::State& state)
{
    processBlocks(state, Input::Decaying);
}

void args(benchmark::internal::Benchmark* b)
{
    for (int method : {2, 0, 1, 3, 4})
        for (int order : {4, 16, 40})
            for (int block : {64, 512})
                b->Args({method, order, block});
    b->ArgNames({"method", "order", "block"});
}

// The values index `kChangeNames` and serve as benchmark arguments from `kNone` to `kReset`, so a
// new entry goes between those two, with its name at the same position.
enum Change { kNone, kOrder, kProgramSelect, kProgramChunk, kBankChunk, kReset };
const char* const kChangeNames[] = {"none",          "order",      "program select",
                                    "program chunk", "bank chunk", "reset"};

void BM_BlockAfter(benchmark::State& state)
{
    const int method = static_cast<int>(state.range(0));
    const auto change = static_cast<Change>(state.range(1));
    const long block = 64;
    state.SetLabel(kChangeNames[change]);
    std::unique_ptr<kor::IKorProcessingUnit<float>> e(kor::createTessaloquin<float>());
    e->setSampleRate(44100);
    // Programs 0 and 1 both at this method and order 40, so that a program change keeps the cost
    // of the blocks comparable and only the change itself shows.
    for (long program : {1, 0}) {
        e->setProgramIndex(program);
        e->setParameter("code method", kor::text::formatFloat(static_cast<float>(method)), false);
        e->setParameter("order", "40", false);
    }
    e->reset();
    // Captured once, so the chunk cases load the same contents on every iteration.
    const std::string programText = e->program();
    const std::string bankText = e->bank();

    std::vector<float> in[4], out[4];
    std::uint32_t s = 7;
    for (auto& ch : in) {
        ch.resize(static_cast<std::size_t>(block));
        for (auto& v : ch) {
            s = s * 1664525u + 1013904223u;
            v = 0.5f * (static_cast<float>(s >> 8) / 8388608.f - 1.f);
        }
    }
    for (auto& ch : out)
        ch.assign(static_cast<std::size_t>(block), 0.f);
    const float* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    long processed = 0;
    // 200 blocks of 64 frames, about 0.29 s of audio, run first to keep start-up out of the
    // measurement.
    for (int i = 0; i < 200; ++i)
        e->process_di(ins, outs, block, processed, 4, 4);

    long n = 0;
    for (auto _ : state) {
        switch (change) {
        case kNone:
            break;
        case kOrder:
            // Starts with 39 because the setup left the order at 40; every iteration therefore
            // changes it.
            e->setParameter("order", n % 2 ? "40" : "39", false);
            break;
        case kProgramSelect:
            e->setProgramIndex(n % 2);
            break;
        case kProgramChunk:
            e->setProgram(programText);
            break;
        case kBankChunk:
            e->setBank(bankText);
            break;
        case kReset:
            e->reset();
            break;
        }
        ++n;
        // The clock starts after the switch, which leaves the control call's own cost out.
        const auto begin = std::chrono::steady_clock::now();
        e->process_di(ins, outs, block, processed, 4, 4);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out[0].data());
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}

} // namespace

BENCHMARK(BM_Noise)->Apply(args);
BENCHMARK(BM_Decaying)->Apply([](benchmark::internal::Benchmark* b) {
    for (int method : {2, 1, 4})
        for (int order : {16, 40})
            b->Args({method, order, 512});
    b->ArgNames({"method", "order", "block"});
});
// `UseManualTime` is what makes the library report the values passed to `SetIterationTime`.
BENCHMARK(BM_BlockAfter)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int method : {0, 1, 2, 3, 4})
            for (int change = kNone; change <= kReset; ++change)
                b->Args({method, change});
        b->ArgNames({"method", "change"});
    })
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
