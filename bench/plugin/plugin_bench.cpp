// Tessaloquin.so through the binary interface only: loaded with dlopen, set up and driven by
// processReplacing through its record, as a DAW does (at 44.1 kHz, four inputs and outputs).
// Reported as ns per stereo sample per coding method, order and stereo link, at 512-frame
// blocks (another block size with TESSA_BENCH_BLOCK). BM_CopyThrough is the host side's own
// cost of the same block loop with a plug-in that only copies its inputs: subtract it for the
// plug-in's net figure. The plug-in path is TESSA_PLUGIN when set, else the built one.
#include "platform/vst2/AEffect.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (opcode) {
    case vst2::kHostVersion:
        return 2400;
    case vst2::kHostGetSampleRate:
        return 44100;
    case vst2::kHostGetBlockSize:
        return 4096;
    default:
        return 0;
    }
}

long blockSize()
{
    const char* b = std::getenv("TESSA_BENCH_BLOCK");
    const long n = b != nullptr ? std::strtol(b, nullptr, 10) : 512;
    return n > 0 && n <= 4096 ? n : 512;
}

struct Input {
    static constexpr std::size_t kLength = 1 << 16;
    std::vector<float> ch[4];
    Input()
    {
        std::uint32_t s = 1;
        for (auto& c : ch) {
            c.resize(kLength);
            for (auto& v : c) {
                s = s * 1664525u + 1013904223u;
                v = 0.5f * (static_cast<float>(s >> 8) / 8388608.f - 1.f);
            }
        }
    }
};

const Input& input()
{
    static const Input in;
    return in;
}

template <typename Process> void run(benchmark::State& state, const Input& in, Process process)
{
    const long block = blockSize();
    std::vector<float> out[4];
    for (auto& c : out)
        c.assign(static_cast<std::size_t>(block), 0.f);
    std::size_t pos = 0;
    for (auto _ : state) {
        float* ins[4];
        for (int c = 0; c < 4; ++c)
            ins[c] = const_cast<float*>(in.ch[c].data()) + pos;
        float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        process(ins, outs, static_cast<int32_t>(block));
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
        pos += static_cast<std::size_t>(block);
        if (pos + static_cast<std::size_t>(block) > Input::kLength) pos = 0;
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["ns/stereo sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime x"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
}

// What a host's block loop costs around a plug-in that copies its four inputs.
void copyThrough(AEffect*, float** in, float** out, int32_t frames)
{
    for (int c = 0; c < 4; ++c)
        std::memcpy(out[c], in[c], sizeof(float) * static_cast<std::size_t>(frames));
}

void BM_CopyThrough(benchmark::State& state)
{
    AEffect e{};
    vst2::ProcessFn volatile fn = copyThrough;
    run(state, input(), [&](float** i, float** o, int32_t n) { fn(&e, i, o, n); });
}

struct Instance {
    void* handle = nullptr;
    AEffect* e = nullptr;

    /** Loaded, opened and started at this method (0..4), order and stereo link. */
    Instance(int method, int order, bool linked)
    {
        const char* path =
            std::getenv("TESSA_PLUGIN") != nullptr ? std::getenv("TESSA_PLUGIN") : TESSALOQUIN_SO;
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(handle, "VSTPluginMain"));
        e = entry != nullptr ? entry(host) : nullptr;
        if (e == nullptr) return;
        // Parameters: order 0, stereo link 1, code method 5 (the five methods over 0..1).
        e->dispatcher(e, vst2::kEffOpen, 0, 0, nullptr, 0.f);
        e->dispatcher(e, vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.f);
        e->dispatcher(e, vst2::kEffSetBlockSize, 0, 4096, nullptr, 0.f);
        e->setParameter(e, 0, static_cast<float>(order - 2) / 38.f);
        e->setParameter(e, 1, linked ? 1.f : 0.f);
        e->setParameter(e, 5, static_cast<float>(method) / 4.f);
        e->dispatcher(e, vst2::kEffMainsChanged, 0, 1, nullptr, 0.f);
        e->dispatcher(e, vst2::kEffStartProcess, 0, 0, nullptr, 0.f);
    }
    ~Instance()
    {
        if (e != nullptr) {
            e->dispatcher(e, vst2::kEffStopProcess, 0, 0, nullptr, 0.f);
            e->dispatcher(e, vst2::kEffMainsChanged, 0, 0, nullptr, 0.f);
            e->dispatcher(e, vst2::kEffClose, 0, 0, nullptr, 0.f);
        }
        if (handle != nullptr) dlclose(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

void BM_Plugin(benchmark::State& state)
{
    const int method = static_cast<int>(state.range(0));
    const int order = static_cast<int>(state.range(1));
    const bool linked = state.range(2) != 0;
    // The decoders read what the coder of their kind sends: residual on 1, 2, side on 3, 4.
    Input coded;
    if (method >= 3) {
        Instance coder(method == 3 ? 0 : 1, order, false);
        if (coder.e == nullptr) {
            state.SkipWithError("the plug-in does not load");
            return;
        }
        const Input& in = input();
        for (auto& c : coded.ch)
            c.assign(Input::kLength, 0.f);
        for (std::size_t pos = 0; pos < Input::kLength; pos += 512) {
            float* ins[4];
            float* outs[4];
            for (int c = 0; c < 4; ++c) {
                ins[c] = const_cast<float*>(in.ch[c].data()) + pos;
                outs[c] = coded.ch[c].data() + pos;
            }
            coder.e->processReplacing(coder.e, ins, outs, 512);
        }
    }
    Instance p(method, order, linked);
    if (p.e == nullptr) {
        state.SkipWithError("the plug-in does not load");
        return;
    }
    AEffect* e = p.e;
    char shown[256] = {};
    e->dispatcher(e, vst2::kEffGetParamDisplay, 5, 0, shown, 0.f);
    state.SetLabel(shown);
    run(state, method >= 3 ? coded : input(),
        [&](float** i, float** o, int32_t n) { e->processReplacing(e, i, o, n); });
}

} // namespace

BENCHMARK(BM_CopyThrough);
BENCHMARK(BM_Plugin)->Apply([](benchmark::internal::Benchmark* b) {
    for (int method : {2, 0, 1, 3, 4})
        for (int order : {4, 16, 40})
            for (int linked : {0, 1})
                if (linked == 0 || method <= 2) b->Args({method, order, linked});
    b->ArgNames({"method", "order", "link"});
});
