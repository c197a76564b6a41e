// Renders a fixed table of cases through the whole engine (every coding method, orders 2 to 40,
// linked and unlinked, decode warp, rotate and rez, odd block sizes) and writes every output
// sample to one file. simd_paths.cmake runs it once with the AVX2 code and once with
// TESSA_SIMD=baseline and compares the two files byte for byte.
#include "dsp/WideInstructions.h"
#include "engine/TessaloquinImpl.h"
#include "framework/text.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Case {
    int method;
    int order;
    bool linked;
    const char* decodeWarp;
    const char* rotate;
    const char* rez;
    long block;
};

constexpr long kFrames = 6000;

std::unique_ptr<kor::IKorProcessingUnit<float>> made(int method, int order, bool linked, const Case& c)
{
    std::unique_ptr<kor::IKorProcessingUnit<float>> e(kor::createTessaloquin<float>());
    e->setSampleRate(44100);
    e->setParameter("code method", kor::text::formatFloat(static_cast<float>(method)), false);
    e->setParameter("order", kor::text::formatFloat(static_cast<float>(order)), false);
    e->setParameter("stereo link", linked ? "1" : "0", false);
    e->setParameter("decode warp", c.decodeWarp, false);
    e->setParameter("decode rotate", c.rotate, true);
    e->setParameter("decode rez", c.rez, true);
    e->reset();
    return e;
}

void run(kor::IKorProcessingUnit<float>& e, std::vector<float> (&in)[4], std::vector<float> (&out)[4],
         long block)
{
    long processed = 0;
    for (long pos = 0; pos < kFrames; pos += block) {
        const long n = pos + block <= kFrames ? block : kFrames - pos;
        const float* ins[4];
        float* outs[4];
        for (int c = 0; c < 4; ++c) {
            ins[c] = in[c].data() + pos;
            outs[c] = out[c].data() + pos;
        }
        e.process_di(ins, outs, n, processed, 4, 4);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("code: %s\n", usp::wideInstructions() ? "AVX2" : "baseline");
    std::vector<Case> cases;
    for (int method : {0, 1, 2, 3, 4})
        for (int order : {2, 4, 16, 40})
            for (bool linked : {false, true})
                cases.push_back({method, order, linked, order == 16 ? "0.5" : "0", "0", "1", 512});
    cases.push_back({2, 16, false, "0.3", "0.3", "0.6", 7});
    cases.push_back({2, 40, true, "-0.4", "0.7", "0.2", 1});
    cases.push_back({4, 16, false, "0.5", "0.3", "1", 333});
    cases.push_back({3, 40, false, "0", "0.5", "0.8", 1000});

    std::vector<float> source[4], in[4], out[4];
    std::uint32_t s = 12345;
    for (int c = 0; c < 4; ++c) {
        source[c].resize(kFrames);
        for (long i = 0; i < kFrames; ++i) {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>(s >> 8) / 8388608.f - 1.f;
            // Voiced left, noisy right, with a stretch of near-silence.
            const float tone = c == 0 ? 0.5f * static_cast<float>((i * 37) % 400) / 400.f - 0.25f : 0.f;
            source[c][static_cast<std::size_t>(i)] =
                (i / 1500) % 4 == 3 ? 1e-20f * noise : tone + 0.2f * noise;
        }
        in[c] = source[c];
        out[c].assign(kFrames, 0.f);
    }
    for (const Case& c : cases) {
        // The decoders read what a coder of their kind sends.
        if (c.method >= 3) {
            auto coder = made(c.method == 3 ? 0 : 1, c.order, c.linked, c);
            run(*coder, source, in, 512);
        } else {
            for (int ch = 0; ch < 4; ++ch)
                in[ch] = source[ch];
        }
        auto e = made(c.method, c.order, c.linked, c);
        run(*e, in, out, c.block);
        for (auto& ch : out)
            std::fwrite(ch.data(), sizeof(float), ch.size(), f);
    }
    std::fclose(f);
    std::printf("%zu cases\n", cases.size());
    return 0;
}
