// The engine on real signals: every coding method, two engines joined as two plug-in instances.
#include "rig.h"
#include "signals.h"

#include "engine/Rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace {

constexpr std::size_t kSeconds2 = 88200;

double snrDb(const std::vector<float>& reference, const std::vector<float>& test, std::size_t from)
{
    double signal = 0, error = 0;
    for (std::size_t i = from; i < reference.size(); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(test[i]) - reference[i];
        error += d * d;
    }
    return 10.0 * std::log10(signal / (error + 1e-30));
}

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

// Linked code+decode with matching settings gives back the input once the coefficients settle.
TEST(EngineSignal, CodeDecodeResynthesises)
{
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    const Case signals[] = {{"vowels", testsig::vowels(kSeconds2)},
                            {"chirp", testsig::chirp(kSeconds2)},
                            {"noise", testsig::noise(kSeconds2)}};
    for (const auto& s : signals)
        for (int order : {4, 16, 40})
            for (float warp : {0.f, 0.5f}) {
                Rig rig;
                resynthesis(rig, order, warp);
                const auto out = rig.runStereo(s.signal, s.signal);
                const double snr = snrDb(s.signal, out[0], 22050);
                EXPECT_GT(snr, 25.0) << s.name << " order " << order << " warp " << warp;
                EXPECT_EQ(out[0], out[1]);
                EXPECT_EQ(out[2], std::vector<float>(s.signal.size(), Rig::kUntouched));
                EXPECT_EQ(out[3], std::vector<float>(s.signal.size(), Rig::kUntouched));
            }
    Rig silent;
    resynthesis(silent, 16, 0.f);
    const std::vector<float> zeros(20000, 0.f);
    const auto out = silent.runStereo(zeros, zeros);
    for (float v : out[0]) ASSERT_EQ(v, 0.f);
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
            for (long j = 0; j < n; ++j) expected[(((j + r) % n) + n) % n] = from[j];
            tessa::rotateCopy(from, to, n, tessa::rotationShift(r, n));
            for (long j = 0; j <= 40; ++j) ASSERT_EQ(to[j], expected[j]) << "order " << n << " rotate " << r << " at " << j;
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
    for (Rig* r : {&up, &down}) resynthesis(*r, 16, 0.f);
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
    for (Rig* r : {&twice, &once}) r->setPlain("code method", 2);
    std::vector<float> o[4];
    for (auto& v : o) v.assign(512, 0.f);
    const float* in2[2] = {x.data(), x.data()};
    float* out4[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
    twice.unit->process_di(in2, out4, 512, processed, 2, 4);
    std::vector<float> xx(x);
    xx.insert(xx.end(), x.begin(), x.end());
    once.runStereo(xx, xx, 512);
    EXPECT_EQ(twice.unit->getUserData("Kc_l"), once.unit->getUserData("Kc_l"));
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
                    for (int i = 0; i < order; ++i) frameCoefficients[c][i] = a.engine().analyserCoefficients(c)[i];
            b.unit->process_di(midIn, outs, 1, processed, 4, 4);
            if (phase == L - 1) {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < order; ++i) {
                        const float k = frameCoefficients[c][i];
                        // Each frame travels at the voice's level and is divided by it again.
                        const float expected = std::fabs(k) < 1e-9f ? 1e-7f : -k;
                        ASSERT_NEAR(b.engine().synthTargetCoefficients(c)[i], expected, 1e-6f * std::fabs(k) + 1e-9f)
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
            r->set("cfd dev", 0.5f);                          // negative lines on odd bins
        }
        double worst = 0;
        int frames = 0;
        const std::size_t block = 1024;
        std::vector<float> a4[4], b4[4];
        for (auto& v : a4) v.assign(block, 0.f);
        for (auto& v : b4) v.assign(block, 0.f);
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
                    EXPECT_EQ(target < 0, k > 0) << "order " << order << " index " << i;
                }
                worst = std::fmax(worst, std::fabs(target + k));
            }
        }
        EXPECT_GT(frames, 50);
        EXPECT_LT(worst, 0.05) << "order " << order;
        std::printf("fd chain order %d: worst |target + k| = %.4f\n", order, worst);
    }
}
