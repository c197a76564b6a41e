// Cases a host produced that once broke the plug-in, replayed through the binary interface.
// The undefined conversions show only in the sanitizer builds; every other case checks what
// comes out (texts, levels, finite samples) and fails in any build.
#include "tests/plugin/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using testhost::Plugin;

struct Buffers {
    std::vector<std::vector<float>> in, out;
    explicit Buffers(int frames)
        : in(4, std::vector<float>(static_cast<std::size_t>(frames))),
          out(4, std::vector<float>(static_cast<std::size_t>(frames)))
    {
        for (int i = 0; i < frames; ++i) {
            in[0][static_cast<std::size_t>(i)] = 0.3f * std::sin(0.031f * static_cast<float>(i));
            in[1][static_cast<std::size_t>(i)] = 0.3f * std::sin(0.047f * static_cast<float>(i));
        }
    }
    bool finite(int channels) const
    {
        for (int c = 0; c < channels; ++c)
            for (float x : out[static_cast<std::size_t>(c)])
                if (!std::isfinite(x)) return false;
        return true;
    }
};

// Runs `blocks` blocks of 256 frames; answers whether outputs 1 and 2 stayed finite.
bool runs(Plugin& p, int blocks)
{
    Buffers b(256);
    bool finite = true;
    for (int k = 0; k < blocks; ++k) {
        p.process(b.in, b.out, 256);
        finite = finite && b.finite(2);
    }
    return finite;
}

std::string programWith(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><program plugin=\"tessaloquin\" version=\"0.1\">" +
           elements + "</program>";
}

} // namespace

// A host value far outside 0..1 for the order: the rounded order did not fit the integer it was
// converted to (undefined behaviour), and the display showed a 23-digit order. A host value is
// now taken at the nearest end of 0..1 first: order 40, or 2.
TEST(Hardening, HugeOrderValueIsLimited)
{
    Plugin p;
    AEffect* e = p.effect();
    e->setParameter(e, 0, 1e30f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 0), "40");
    EXPECT_EQ(e->getParameter(e, 0), 1.f);
    EXPECT_TRUE(runs(p, 2));
    e->setParameter(e, 0, -1e30f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 0), "2");
    EXPECT_TRUE(runs(p, 2));
}

// A negative rotation (a host value below 0, or a program that stores one) placed coefficients
// at negative positions of the decoded arrays, over the engine's neighbouring state. Neither can
// arise any more (both are taken at the range's end, 0); the rotation itself still works modulo
// the order.
TEST(Hardening, NegativeRotationIsTakenAtZero)
{
    for (const float method : {0.5f, 1.0f}) { // code+decode, decode td (fed by itself: silence)
        Plugin p;
        AEffect* e = p.effect();
        e->setParameter(e, 0, 14.0f / 38.0f); // order 16
        e->setParameter(e, 5, method);
        e->setParameter(e, 10, -0.5f);
        EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 10), "0");
        EXPECT_TRUE(runs(p, 4));
    }
    Plugin p;
    p.setChunk(programWith("<order>40</order><coding_method>2</coding_method><decoding_rotate>-2147483648</"
                           "decoding_rotate>"),
               true);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 10), "0");
    EXPECT_NE(p.chunk(true).find("<decoding_rotate>0</decoding_rotate>"), std::string::npos);
    EXPECT_TRUE(runs(p, 4));
}

// Huge host values for the integer parameters: converting them to integers was undefined, in
// the setters and in the display text. They are now the range's ends.
TEST(Hardening, HugeIntegerValuesConvertAndDisplay)
{
    Plugin p;
    AEffect* e = p.effect();
    e->setParameter(e, 5, 1e30f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 5), "decode td");
    e->setParameter(e, 5, 0.5f);
    e->setParameter(e, 10, 1e30f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 10), "40");
    EXPECT_TRUE(runs(p, 2));
}

namespace {

// Runs `blocks` blocks of 256 frames of a tone at `level`; answers whether all four outputs
// stayed finite (the coding methods 2 to 4 leave outputs 3 and 4 as they were: zero).
bool allOutputsFinite(Plugin& p, int blocks, float level = 0.3f)
{
    Buffers b(256);
    for (auto& channel : b.in)
        for (float& x : channel)
            x *= level / 0.3f;
    for (int k = 0; k < blocks; ++k) {
        p.process(b.in, b.out, 256);
        if (!b.finite(4)) return false;
    }
    return true;
}

} // namespace

// A program that stores a "cfd dev" or "cfd rez" near the float limit: its normalised value
// overflowed to infinity, which the host then read back and saw displayed, and which tuned the
// negative lines of "code fd" to NaN; later it was ignored, so that the saved state and the sound
// disagreed. Such a value is now taken at the end of its range, recorded and applied.
TEST(Hardening, PlainValueWhoseNormalisedFormOverflowsIsTakenAtTheRangeEnd)
{
    Plugin p;
    AEffect* e = p.effect();
    p.setChunk(programWith("<order>8</order><coding_method>0</coding_method><coding_neg_freq_dev>3.4e38</"
                           "coding_neg_freq_dev>"
                           "<cfd_rez>3.4e38</cfd_rez>"),
               true);
    EXPECT_EQ(e->getParameter(e, 7), 1.f);
    EXPECT_EQ(e->getParameter(e, 8), 1.f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 7), "0.500");
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 8), "50.0");
    EXPECT_NE(p.chunk(true).find("<coding_neg_freq_dev>0.5</coding_neg_freq_dev>"), std::string::npos);
    EXPECT_TRUE(allOutputsFinite(p, 8));
}

// A base frequency or deviation that is finite but so large that a line's step overflows: the
// lines were tuned to an infinite step and sounded NaN on the side outputs of "code fd".
TEST(Hardening, LineStepThatOverflowsGivesASilentLine)
{
    for (const char* lines :
         {"<coding_base_freq>3e38</coding_base_freq>",
          "<coding_base_freq>1e30</coding_base_freq><coding_neg_freq_dev>1e20</coding_neg_freq_dev>"}) {
        Plugin p;
        p.setChunk(programWith(std::string("<order>8</order><coding_method>0</coding_method>") + lines),
                   true);
        EXPECT_TRUE(allOutputsFinite(p, 8)) << lines;
    }
}

// Mixes and gains far outside 0..1 (host values above 1, or program values): their products
// overflowed, and infinity times a gain of zero gave NaN on the outputs.
TEST(Hardening, OverflowingMixOrGainNeverReachesTheHost)
{
    Plugin p; // code+decode, mix 3e38
    AEffect* e = p.effect();
    e->setParameter(e, 5, 0.5f);
    e->setParameter(e, 12, 3e38f);
    EXPECT_TRUE(allOutputsFinite(p, 4, 0.9f));
}

// A jump of "decode warp" (host automation, a program change, or the glide from the reset value
// at the start) made the synthesis lattices unstable while their smoothed warp caught up with
// the target: the allpasses ran with the target and the gains with the smoothed warp. The output
// of a quiet tone ran up to 1e37 within one block. It now stays at the level of the signal.
TEST(Hardening, DecodeWarpJumpKeepsTheSynthesisStable)
{
    for (const float start : {0.5f, 0.06f}) {
        Plugin p;
        AEffect* e = p.effect();
        e->setParameter(e, 5, 0.5f); // code+decode
        e->setParameter(e, 0, 1.0f); // order 40
        e->setParameter(e, 9, start);
        Buffers b(512);
        double peak = 0.0;
        for (int block = 0; block < 120; ++block) {
            if (block == 60) e->setParameter(e, 9, start == 0.5f ? 0.06f : 0.94f);
            p.process(b.in, b.out, 512);
            for (int c = 0; c < 2; ++c)
                for (float x : b.out[static_cast<std::size_t>(c)])
                    peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
        EXPECT_LT(peak, 10.0) << "decode warp starting at " << start;
    }
}

// A line of "code fd" below about 2.4 Hz (a low "cfd freq", or a "cfd dev" near 1 for the
// negative line of the first coefficient): 2 cos(omega) rounds to exactly 2 in single precision
// and the oscillator's recursion became a ramp that grew by omega every sample, up to a side
// channel of a thousand after six minutes. A line carries a coefficient of at most 1 divided by
// the order, so the side outputs stay within 1.
TEST(Hardening, VeryLowLineStaysWithinFullScale)
{
    for (const float freq : {0.002f, 0.0f}) { // 1 Hz; and 0 Hz, silent by design
        Plugin p;
        AEffect* e = p.effect();
        e->setParameter(e, 5, 0.0f); // code fd
        e->setParameter(e, 0, 0.0f); // order 2
        e->setParameter(e, 6, freq); // cfd freq
        e->setParameter(e, 7, 0.0f); // cfd dev 0: both lines of a coefficient at the same frequency
        Buffers b(512);
        double peak = 0.0;
        for (int block = 0; block < 180; ++block) { // about two seconds
            p.process(b.in, b.out, 512);
            for (int c = 2; c < 4; ++c)
                for (float x : b.out[static_cast<std::size_t>(c)])
                    peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
        EXPECT_LE(peak, 1.0) << "cfd freq " << freq;
    }
}
