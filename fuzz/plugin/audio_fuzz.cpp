// Audio a host may hand over: NaN and infinities from a broken plug-in upstream, denormals,
// huge values, silence, in every coding method, with garbage on the side-information inputs of
// "decode fd" and "decode td", in separate or aliased buffers, and through a coder instance whose
// side channels reach a decoder instance damaged on the way.
//
// Input: a setup (method, order, link, warps, rezes, rotation, line frequency and deviation,
// mixes, all in 0..1, plus a shape byte), then blocks, each with a frame count, a fill mode and a
// short pattern of floats that the fill repeats or scatters over the four inputs.
// What must hold: every sample a method writes is finite, whatever came in; channels it does not
// write keep what the host left there.
#include "fuzz/plugin/plugin_driver.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using fuzzhost::Block;
using fuzzhost::Input;
using fuzzhost::Instance;

void setUp(Instance& plugin, Input& in, int method)
{
    plugin.setParameter(5, static_cast<float>(method) / 4.0f);
    // order, link, code warp, code rate, code mix, (method), cfd freq, cfd dev, cfd rez,
    // decode warp, decode rotate, decode rez, mix, out
    for (int32_t index : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13}) {
        const uint8_t b = in.u8();
        if (b == 0) continue; // keep the program's value
        plugin.setParameter(index, static_cast<float>(b - 1) / 254.0f);
    }
}

struct Pattern {
    std::vector<float> values;
    float at(std::size_t i) const { return values.empty() ? 0.0f : values[i % values.size()]; }
};

Pattern readPattern(Input& in)
{
    Pattern p;
    const std::size_t count = in.u8() % 48;
    for (std::size_t i = 0; i < count; ++i)
        p.values.push_back(in.flag() ? in.rawFloat() : in.anyFloat());
    return p;
}

// Fills inputs 1..4 for one block. Modes: the pattern repeated on every channel; a tone with
// pattern values scattered over it; the pattern on the side inputs only over a tone; all one
// special value; denormals only.
void fill(Block& b, int frames, uint8_t mode, const Pattern& p, long& clock, uint32_t scatter)
{
    b.tones(frames, clock);
    switch (mode % 5) {
    case 0:
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < frames; ++i)
                b.in[c][i] = p.at(static_cast<std::size_t>(i * 4 + c));
        break;
    case 1:
        for (std::size_t k = 0; k < p.values.size(); ++k) {
            const uint32_t where =
                (scatter + static_cast<uint32_t>(k) * 2654435761u) % static_cast<uint32_t>(frames * 4 + 1);
            const int c = static_cast<int>(where % 4);
            const int i = static_cast<int>(where / 4);
            if (i < frames) b.in[c][i] = p.values[k];
        }
        break;
    case 2:
        for (int c = 2; c < 4; ++c)
            for (int i = 0; i < frames; ++i)
                b.in[c][i] = p.at(static_cast<std::size_t>(i * 2 + c));
        break;
    case 3: {
        const float v = p.at(scatter);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < frames; ++i)
                b.in[c][i] = v;
        break;
    }
    default:
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < frames; ++i)
                b.in[c][i] = std::numeric_limits<float>::denorm_min() * static_cast<float>((i + c) % 7 - 3);
        break;
    }
}

void checkBlock(const Block& b, int frames, int method, bool aliased)
{
    const float* const* written = aliased ? b.inPtr : b.outPtr;
    const int channels = method <= 1 ? 4 : 2;
    for (int c = 0; c < channels; ++c)
        FUZZ_REQUIRE(fuzzhost::allFinite(written[c], static_cast<std::size_t>(frames)));
    if (!aliased && method >= 2) FUZZ_REQUIRE(b.outputUntouched(2, frames) && b.outputUntouched(3, frames));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const uint8_t shape = in.u8();
    const bool chain = (shape & 0x80) != 0;
    const int method = chain ? 3 + (shape & 1) : (shape & 0x7f) % 5;

    Instance plugin;
    setUp(plugin, in, method);
    std::unique_ptr<Instance> coder;
    if (chain) {
        // A second instance codes the same way (fd lines into decode fd, td frames into decode td).
        coder = std::make_unique<Instance>();
        setUp(*coder, in, method == 3 ? 0 : 1);
    }
    FUZZ_REQUIRE(plugin.method() == method);

    Block block, coded;
    long clock = 0;
    while (!in.empty()) {
        // Mostly short blocks (each sample costs the same, and the fuzzer should spend its time
        // on contents), now and then up to 1024 frames.
        const uint8_t length = in.u8();
        const int frames = length < 240 ? length : 64 * (length - 239);
        const uint8_t mode = in.u8();
        const bool aliased = !chain && (mode & 0x80) != 0;
        const uint32_t scatter = in.u32();
        const Pattern pattern = readPattern(in);
        if (chain) {
            // The coder's input is damaged too; its side channels are damaged again on the way.
            fill(coded, frames, mode, pattern, clock, scatter);
            coded.markOutputs(frames);
            coder->process(coded, frames);
            checkBlock(coded, frames, method == 3 ? 0 : 1, false);
            for (int c = 0; c < 4; ++c)
                std::copy(coded.out[c].begin(), coded.out[c].begin() + frames, block.in[c].begin());
            for (std::size_t k = 0; k < pattern.values.size() && frames > 0; ++k) {
                const uint32_t where =
                    (scatter ^ static_cast<uint32_t>(k * 40503u)) % static_cast<uint32_t>(frames);
                block.in[2 + (k & 1)][where] = pattern.values[k];
            }
        } else {
            fill(block, frames, mode, pattern, clock, scatter);
        }
        block.markOutputs(frames);
        if (aliased)
            plugin.record()->processReplacing(plugin.record(), block.inPtr, block.inPtr, frames);
        else
            plugin.process(block, frames);
        checkBlock(block, frames, method, aliased);
    }
    // Whatever came in, clean audio afterwards comes out finite too.
    for (int k = 0; k < 2; ++k)
        plugin.processAndCheck(block, 256, clock);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::module(); // loaded before the first input, so its coverage counts from the start
    return 0;
}
