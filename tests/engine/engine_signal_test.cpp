// The engine on real signals: every coding method, two engines joined as two plug-in instances.
#include "rig.h"
#include "signals.h"
#include "tests/support/measures.h"

#include "engine/Rotation.h"
#include "engine/sideinfo/FreqDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace {

constexpr std::size_t kSeconds2 = 88200;

using testsupport::snrDb;

bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// A program for code+decode resynthesis: linked, rez 1, rotate 0, equal warps.
void resynthesis(Rig& rig, int order, float warp)
{
    rig.setPlain("code method", 2);
    rig.setPlain("order", static_cast<float>(order));
    rig.setPlain("stereo link", 1);
    rig.setPlain("code warp", warp);
    rig.setPlain("decode warp", warp);
    rig.setPlain("decode rez", 1);
    rig.setPlain("decode rotate", 0);
    rig.setPlain("code rate", 0.3f);
    rig.unit->reset();
}

} // namespace

// Code+decode with matching settings gives back the input once the warp has settled, linked and
// unlinked (each channel its own, with different signals left and right), at every order.
TEST(EngineSignal, CodeDecodeResynthesises)
{
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    const Case signals[] = {{"vowels", testsig::vowels(kSeconds2)},
                            {"chirp", testsig::chirp(kSeconds2)},
                            {"noise", testsig::noise(kSeconds2)}};
    const auto other = testsig::noise(kSeconds2, 7, 0.3f);
    for (const auto& s : signals)
        for (int link : {1, 0})
            for (int order : {4, 16, 40})
                for (float warp : {0.f, 0.5f}) {
                    Rig rig;
                    resynthesis(rig, order, warp);
                    rig.setPlain("stereo link", static_cast<float>(link));
                    const auto& right = link ? s.signal : other;
                    const auto out = rig.runStereo(s.signal, right);
                    const std::string what = std::string(s.name) + (link ? " linked" : " unlinked") +
                                             " order " + std::to_string(order) + " warp " +
                                             std::to_string(warp);
                    // The analysers' warp glides in from its reset value for about a second.
                    EXPECT_GT(snrDb(s.signal, out[0], 66150), 40.0) << what;
                    EXPECT_GT(snrDb(right, out[1], 66150), 40.0) << what << ", right";
                    if (link) {
                        EXPECT_EQ(out[0], out[1]);
                    }
                    EXPECT_EQ(out[2], std::vector<float>(s.signal.size(), Rig::kUntouched));
                    EXPECT_EQ(out[3], std::vector<float>(s.signal.size(), Rig::kUntouched));
                }
    Rig silent;
    resynthesis(silent, 16, 0.f);
    const std::vector<float> zeros(20000, 0.f);
    const auto out = silent.runStereo(zeros, zeros);
    for (float v : out[0])
        ASSERT_EQ(v, 0.f);
}

// The per-sample rotation against its definition, for every order and every rotation of one
// turn either way (and far beyond), at both ends of the array.
TEST(EngineSignal, RotationPlacesEntryJAtJPlusRModN)
{
    for (long n = 1; n <= 40; ++n)
        for (long r : {-2 * n - 1, -n, -n + 1, -1L, 0L, 1L, n - 1, n, n + 3, 1000L, -1000L}) {
            float from[41], to[41], expected[41];
            for (long j = 0; j <= 40; ++j) {
                from[j] = static_cast<float>(j + 1);
                to[j] = expected[j] = -1.f;
            }
            for (long j = 0; j < n; ++j)
                expected[(((j + r) % n) + n) % n] = from[j];
            tessa::rotateCopy(from, to, n, tessa::rotationShift(r, n));
            for (long j = 0; j <= 40; ++j)
                ASSERT_EQ(to[j], expected[j]) << "order " << n << " rotate " << r << " at " << j;
        }
}

TEST(EngineSignal, RotateRezAndMix)
{
    const auto x = testsig::vowels(kSeconds2);
    auto run = [&](float rotate, float rez, float mix) {
        asp::reseedShared(11);
        Rig rig;
        resynthesis(rig, 16, 0.f);
        rig.setPlain("decode rotate", rotate);
        rig.setPlain("decode rez", rez);
        rig.setPlain("mix", mix);
        rig.unit->reset();
        return rig.runStereo(x, x)[0];
    };
    const auto plain = run(0, 1, 1);
    // A rotation by a multiple of the order changes nothing; any other rotation colours the sound.
    EXPECT_EQ(run(16, 1, 1), plain);
    EXPECT_EQ(run(32, 1, 1), plain);
    EXPECT_LT(snrDb(x, run(3, 1, 1), 22050), snrDb(x, plain, 22050) - 10.0);
    // The rotation turns round the order in force, whichever of the two was set last: 16 places
    // at order 12 are 4 places.
    auto rotateThenOrder = [&](float rotate) {
        asp::reseedShared(11);
        Rig rig;
        resynthesis(rig, 16, 0.f);
        rig.setPlain("decode rotate", rotate);
        rig.setPlain("order", 12);
        rig.unit->reset();
        return rig.runStereo(x, x)[0];
    };
    EXPECT_EQ(rotateThenOrder(16), rotateThenOrder(4));
    EXPECT_NE(rotateThenOrder(16), rotateThenOrder(0));

    // Rez 0 makes the synthesis flat: the output is the residual (mix 0) brought to the input's
    // level.
    const auto residual = run(0, 1, 0);
    const auto flat = run(0, 0, 1);
    double rr = 0, ff = 0, rf = 0, xx = 0;
    for (std::size_t i = 22050; i < x.size(); ++i) {
        rr += double(residual[i]) * residual[i];
        ff += double(flat[i]) * flat[i];
        rf += double(residual[i]) * flat[i];
        xx += double(x[i]) * x[i];
    }
    EXPECT_GT(rf / std::sqrt(rr * ff), 0.8) << "the flat synthesis is the residual, scaled";
    EXPECT_NEAR(10.0 * std::log10(ff / xx), 0.0, 1.5) << "at the input's level";

    // Mix 0 gives the coder's residual times the output gain gliding in from 0 after the reset.
    asp::reseedShared(11);
    Rig coder;
    resynthesis(coder, 16, 0.f);
    coder.setPlain("code method", 1);
    coder.unit->reset();
    const auto coded = coder.runStereo(x, x);
    float outSmoothed = 0.f;
    for (std::size_t i = 0; i < 1000; ++i) {
        outSmoothed = (outSmoothed - 1.f) * 0.99f + 1.f;
        ASSERT_EQ(residual[i], coded[0][i] * outSmoothed) << i;
    }

    // A negative rez inverts every synthesis coefficient (the inhibitor may scale the whole set
    // down while the inverted filter runs hot, so compare the ratios).
    Rig up, down;
    for (Rig* r : {&up, &down})
        resynthesis(*r, 16, 0.f);
    down.setPlain("decode rez", -1);
    up.runStereo(x, x);
    down.runStereo(x, x);
    const float* u = up.engine().synthCurrentCoefficients(0);
    const float* d = down.engine().synthCurrentCoefficients(0);
    const float ratio = d[0] / u[0];
    EXPECT_LT(ratio, 0.f);
    EXPECT_GE(ratio, -1.0001f);
    for (int i = 1; i < 16; ++i)
        if (std::fabs(u[i]) > 0.05f) {
            EXPECT_NEAR(d[i] / u[i], ratio, 1e-3) << i;
        }
}

TEST(EngineSignal, ChannelUseByMethod)
{
    const auto x = testsig::chirp(8192);
    for (int method = 0; method <= 4; ++method) {
        Rig rig;
        rig.setPlain("code method", static_cast<float>(method));
        rig.setPlain("order", 8);
        const auto out = rig.run({&x, &x, &x, &x});
        const bool coder = method <= 1;
        for (int c = 0; c < 4; ++c) {
            const bool untouched = out[c] == std::vector<float>(x.size(), Rig::kUntouched);
            EXPECT_EQ(untouched, c >= 2 && !coder) << "method " << method << " output " << c + 1;
            EXPECT_TRUE(allFinite(out[c]));
        }
    }
}

TEST(EngineSignal, BlockDriverCorners)
{
    Rig rig;
    rig.setPlain("code method", 2);
    float buffer[4][64] = {};
    const float* ins[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
    float* outs[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
    long processed = 99;
    EXPECT_EQ(rig.unit->process(buffer[0], buffer[1], 64, processed, 4, 4), 0.f);
    EXPECT_EQ(processed, 99);
    rig.unit->process_di(ins, outs, 0, processed, 4, 4);
    EXPECT_EQ(processed, 0);
    rig.unit->process_di(ins, outs, 64, processed, 1, 1);
    EXPECT_EQ(processed, 64);

    // The caller's floating-point control word comes back unchanged.
    const unsigned int before = _mm_getcsr();
    rig.unit->process_di(ins, outs, 64, processed, 4, 4);
    EXPECT_EQ(_mm_getcsr(), before);

    // Two inputs and four outputs in code+decode run the coder twice over the block.
    const auto x = testsig::vowels(512);
    Rig twice, once;
    for (Rig* r : {&twice, &once})
        r->setPlain("code method", 2);
    std::vector<float> o[4];
    for (auto& v : o)
        v.assign(512, 0.f);
    const float* in2[2] = {x.data(), x.data()};
    float* out4[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
    twice.unit->process_di(in2, out4, 512, processed, 2, 4);
    std::vector<float> xx(x);
    xx.insert(xx.end(), x.begin(), x.end());
    once.runStereo(xx, xx, 512);
    EXPECT_EQ(twice.unit->getUserData("Kc_l"), once.unit->getUserData("Kc_l"));
}

// Code+decode runs the next sample's analysis inside each synthesis and each sample's ending a
// while later; a block of one frame leaves nothing to overlap, so it is the plain sample-by-sample
// order. Every block size gives its bits, in every setting that changes what the loop does.
// Code+decode and the linked coders carry the next sample's analysis in the pass of the current
// one within a block; a one-frame block is the plain sample-by-sample order.
TEST(EngineSignal, PipelinedMethodsGiveTheSameBitsAtEveryBlockSize)
{
    const auto l = testsig::vowels(6000);
    auto r = testsig::chirp(6000);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] *= 0.5f;
    struct Case {
        int method;
        int order;
        bool linked;
        float codeWarp, decodeWarp, rotate, rez, codeMix;
    };
    const Case cases[] = {
        {2, 4, false, 0.f, 0.f, 0, 1.f, 1.f},       {2, 16, false, 0.5f, 0.5f, 0, 1.f, 0.7f},
        {2, 40, false, 0.3f, -0.2f, 0, 0.6f, 1.f},  {2, 16, false, 0.f, 0.f, 3, 1.f, 1.f},
        {2, 4, true, 0.f, 0.f, 0, 1.f, 0.5f},       {2, 16, true, 0.5f, 0.5f, 0, 1.f, 1.f},
        {2, 40, true, 0.3f, -0.2f, 0, -0.5f, 0.8f}, {2, 40, true, 0.f, 0.f, 7, 1.f, 1.f},
        {0, 4, true, 0.f, 0.f, 0, 1.f, 1.f},        {0, 40, true, 0.5f, 0.f, 0, 1.f, 0.7f},
        {1, 16, true, 0.3f, 0.f, 0, 1.f, 1.f},      {1, 40, true, -0.4f, 0.f, 0, 1.f, 0.5f},
    };
    for (const auto& c : cases) {
        std::array<std::vector<float>, 4> outs[3];
        const long blocks[3] = {1, 512, 333};
        for (int b = 0; b < 3; ++b) {
            asp::reseedShared(11);
            Rig rig;
            rig.setPlain("code method", static_cast<float>(c.method));
            rig.setPlain("order", static_cast<float>(c.order));
            rig.setPlain("stereo link", c.linked ? 1.f : 0.f);
            rig.setPlain("code warp", c.codeWarp);
            rig.setPlain("decode warp", c.decodeWarp);
            rig.setPlain("decode rotate", c.rotate);
            rig.setPlain("decode rez", c.rez);
            rig.setPlain("code mix", c.codeMix);
            outs[b] = rig.runStereo(l, r, blocks[b]);
        }
        // The coders' four outputs, code+decode's two.
        const int channels = c.method == 2 ? 2 : 4;
        for (int b = 1; b < 3; ++b)
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ(outs[b][ch], outs[0][ch])
                    << "method " << c.method << " order " << c.order << (c.linked ? " linked" : "")
                    << " block " << blocks[b] << " channel " << ch + 1;
    }
}

// A NaN or an infinity is taken as silence before it reaches any recursive state.
TEST(EngineSignal, NonFiniteInputIsSilence)
{
    const auto x = testsig::vowels(20000);
    for (int method = 0; method <= 4; ++method)
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
            auto poisoned = x, zeroed = x;
            poisoned[5000] = bad;
            zeroed[5000] = 0.f;
            std::array<std::vector<float>, 4> outA, outB;
            for (int which = 0; which < 2; ++which) {
                asp::reseedShared(5);
                Rig r;
                r.setPlain("code method", static_cast<float>(method));
                r.setPlain("stereo link", method % 2 ? 1.f : 0.f);
                const auto& x = which ? zeroed : poisoned;
                (which ? outB : outA) = r.run({&x, &x, &x, &x});
            }
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(allFinite(outA[c])) << method;
                EXPECT_EQ(outA[c], outB[c]) << "method " << method << " output " << c + 1;
            }
        }
}

// Engine A in "code td" feeds engine B in "decode td" as two plug-in instances would.
TEST(EngineChain, TimeDomainTargetsLockOntoTheSender)
{
    const auto x = testsig::vowels(12000);
    for (int order : {2, 16, 40}) {
        Rig a, b;
        a.setPlain("code method", 1);
        b.setPlain("code method", 4);
        for (Rig* r : {&a, &b}) {
            r->setPlain("order", static_cast<float>(order));
            r->setPlain("stereo link", 0);
        }
        const long L = 2 * order + 4;
        float frameCoefficients[2][40] = {};
        int checked = 0;
        for (std::size_t t = 0; t < x.size(); ++t) {
            float in[4] = {x[t], -x[t], 0.f, 0.f};
            float mid[4] = {0.f, 0.f, 0.f, 0.f};
            float out[4] = {0.f, 0.f, 0.f, 0.f};
            const float* ins[4] = {&in[0], &in[1], &in[2], &in[3]};
            float* mids[4] = {&mid[0], &mid[1], &mid[2], &mid[3]};
            const float* midIn[4] = {&mid[0], &mid[1], &mid[2], &mid[3]};
            float* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
            long processed = 0;
            a.unit->process_di(ins, mids, 1, processed, 4, 4);
            const long phase = static_cast<long>(t) % L;
            if (phase == 0)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < order; ++i)
                        frameCoefficients[c][i] = a.engine().analyserCoefficients(c)[i];
            b.unit->process_di(midIn, outs, 1, processed, 4, 4);
            if (phase == L - 1) {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < order; ++i) {
                        const float k = frameCoefficients[c][i];
                        // Each frame travels at the voice's level and is divided by it again.
                        const float expected = std::fabs(k) < 1e-9f ? 1e-7f : -k;
                        ASSERT_NEAR(b.engine().synthTargetCoefficients(c)[i], expected,
                                    1e-6f * std::fabs(k) + 1e-9f)
                            << "order " << order << " t " << t << " channel " << c << " index " << i;
                    }
                ++checked;
            }
            ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
        }
        EXPECT_GT(checked, 10);
    }
}

// The same with "code fd" into "decode fd": once per 1024 samples the targets follow the
// sender's coefficients with the right signs.
TEST(EngineChain, FrequencyDomainTargetsFollowTheSender)
{
    // A stationary all-pole process keeps the sender's coefficients steady over a frame.
    auto x = testsig::noise(44100 * 3, 7, 0.2f);
    double y1 = 0, y2 = 0;
    for (auto& v : x) {
        const double y = v + 1.3 * y1 - 0.6 * y2;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y * 0.3);
    }
    for (int order : {4, 16, 40}) {
        Rig a, b;
        a.setPlain("code method", 0);
        b.setPlain("code method", 3);
        for (Rig* r : {&a, &b}) {
            r->setPlain("order", static_cast<float>(order));
            r->setPlain("stereo link", 1);
            r->setPlain("code rate", 0.5f);
            r->setPlain("cfd freq", 2.f * 44100.f / 1024.f); // lines on even bins
            r->set("cfd dev", 0.5f);                         // negative lines on odd bins
        }
        double worst = 0;
        int frames = 0;
        const std::size_t block = 1024;
        std::vector<float> a4[4], b4[4];
        for (auto& v : a4)
            v.assign(block, 0.f);
        for (auto& v : b4)
            v.assign(block, 0.f);
        for (std::size_t pos = 0; pos + block <= x.size(); pos += block) {
            const float* ins[4] = {x.data() + pos, x.data() + pos, x.data() + pos, x.data() + pos};
            float* aOut[4] = {a4[0].data(), a4[1].data(), a4[2].data(), a4[3].data()};
            const float* bIn[4] = {a4[0].data(), a4[1].data(), a4[2].data(), a4[3].data()};
            float* bOut[4] = {b4[0].data(), b4[1].data(), b4[2].data(), b4[3].data()};
            long processed = 0;
            a.unit->process_di(ins, aOut, static_cast<long>(block), processed, 4, 4);
            b.unit->process_di(bIn, bOut, static_cast<long>(block), processed, 4, 4);
            if (pos < 44100) continue; // let the sender settle
            ++frames;
            for (int i = 0; i < order; ++i) {
                const float k = a.engine().analyserCoefficients(0)[i];
                const float target = b.engine().synthTargetCoefficients(0)[i];
                if (std::fabs(k) > 0.05f) {
                    EXPECT_EQ(target<0, k> 0) << "order " << order << " index " << i;
                }
                worst = std::fmax(worst, std::fabs(target + k));
            }
        }
        EXPECT_GT(frames, 50);
        EXPECT_LT(worst, 0.05) << "order " << order;
        std::printf("fd chain order %d: worst |target + k| = %.4f\n", order, worst);
    }
}

namespace {

/** A voice-like test signal of known spectrum: noise through an all-pole filter with three
 *  resonances, plus a white floor 50 dB below it (a voice's spectrum does not fall without end),
 *  scaled to 0.3 rms; and that spectrum. */
struct KnownVoice {
    static constexpr int kPoles = 3;
    double freq[kPoles] = {600.0, 1250.0, 2500.0};
    double bandwidth[kPoles] = {120.0, 150.0, 200.0};
    double floorShare = 1e-5; // white floor power over the filtered power
    double excitationPower = 0, floorPower = 0;
    double rate = 44100.0;

    std::vector<float> render(std::size_t n)
    {
        const auto e = testsig::noise(n, 3, 0.05f);
        const auto w = testsig::noise(n, 5, 1.0f);
        std::vector<double> y(n);
        double y1[kPoles] = {}, y2[kPoles] = {}, py = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double s = e[i];
            for (int p = 0; p < kPoles; ++p) {
                const double r = radius(p), c = 2.0 * r * std::cos(2.0 * M_PI * freq[p] / rate);
                const double v = s + c * y1[p] - r * r * y2[p];
                y2[p] = y1[p];
                y1[p] = v;
                s = v;
            }
            y[i] = s;
            py += s * s;
        }
        py /= static_cast<double>(n);
        excitationPower = 0.05 * 0.05 / 3.0;
        floorPower = py * floorShare;
        const double floorAmplitude = std::sqrt(3.0 * floorPower), scale = 0.3 / std::sqrt(py);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>((y[i] + floorAmplitude * w[i]) * scale);
        return x;
    }

    double radius(int p) const { return std::exp(-M_PI * bandwidth[p] / rate); }

    /** The power spectrum in dB at f Hz (up to a constant). */
    double responseDb(double f) const
    {
        double h2 = 1.0;
        const double o = 2.0 * M_PI * f / rate;
        for (int p = 0; p < kPoles; ++p) {
            const double r = radius(p), w = 2.0 * M_PI * freq[p] / rate;
            // 1 - 2 r cos(w) z^-1 + r^2 z^-2 on the unit circle.
            const double re = 1.0 - 2.0 * r * std::cos(w) * std::cos(o) + r * r * std::cos(2 * o);
            const double im = 2.0 * r * std::cos(w) * std::sin(o) - r * r * std::sin(2 * o);
            h2 /= re * re + im * im;
        }
        return 10.0 * std::log10(h2 * excitationPower + floorPower);
    }
};

/** Mean power spectrum in dB of x[from..] at 2048-point resolution (Hann-windowed frames, so
 *  that the resonances do not leak over the valleys), one value per bin. */
std::vector<double> spectrumDb(const std::vector<float>& x, std::size_t from)
{
    constexpr long n = 2048;
    kor::FreqDetector detector(n);
    std::vector<double> sum(n / 2, 0.0);
    for (std::size_t start = from; start + n <= x.size(); start += n) {
        bool done = false;
        for (long i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
            done = detector.tick(static_cast<float>(w * x[start + static_cast<std::size_t>(i)]));
        }
        if (!done) continue;
        for (long b = 0; b < n / 2; ++b)
            sum[static_cast<std::size_t>(b)] += detector.power()[b];
    }
    for (auto& v : sum)
        v = 10.0 * std::log10(v + 1e-30);
    return sum;
}

} // namespace

// A voice made by an all-pole filter of known resonances drives "code td"; "decode td" puts it
// onto white noise. The output's spectrum must follow the filter's response, the truth here,
// within a few dB from 150 Hz to 6 kHz (both curves taken relative to their means there), over
// frames and over lines.
TEST(EngineChain, DecodedEnvelopeFollowsAKnownAllPoleFilter)
{
    // At 48 and 96 kHz as at 44.1 kHz: the same voice in Hz, the same envelope out.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        KnownVoice voice;
        voice.rate = rate;
        const std::size_t n = static_cast<std::size_t>(rate) * 3;
        const auto x = voice.render(n);
        const auto carrier = testsig::noise(n, 9, 0.3f);
        for (int method : {1, 0}) {
            for (int order : {16, 40}) {
                if (rate != 44100.0 && order == 16) continue;
                Rig a(0, rate), b(0, rate);
                for (Rig* r : {&a, &b}) {
                    r->setPlain("order", static_cast<float>(order));
                    r->setPlain("cfd freq", 260.f);
                    r->setPlain("cfd dev", 0.25f);
                }
                a.setPlain("code method", static_cast<float>(method));
                b.setPlain("code method", method == 1 ? 4.f : 3.f);
                const auto side = a.runStereo(x, x);
                const auto y = b.run({&carrier, &carrier, &side[2], &side[3]})[0];
                const auto settle = static_cast<std::size_t>(rate);
                const auto got = spectrumDb(y, settle);
                const auto flat = spectrumDb(carrier, settle);
                std::vector<double> measured, truth;
                const long lowest = std::lround(150.0 * 2048.0 / rate),
                           highest = std::lround(6000.0 * 2048.0 / rate);
                for (long bin = lowest; bin < highest; ++bin) { // 150 Hz .. 6 kHz
                    const double f = static_cast<double>(bin) * rate / 2048.0;
                    measured.push_back(got[static_cast<std::size_t>(bin)] -
                                       flat[static_cast<std::size_t>(bin)]);
                    truth.push_back(voice.responseDb(f));
                }
                auto centre = [](std::vector<double>& v) {
                    double m = 0;
                    for (double d : v)
                        m += d;
                    m /= static_cast<double>(v.size());
                    for (double& d : v)
                        d -= m;
                };
                centre(measured);
                centre(truth);

                // Averaged over third-octave-wide stretches, so that the noise of the estimate goes.
                double worst = 0, sumSq = 0;
                int count = 0;
                for (std::size_t i = 0; i < measured.size(); ++i) {
                    const std::size_t half = std::max<std::size_t>(1, (i + 7) / 10);
                    const std::size_t from = i >= half ? i - half : 0,
                                      to = std::min(measured.size(), i + half + 1);
                    double mm = 0, tt = 0;
                    for (std::size_t j = from; j < to; ++j) {
                        mm += measured[j];
                        tt += truth[j];
                    }
                    const double d = (mm - tt) / static_cast<double>(to - from);
                    worst = std::max(worst, std::fabs(d));
                    sumSq += d * d;
                    ++count;
                }
                const double rms = std::sqrt(sumSq / count);
                std::printf("%.0f Hz %s order %d: envelope error rms %.2f dB, worst %.2f dB\n", rate,
                            method == 1 ? "td" : "fd", order, rms, worst);
                // Order 16 rounds the resonances off by a few dB (measured 4.5 dB rms, 11 dB at worst on
                // a peak), order 40 follows them (2.4 and 3.9 dB over frames, 1.2 and 3.5 over lines).
                // At 96 kHz the same order spans twice the bandwidth: 40 there resolves about what 18
                // does at 44.1 kHz.
                const bool coarse = order == 16 || rate > 90000.0;
                EXPECT_LT(rms, coarse ? 6.0 : 3.5) << rate << " Hz method " << method << " order " << order;
                EXPECT_LT(worst, coarse ? 13.0 : 6.0)
                    << rate << " Hz method " << method << " order " << order;
            }
        }
    }
}

// The runaway watch rests in ordinary use, and what would run away stays finite, within full
// scale and audible: resonances mirrored and rotated onto a pure sine, warps jumping end to end.
TEST(EngineSignal, RunawayWatchRestsAndRunawaysStayBounded)
{
    const auto voice = testsig::vowels(kSeconds2);
    for (int method : {2}) {
        for (float warp : {-0.3f, 0.f, 0.4f}) {
            Rig rig;
            rig.setPlain("code method", static_cast<float>(method));
            rig.setPlain("order", 24);
            rig.setPlain("decode warp", warp);
            float worst = 0.f;
            for (std::size_t pos = 0; pos < voice.size(); pos += 4410) {
                const std::vector<float> part(voice.begin() + static_cast<long>(pos),
                                              voice.begin() +
                                                  static_cast<long>(std::min(voice.size(), pos + 4410)));
                rig.runStereo(part, part);
                worst = std::max(worst, rig.engine().inhibitorState());
            }
            EXPECT_LT(worst, 0.05f) << "warp " << warp;
        }
    }

    std::vector<float> sine(kSeconds2);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.9f * std::sin(0.05f * static_cast<float>(i));
    Rig rig;
    rig.setPlain("code method", 2);
    rig.setPlain("order", 40);
    rig.setPlain("decode rez", -1);
    rig.setPlain("decode rotate", 7);
    std::vector<float> tail;
    for (std::size_t pos = 0, step = 0; pos < sine.size(); pos += 2205, ++step) {
        rig.setPlain("decode warp", (step % 2) ? 0.99f : -0.99f);
        rig.setPlain("code warp", (step % 3) ? 0.9f : -0.9f);
        const std::vector<float> part(sine.begin() + static_cast<long>(pos),
                                      sine.begin() + static_cast<long>(std::min(sine.size(), pos + 2205)));
        const auto out = rig.runStereo(part, part);
        for (int c = 0; c < 2; ++c)
            for (float v : out[c])
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.f) << v;
        if (pos + 2 * 44100 / 2 >= sine.size()) tail.insert(tail.end(), out[0].begin(), out[0].end());
    }
    double power = 0;
    for (float v : tail)
        power += static_cast<double>(v) * v;
    EXPECT_GT(10.0 * std::log10(power / static_cast<double>(tail.size()) + 1e-30), -40.0) << "still sounding";
}

// At the host's rate the engine keeps its times in seconds and its lines in Hz: the analyser
// learns a sine as fast at 96 kHz as at 44.1 kHz, and "code fd" puts its lines at the same
// frequencies.
TEST(EngineSignal, TimesAndLinesFollowTheSampleRate)
{
    double learnt44 = 0, line44 = 0;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        // Silence while the analysers' warp settles, then a sine: seconds until the first
        // coefficient is 90 % of the way to where it ends.
        Rig rig(0, rate);
        rig.setPlain("code method", 1);
        rig.setPlain("order", 8);
        rig.setPlain("code rate", 0.3f);
        const std::size_t n = static_cast<std::size_t>(rate), quiet = static_cast<std::size_t>(1.5 * rate);
        std::vector<float> sine(n);
        for (std::size_t i = 0; i < n; ++i)
            sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 700.0 * static_cast<double>(i) / rate));
        const std::vector<float> silence(quiet, 0.f);
        rig.runStereo(silence, silence);
        std::vector<float> k0;
        const std::size_t block = 16;
        for (std::size_t pos = 0; pos < n; pos += block) {
            const std::vector<float> part(sine.begin() + static_cast<long>(pos),
                                          sine.begin() + static_cast<long>(std::min(n, pos + block)));
            rig.runStereo(part, part, static_cast<long>(block));
            k0.push_back(rig.engine().analyserCoefficients(0)[0]);
        }
        const float target = k0.back();
        std::size_t reached = 0;
        while (reached < k0.size() && std::fabs(k0[reached]) < 0.9f * std::fabs(target))
            ++reached;
        const double learnt = static_cast<double>(reached * block) / rate;

        // Order 2 on a low sine: the first coefficient's line dominates "code fd"'s side channel.
        Rig lines(0, rate);
        lines.setPlain("code method", 0);
        lines.setPlain("order", 2);
        lines.setPlain("cfd freq", 260.f);
        std::vector<float> low(n);
        for (std::size_t i = 0; i < n; ++i)
            low[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 150.0 * static_cast<double>(i) / rate));
        const auto out = lines.runStereo(low, low);
        const long frame = 4096;
        kor::FreqDetector detector(frame);
        std::vector<double> power(frame / 2, 0.0);
        for (std::size_t i = n / 2; i < n; ++i)
            if (detector.tick(out[2][i]))
                for (long b = 0; b < frame / 2; ++b)
                    power[static_cast<std::size_t>(b)] += detector.power()[b];
        const auto top = std::max_element(power.begin() + 1, power.end()) - power.begin();
        const double line = static_cast<double>(top) * rate / static_cast<double>(frame);
        std::printf("%.0f Hz: learnt in %.4f s, strongest line at %.1f Hz\n", rate, learnt, line);
        if (rate == 44100.0) {
            learnt44 = learnt;
            line44 = line;
        } else {
            EXPECT_NEAR(learnt, learnt44, 0.25 * learnt44) << rate;
            // Lines sit at the centres of the detector bins, 1024 to a frame: within one bin.
            EXPECT_NEAR(line, line44, rate / 1024.0) << rate;
        }
    }
}

// A held tone is the most predictable input there is: some coefficients sit on the analyser's
// bound for good. Code+decode still gives it back, for ten seconds, linked and unlinked.
TEST(EngineSignal, CodeDecodeGivesAHeldToneBack)
{
    const std::size_t n = 44100 * 10;
    std::vector<float> tone(n), chord(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        tone[i] = static_cast<float>(0.9 * std::sin(2.0 * M_PI * 440.0 * t));
        chord[i] =
            static_cast<float>(0.3 * (std::sin(2.0 * M_PI * 220.0 * t) + std::sin(2.0 * M_PI * 277.2 * t) +
                                      std::sin(2.0 * M_PI * 329.6 * t)));
    }
    for (const auto* x : {&tone, &chord})
        for (int link : {0, 1})
            for (int order : {16, 40}) {
                Rig rig;
                resynthesis(rig, order, 0.f);
                rig.setPlain("stereo link", static_cast<float>(link));
                rig.setPlain("code rate", 0.1f);
                const auto out = rig.runStereo(*x, *x);
                EXPECT_GT(snrDb(*x, out[0], 88200), 40.0)
                    << (x == &tone ? "tone" : "chord") << " link " << link << " order " << order;
            }
}

// "code mix" glides: a step from the dry input to the residual is 99 % done within about 10 ms
// (and not at once), the time a click-free crossfade takes.
TEST(EngineSignal, CodeMixGlidesInAboutTenMilliseconds)
{
    const auto x = testsig::vowels(44100);
    Rig rig;
    rig.setPlain("code method", 1);
    rig.setPlain("order", 16);
    rig.setPlain("code mix", 0.f);
    const std::vector<float> first(x.begin(), x.begin() + 22050), second(x.begin() + 22050, x.end());
    rig.runStereo(first, first);
    // From here on the residual output is dry + (residual - dry) * m(t): read m(t) back against a
    // twin that is fully wet.
    Rig wet;
    wet.setPlain("code method", 1);
    wet.setPlain("order", 16);
    wet.setPlain("code mix", 1.f);
    wet.runStereo(first, first);
    rig.setPlain("code mix", 1.f);
    const auto got = rig.runStereo(second, second)[0];
    const auto full = wet.runStereo(second, second)[0];
    // The analysers of both have seen the same input, so the residuals agree; m = (got - x) / (e - x).
    std::size_t done = 0;
    for (std::size_t i = 0; i < 2000; ++i) {
        const double d = static_cast<double>(full[i]) - second[i];
        if (std::fabs(d) < 1e-3) continue;
        const double m = (static_cast<double>(got[i]) - second[i]) / d;
        if (m < 0.99) done = i;
    }
    EXPECT_GT(done, 100u) << "a glide, not a jump";
    EXPECT_LT(done, 500u) << "99 % within about 10 ms (" << done << " samples)";
}

// "cfd rez" shapes the lines: each coefficient k is sent as (k^7 - k) rez + k, so the strongest
// line (the largest coefficient) keeps most of its amplitude while the small ones shrink.
TEST(EngineSignal, CfdRezShapesTheLineAmplitudes)
{
    std::vector<float> low(44100);
    for (std::size_t i = 0; i < low.size(); ++i)
        low[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 150.0 * static_cast<double>(i) / 44100.0)) +
                 0.05f * testsig::noise(1, static_cast<std::uint32_t>(i + 1), 1.f)[0];
    auto lines = [&](float rez) {
        Rig rig;
        rig.setPlain("code method", 0);
        rig.setPlain("order", 4);
        rig.setPlain("cfd freq", 260.f);
        rig.setPlain("cfd rez", rez);
        const auto out = rig.runStereo(low, low);
        kor::FreqDetector detector(1024);
        std::vector<double> power(512, 0.0);
        for (std::size_t i = 22050; i < low.size(); ++i)
            if (detector.tick(out[2][i]))
                for (long b = 0; b < 512; ++b)
                    power[static_cast<std::size_t>(b)] += detector.power()[b];
        return power;
    };
    const auto plain = lines(0.f), shaped = lines(0.5f);
    // The strongest and the weakest of the lines that carry something.
    std::size_t strong = 1;
    for (std::size_t b = 1; b < 300; ++b)
        if (plain[b] > plain[strong]) strong = b;
    double ratioStrong = shaped[strong] / plain[strong], weakest = 1e9;
    for (std::size_t b = 1; b < 300; ++b)
        if (plain[b] > 1e-4 * plain[strong] && plain[b] < 0.1 * plain[strong])
            weakest = std::min(weakest, shaped[b] / plain[b]);
    // Power ratios: (((k^7 - k) / 2 + k) / k)^2 is 0.25 for small k and rises towards 1 as k does.
    EXPECT_LT(weakest, 0.4) << "small coefficients are sent at about half their size";
    EXPECT_GT(ratioStrong, weakest + 0.3) << "the largest coefficient is shaped least";
}
