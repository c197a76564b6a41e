// Writing and reading the state documents the host asks for: a bank of sixteen programs, and
// one program. Reported per operation.
#include "presets/TessaloquinBank.h"
#include "presets/TessaloquinProgram.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Sixteen programs with varied names and values, so the texts are of realistic length.
tessa::TessaloquinBank sampleBank()
{
    tessa::TessaloquinBank bank;
    for (std::size_t i = 0; i < bank.programs.size(); ++i) {
        tessa::TessaloquinProgram& p = bank.programs[i];
        // Counts from 1, so the divisions for codingRate and codingMix below never meet a zero.
        const float x = static_cast<float>(i + 1);
        p.name = "Vocoder pad & choir <" + std::to_string(i + 1) + ">";
        p.author = "someone";
        // Even orders rising with the index: 2 for the first program, 16 for the eighth (i = 7),
        // 32 for a sixteenth.
        p.order = static_cast<std::int32_t>(2 + i * 2);
        p.codingWarp = 0.017f * x;
        p.codingRate = 0.1f / x;
        p.codingMix = 1.0f / x;
        // Cycles through 0 to 4, so neighbouring programs differ in method; i = 7 gives 2.
        p.codingMethod = static_cast<std::int32_t>(i % 5);
        p.codingBaseFreq = 110.0f * x;
        p.cfdRez = 0.013f * x;
        p.decodingWarp = -0.021f * x;
        p.decodingRez = 1.0f - 0.01f * x;
        // Passes 1 from the fourth program on (0.3333 * 4 = 1.3332).
        p.mix = 0.3333f * x;
    }
    return bank;
}

void BM_WriteBank(benchmark::State& state)
{
    // Built before the loop, so the timing covers str() alone.
    const tessa::TessaloquinBank bank = sampleBank();
    for (auto _ : state)
        benchmark::DoNotOptimize(bank.str());
    // This extra str() call runs after the timed loop and only supplies the length of one text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bank.str().size()));
}
BENCHMARK(BM_WriteBank)->Unit(benchmark::kMicrosecond);

void BM_ReadBank(benchmark::State& state)
{
    const std::string text = sampleBank().str();
    for (auto _ : state) {
        // A new bank per iteration, so its construction and destruction are timed along with the
        // parsing.
        tessa::TessaloquinBank bank(text);
        benchmark::DoNotOptimize(bank.programs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBank)->Unit(benchmark::kMicrosecond);

void BM_WriteProgram(benchmark::State& state)
{
    // Index 7 must exist in the sample bank; BM_ReadProgram parses the text of the same program.
    const tessa::TessaloquinProgram program = sampleBank().programs[7];
    for (auto _ : state)
        benchmark::DoNotOptimize(program.str());
}
BENCHMARK(BM_WriteProgram)->Unit(benchmark::kMicrosecond);

void BM_ReadProgram(benchmark::State& state)
{
    const std::string text = sampleBank().programs[7].str();
    // Reused by every iteration, unlike the bank in BM_ReadBank, so constructing a program stays
    // out of the timing.
    tessa::TessaloquinProgram program;
    for (auto _ : state) {
        program.fromString(text);
        benchmark::DoNotOptimize(program.order);
    }
}
BENCHMARK(BM_ReadProgram)->Unit(benchmark::kMicrosecond);

} // namespace
