// Untrusted preset texts: every byte string goes to the program reader and the bank reader.
// What reads must write and read back to the same values; a failed read must leave the program
// exactly as it was; and the nesting guard must count what the parser builds.
#include "presets/PresetXml.h"
#include "presets/TessaloquinBank.h"
#include "presets/TessaloquinProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using tessa::TessaloquinBank;
using tessa::TessaloquinProgram;

void require(bool ok)
{
    if (!ok) std::abort();
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A text made only of blanks is not kept by the parser: it reads back empty.
std::string asReadBack(const std::string& s)
{
    return s.find_first_not_of(" \t\n\r") == std::string::npos ? std::string() : s;
}

bool same(const TessaloquinProgram& a, const TessaloquinProgram& b, bool textsAsReadBack)
{
    const auto text = [&](const std::string& x, const std::string& y) {
        return (textsAsReadBack ? asReadBack(x) : x) == y;
    };
    return text(a.name, b.name) && text(a.author, b.author) && a.order == b.order &&
           a.stereoLink == b.stereoLink && sameBits(a.codingWarp, b.codingWarp) &&
           sameBits(a.codingRate, b.codingRate) && sameBits(a.codingMix, b.codingMix) &&
           a.codingMethod == b.codingMethod && sameBits(a.codingBaseFreq, b.codingBaseFreq) &&
           sameBits(a.codingNegFreqDev, b.codingNegFreqDev) && sameBits(a.cfdRez, b.cfdRez) &&
           sameBits(a.decodingWarp, b.decodingWarp) && a.decodingRotate == b.decodingRotate &&
           sameBits(a.decodingRez, b.decodingRez) && sameBits(a.mix, b.mix) && sameBits(a.out, b.out);
}

TessaloquinProgram sentinel()
{
    TessaloquinProgram p;
    p.name = "before";
    p.author = "someone";
    p.order = 17;
    p.stereoLink = 1;
    p.codingWarp = -0.0f;
    p.codingRate = 0.3f;
    p.cfdRez = 0.7f;
    p.mix = 0.25f;
    return p;
}

std::size_t treeDepth(const tessa::presetxml::Node& node, std::size_t level)
{
    // Bounded by the guard (at most kMaxNesting levels), so recursion is safe here.
    std::size_t deepest = level;
    for (const tessa::presetxml::Node* c = node.first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element) {
            const std::size_t d = treeDepth(*c, level + 1);
            if (d > deepest) deepest = d;
        }
    return deepest;
}

void checkGuard(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const std::size_t counted = tessa::presetxml::elementNesting(buffer.data());
    if (counted > tessa::presetxml::kMaxNesting) return;
    try {
        tessa::presetxml::Document document;
        document.parse<tessa::presetxml::kParseFlags>(buffer.data());
        require(treeDepth(document, 0) == counted);
    } catch (const rapidxml::parse_error&) {
    }
}

void readProgram(const std::string& text)
{
    const TessaloquinProgram before = sentinel();
    TessaloquinProgram p = before;
    try {
        p.fromString(text);
    } catch (const std::exception&) {
        require(same(p, before, false));
        return;
    }
    const TessaloquinProgram back(p.str());
    require(same(p, back, true));
}

void readBank(const std::string& text)
{
    std::vector<TessaloquinProgram> programs;
    try {
        programs = TessaloquinBank::fromString(text);
    } catch (const std::exception&) {
        return;
    }
    TessaloquinBank bank;
    bank.programs = programs;
    const std::vector<TessaloquinProgram> back = TessaloquinBank::fromString(bank.str());
    require(back.size() == programs.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        require(same(programs[i], back[i], true));
    try {
        const TessaloquinBank constructed(text);
        require(!programs.empty() && constructed.programs.size() == programs.size());
    } catch (const std::logic_error&) {
        require(programs.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkGuard(text);
    readProgram(text);
    readBank(text);
    return 0;
}
