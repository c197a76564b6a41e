// Values outside their ranges, from program and bank documents and from the host: each is taken
// at the nearest value in range, and everything that can be asked agrees on it: the value the
// host reads back, the display, the saved chunk and the sound (against a second instance given
// the in-range value itself). Through the binary interface only.
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testhost::BlockBuffers;
using testhost::Plugin;

// The plain ranges hosts are told of, with the element names of the documents.
struct Field {
    int index;
    const char* element;
    double minimum, maximum;
    bool whole;
};

const float kWarp = 0.99f;
const Field kFields[] = {
    {0, "order", 2, 40, true},
    {1, "stereo_link", 0, 1, true},
    {2, "coding_warp", -kWarp, kWarp, false},
    {3, "coding_rate", 0, 1, false},
    {4, "coding_mix", 0, 1, false},
    {5, "coding_method", 0, 4, true},
    {6, "coding_base_freq", 0, 500, false},
    {7, "coding_neg_freq_dev", 0, 0.5, false},
    {8, "cfd_rez", 0, 0.5, false},
    {9, "decoding_warp", -kWarp, kWarp, false},
    {10, "decoding_rotate", 0, 40, true},
    {11, "decoding_rez", -1, 1, false},
    {12, "mix", 0, 1, false},
    {13, "out", 0, 1, false},
};

std::string programDocument(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><program plugin=\"tessaloquin\" "
           "version=\"0.1\"><name>n</name>" +
           elements + "</program>";
}

std::string bankDocument(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><program_bank plugin=\"tessaloquin\" version=\"0.1\">"
           "<program plugin=\"tessaloquin\" version=\"0.1\"><name>n</name>" +
           elements + "</program></program_bank>";
}

// Each instance starts its analysers from tiny random values of its own, on which the adaptation
// of the coding methods depends; the decoding methods have none, and two instances given the same
// values give the same bits. The sound is compared in "decode td".
using Seeded = Plugin;
const char kDecodeTd[] = "<coding_method>4</coding_method>";

// As the documents write a value (nine digits of its float).
std::string number(double v);

// A few blocks of a two-tone input through "code+decode" (or the method the caller left), all
// four outputs of every block.
std::vector<float> render(Plugin& p)
{
    BlockBuffers b(256);
    std::vector<float> all;
    for (int block = 0; block < 12; ++block) {
        for (int i = 0; i < 256; ++i) {
            const float t = static_cast<float>(block * 256 + i);
            b.in[0][static_cast<std::size_t>(i)] = 0.4f * std::sin(0.031f * t) + 0.1f * std::sin(0.29f * t);
            b.in[1][static_cast<std::size_t>(i)] = 0.4f * std::sin(0.047f * t);
            b.in[2][static_cast<std::size_t>(i)] = 0.2f * std::sin(0.011f * t); // side inputs of the decoders
            b.in[3][static_cast<std::size_t>(i)] = 0.2f * std::sin(0.013f * t);
        }
        p.effect()->processReplacing(p.effect(), b.ins, b.outs, 256);
        for (int c = 0; c < 4; ++c)
            all.insert(all.end(), b.out[c].begin(), b.out[c].end());
    }
    return all;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::string number(double v)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(static_cast<float>(v)),
                                 std::chars_format::general, 9); // "%.9g" in the C locale
    return std::string(text, r.ptr);
}

// Expects two instances to agree on parameter `index` (read-back, display), on the whole saved
// state and, when both decode, on the sound.
void expectAgree(Plugin& a, Plugin& b, int index, bool decoding)
{
    AEffect* ea = a.effect();
    AEffect* eb = b.effect();
    const float value = ea->getParameter(ea, index);
    EXPECT_GE(value, 0.f);
    EXPECT_LE(value, 1.f);
    EXPECT_EQ(value, eb->getParameter(eb, index));
    EXPECT_EQ(a.text(vst2::kEffGetParamDisplay, index), b.text(vst2::kEffGetParamDisplay, index));
    EXPECT_EQ(a.chunk(true), b.chunk(true));
    if (decoding) {
        EXPECT_TRUE(sameBits(render(a), render(b)));
    }
}

} // namespace

// Below and above the range, huge, tiny and, for whole-number fields, fractions: the document
// value is recorded and applied at the nearest value in range, for program and bank chunks.
// A finite value whose normalised form overflows (a warp of 3e38) is one of them: it is applied
// as the saved state says.
TEST(DocumentRanges, EveryFieldIsTakenAtItsNearestValueInRange)
{
    for (const Field& f : kFields) {
        struct Case {
            std::string text;
            double expected;
        };
        const double span = f.maximum - f.minimum;
        std::vector<Case> cases = {
            {number(f.minimum - 0.25 * span), f.minimum},
            {number(f.maximum + 0.25 * span), f.maximum},
            {"998", f.maximum},
            {"-998", f.minimum},
            {"3e38", f.maximum},
            {"-3.4e38", f.minimum},
            {"-1e-30", f.whole || f.minimum == 0 ? std::max(0.0, f.minimum) : -1e-30},
        };
        if (f.whole) {
            cases.push_back({"1e-30", f.minimum});
            cases.push_back({number(f.minimum + 0.6), f.minimum + 1});
            cases.push_back({number(f.minimum + 0.5), f.minimum + 1});
            cases.push_back({number(f.maximum - 0.4), f.maximum});
            cases.push_back({number(f.maximum + 0.4), f.maximum});
        } else {
            cases.push_back({"1e-30", f.minimum < 1e-30 ? 1e-30 : f.minimum});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.element) + " = " + c.text);
            const std::string given = std::string("<") + f.element + ">" + c.text + "</" + f.element + ">";
            const std::string inRange =
                std::string("<") + f.element + ">" + number(c.expected) + "</" + f.element + ">";
            // Elements are read in document order: the method goes after the fields before it.
            const bool method = f.index == 5;
            const bool methodFirst = f.index > 5;
            const auto withMethod = [&](const std::string& e) {
                return method ? e : (methodFirst ? kDecodeTd + e : e + kDecodeTd);
            };
            const bool decoding = !method || c.expected >= 3;
            for (const bool preset : {true, false}) {
                Seeded a, b;
                const auto document = preset ? programDocument : bankDocument;
                a.setChunk(document(withMethod(given)), preset);
                b.setChunk(document(withMethod(inRange)), preset);
                EXPECT_NE(a.chunk(true).find(inRange), std::string::npos) << a.chunk(true);
                const float expectedNormalised = static_cast<float>((c.expected - f.minimum) / span);
                EXPECT_NEAR(a.effect()->getParameter(a.effect(), f.index), expectedNormalised, 1e-6);
                expectAgree(a, b, f.index, decoding);
            }
        }
    }
}

// Host values are normalised: a finite one beyond 0..1 is taken at 0 or 1 before anything else
// sees it ("decode warp" 2.0 used to reach output peaks of 1e34, "mix" -FLT_MAX 1e37).
TEST(HostRanges, FiniteValuesBeyondZeroToOneAreTakenAtTheNearestEnd)
{
    const float values[] = {-FLT_MAX, -1e30f, -0.5f, -1e-30f, 1.0000001f, 2.f, 1e30f, FLT_MAX};
    for (const Field& f : kFields) {
        for (const float v : values) {
            SCOPED_TRACE(std::string(f.element) + " = " + number(v));
            const float nearest = v < 0.f ? 0.f : 1.f;
            Seeded a, b;
            for (Plugin* p : {static_cast<Plugin*>(&a), static_cast<Plugin*>(&b)}) {
                AEffect* e = p->effect();
                e->setParameter(e, 5, 1.f); // decode td, then the value under test
                e->setParameter(e, f.index, p == &a ? v : nearest);
            }
            EXPECT_EQ(a.effect()->getParameter(a.effect(), f.index), nearest);
            expectAgree(a, b, f.index, f.index != 5 || nearest == 1.f);
        }
    }
    // Not a number at all: ignored.
    Plugin p;
    AEffect* e = p.effect();
    e->setParameter(e, 12, 0.25f);
    for (const float v : {NAN, INFINITY, -INFINITY})
        e->setParameter(e, 12, v);
    EXPECT_EQ(e->getParameter(e, 12), 0.25f);
}
