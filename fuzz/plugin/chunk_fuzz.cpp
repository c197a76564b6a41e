// State chunks from a damaged project file: any bytes, any size, as bank or as program.
//
// Input: one mode byte, one size byte, then the chunk. Mode bit 0 chooses program (1) or bank
// (0); bits 1-3 choose how the chunk is made:
//   5     the bytes split at the first two 0xff bytes into head, body and tail, and the body
//         repeated until the chunk is 1.5 to 3 megabytes (banks of thousands of programs, huge
//         names, deep documents); rarer than the others, as each such chunk takes a while;
//   6     a null pointer with a size of zero, as a host with nothing saved sends;
//   other the bytes as they are (an empty chunk included).
// What must hold: SetChunk answers the size; the instance goes on working (texts, blocks with
// finite output); what it saves reads back into a fresh instance as the same text; a chunk that
// cannot be ours changes nothing.
#include "fuzz/plugin/plugin_driver.h"

#include <string>

namespace {

using fuzzhost::Block;
using fuzzhost::Input;
using fuzzhost::Instance;

constexpr std::size_t kLargeChunk = 3u << 20; // 3 MB

std::string inflated(const std::string& bytes, std::size_t repeatHint)
{
    const std::size_t first = bytes.find('\xff');
    const std::size_t second = first == std::string::npos ? std::string::npos : bytes.find('\xff', first + 1);
    std::string head, body, tail;
    if (second == std::string::npos) {
        body = bytes;
    } else {
        head = bytes.substr(0, first);
        body = bytes.substr(first + 1, second - first - 1);
        tail = bytes.substr(second + 1);
    }
    if (body.empty()) body = " ";
    // Between half and all of the large size, so that sizes around every megabyte occur.
    const std::size_t target = kLargeChunk / 2 + (repeatHint % 64) * (kLargeChunk / 128);
    std::string out = head;
    out.reserve(target + body.size() + tail.size());
    while (out.size() < target)
        out += body;
    out += tail;
    return out;
}

void roundTrip(Instance& plugin, bool preset)
{
    Instance fresh;
    const std::string saved = fuzzhost::requireStateSettles(plugin, fresh, preset);
    // Saving twice without a change in between gives the same text.
    FUZZ_REQUIRE(plugin.chunk(preset) == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const uint8_t mode = in.u8();
    const bool preset = (mode & 1) != 0;
    const int how = (mode >> 1) & 7;
    const uint8_t repeatHint = in.u8();
    std::string chunk = in.rest();
    if (how == 5) chunk = inflated(chunk, repeatHint);

    Instance plugin;
    const std::string bankBefore = plugin.chunk(false);
    if (how == 6) {
        FUZZ_REQUIRE(plugin.dispatch(vst2::kEffSetChunk, preset ? 1 : 0, 0, nullptr) == 0);
    } else {
        plugin.setChunk(chunk, preset);
    }
    // Our documents name the plug-in in an attribute; text without that word is someone else's
    // or garbage, and must leave the state exactly as it was.
    if (how == 6 || chunk.find("tessaloquin") == std::string::npos)
        FUZZ_REQUIRE(plugin.chunk(false) == bankBefore);

    fuzzhost::readAllTexts(plugin);
    Block block;
    long clock = 0;
    for (int k = 0; k < 4; ++k)
        plugin.processAndCheck(block, 256, clock);
    roundTrip(plugin, false);
    roundTrip(plugin, true);
    // Selecting another program of whatever bank was loaded keeps the instance working.
    plugin.dispatch(vst2::kEffSetProgram, 0, repeatHint % 16);
    plugin.processAndCheck(block, 64, clock);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::module(); // loaded before the first input, so its coverage counts from the start
    return 0;
}
