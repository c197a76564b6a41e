#include "presets/FactoryBank.h"

#include "presets/TessaloquinBank.h"

#include <utility>

namespace tessa {

namespace {

// Coding methods as the "code method" parameter counts them.
constexpr std::int32_t kCodeFd = 0, kCodeTd = 1, kCodeDecode = 2, kDecodeFd = 3, kDecodeTd = 4;

struct Entry {
    const char* name;
    std::int32_t method;
    std::int32_t order;
    std::int32_t link;
    float codeWarp;
    float codeRate;
    float decodeWarp;
    std::int32_t rotate;
    float rez;
    float mix;
};

// Line pairs use 260 Hz lines with a 0.25 excursion: every line on its own detector bin, all
// below 11 kHz up to order 40. Coders and their decoders share order, warp and line settings.
const Entry kEntries[] = {
    // name                         method       ord link cwarp rate  dwarp rot  rez    mix
    {"Talkbox Voice (td)", kCodeTd, 24, 0, 0.0f, 0.07f, 0.0f, 0, 1.0f, 1.0f},
    {"Talkbox Carrier (td)", kDecodeTd, 24, 0, 0.0f, 0.07f, 0.0f, 0, 1.0f, 1.0f},
    {"Line Voice (fd)", kCodeFd, 16, 0, 0.0f, 0.07f, 0.0f, 0, 1.0f, 1.0f},
    {"Line Carrier (fd)", kDecodeFd, 16, 0, 0.0f, 0.07f, 0.0f, 0, 1.0f, 1.0f},
    {"Formants Up", kCodeDecode, 24, 1, 0.0f, 0.1f, -0.3f, 0, 1.0f, 1.0f},
    {"Formants Down", kCodeDecode, 24, 1, 0.0f, 0.1f, 0.3f, 0, 1.0f, 1.0f},
    {"Chipmunk", kCodeDecode, 32, 1, 0.2f, 0.1f, -0.5f, 0, 1.0f, 1.0f},
    {"Giant", kCodeDecode, 32, 1, -0.2f, 0.1f, 0.5f, 0, 1.0f, 1.0f},
    {"Robot (rotate 1)", kCodeDecode, 16, 1, 0.0f, 0.1f, 0.0f, 1, 1.0f, 1.0f},
    {"Metal Robot (rotate 5)", kCodeDecode, 20, 1, 0.3f, 0.1f, 0.3f, 5, 1.0f, 1.0f},
    {"Buzz (flat residual)", kCodeDecode, 40, 1, 0.5f, 0.05f, 0.5f, 0, 0.0f, 1.0f},
    {"Mirror Resonator", kCodeDecode, 16, 1, 0.0f, 0.1f, 0.0f, 0, -1.0f, 1.0f},
    {"Soft Focus (rez 50%)", kCodeDecode, 24, 1, 0.0f, 0.1f, 0.0f, 0, 0.5f, 1.0f},
    {"Warped Robot (rotate 2)", kCodeDecode, 24, 1, 0.0f, 0.1f, 0.4f, 2, 1.0f, 1.0f},
    {"Vowel Blur (order 6)", kCodeDecode, 6, 1, 0.0f, 0.1f, 0.0f, 0, 0.6f, 1.0f},
    {"Transparent Codec", kCodeDecode, 40, 0, 0.5f, 0.1f, 0.5f, 0, 1.0f, 1.0f},
};

} // namespace

std::string factoryBankDocument()
{
    TessaloquinBank bank;
    bank.programs.clear();
    for (const Entry& e : kEntries) {
        TessaloquinProgram p;
        p.name = e.name;
        p.author = "Tessaloquin factory";
        p.order = e.order;
        p.stereoLink = e.link;
        p.codingWarp = e.codeWarp;
        p.codingRate = e.codeRate;
        p.codingMix = 1.0f;
        p.codingMethod = e.method;
        p.codingBaseFreq = 260.0f;
        p.codingNegFreqDev = 0.25f;
        p.cfdRez = 0.0f;
        p.decodingWarp = e.decodeWarp;
        p.decodingRotate = e.rotate;
        p.decodingRez = e.rez;
        p.mix = e.mix;
        p.out = 1.0f;
        bank.programs.push_back(std::move(p));
    }
    return bank.str();
}

} // namespace tessa
