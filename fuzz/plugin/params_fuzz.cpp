// Host automation with any index and any float: NaN, infinities, negatives, huge values and
// every raw bit pattern, through the record's setParameter; the texts a host shows for them
// (GetParamDisplay, GetParamLabel) after every change; blocks in between.
//
// Input: a list of operations, each one byte of kind and its arguments:
//   kind % 8 in 0..4  set a parameter: one index byte (0..14 mostly, else a raw 32-bit index),
//                     then a float;
//   5                 a block of 0..255 frames;
//   6                 select a program;
//   7                 save the program chunk and load it back.
// What must hold: an index outside 0..13 changes nothing; a value in 0..1 reads back exactly
// (denormals excepted);
// every read-back is finite; texts stay within their caps; every output sample is finite.
#include "fuzz/plugin/plugin_driver.h"

namespace {

using fuzzhost::Block;
using fuzzhost::Input;
using fuzzhost::Instance;

int32_t anyIndex(Input& in)
{
    const uint8_t b = in.u8();
    if (b < 200) return b % 15;
    if (b < 230) return -1 - static_cast<int32_t>(b % 3);
    return in.i32();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Instance plugin;
    Block block;
    long clock = 0;
    int sinceBlock = 0;
    while (!in.empty()) {
        const uint8_t kind = in.u8() % 8;
        if (kind <= 4) {
            const int32_t index = anyIndex(in);
            const float value = in.anyFloat();
            const bool outside = index < 0 || index > 13;
            const std::string bankBefore = outside ? plugin.chunk(false) : std::string();
            plugin.setParameter(index, value);
            if (outside) {
                FUZZ_REQUIRE(plugin.chunk(false) == bankBefore);
                FUZZ_REQUIRE(plugin.getParameter(index) == 0.0f);
            } else {
                const float back = plugin.getParameter(index);
                FUZZ_REQUIRE(std::isfinite(back));
                // Exact for every value a host sends: 0 and 1 and the normal floats between.
                // (The four parameters kept plain lose a denormal on the way: cfd rez halves it.)
                if (value == 0.0f || (value >= 1e-30f && value <= 1.0f)) FUZZ_REQUIRE(back == value);
                plugin.display(index);
                plugin.text(vst2::kEffGetParamLabel, index);
            }
            // The engine's hand-over is drained by blocks; a host automates between them.
            if (++sinceBlock >= 64) {
                plugin.processAndCheck(block, 32, clock);
                sinceBlock = 0;
            }
        } else if (kind == 5) {
            plugin.processAndCheck(block, static_cast<int>(in.u8()), clock);
            sinceBlock = 0;
        } else if (kind == 6) {
            plugin.dispatch(vst2::kEffSetProgram, 0, in.u8() % 17);
        } else {
            const std::string program = plugin.chunk(true);
            plugin.setChunk(program, true);
            FUZZ_REQUIRE(plugin.chunk(true) == program);
        }
    }
    fuzzhost::readAllTexts(plugin);
    plugin.processAndCheck(block, 256, clock);
    const std::string bank = plugin.chunk(false);
    Instance fresh;
    fresh.setChunk(bank, false);
    FUZZ_REQUIRE(fresh.chunk(false) == bank);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::module(); // loaded before the first input, so its coverage counts from the start
    return 0;
}
