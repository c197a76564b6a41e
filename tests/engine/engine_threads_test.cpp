// Control calls from two threads while a third processes blocks: no data race (run under
// ThreadSanitizer in CI), no crash, finite output.
#include "rig.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

TEST(EngineThreads, ControlCallsDuringProcessing)
{
    Rig rig;
    auto& u = *rig.unit;
    const std::string savedBank = u.bank();
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    bool finite = true;

    std::thread audio([&] {
        const auto x = testsig::vowels(64 * 64);
        std::vector<float> out[4];
        for (auto& v : out)
            v.assign(64, 0.f);
        long processed = 0;
        for (long b = 0; !stop.load(); ++b) {
            const std::size_t at = static_cast<std::size_t>(64 * (b % 64));
            const float* ins[4] = {x.data() + at, x.data() + at, x.data() + at, x.data() + at};
            float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
            u.process_di(ins, outs, 64, processed, 4, 4);
            for (const auto& ch : out)
                for (float v : ch)
                    finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
        }
    });
    auto hammer = [&](unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        const char* names[] = {"order",         "stereo link", "code warp", "code rate", "code mix",
                               "code method",   "cfd freq",    "cfd dev",   "cfd rez",   "decode warp",
                               "decode rotate", "decode rez",  "mix",       "out"};
        while (!stop.load()) {
            switch (rng() % 8) {
            case 0:
                u.setProgramIndex(static_cast<long>(rng() % 17));
                break;
            case 1:
                u.setBank(savedBank);
                break;
            case 2:
                u.getUserData("Kd_l");
                u.getUserData("Kc_r");
                break;
            case 3:
                u.reset();
                break;
            case 4:
                u.setProgram(u.program());
                break;
            case 5:
                u.parameterString(names[rng() % 14]);
                break;
            default:
                u.setParameter(names[rng() % 14], kor::text::formatFloat(unit(rng)), true);
                break;
            }
        }
    };
    std::thread control1(hammer, 1u), control2(hammer, 2u);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    audio.join();
    control1.join();
    control2.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(blocks.load(), 10);
}

// A host value reads back at once, whatever the control side does meanwhile: here two threads
// keep taking the control lock (each catches up with the host values and refreshes the read-backs)
// while another stores values and reads them back between one-frame blocks.
TEST(EngineThreads, HostValuesReadBackAtOnceWhileTheControlSideCatchesUp)
{
    Rig rig;
    auto& u = *rig.unit;
    std::atomic<bool> stop{false};
    auto reader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        const char* names[] = {"order", "code warp", "code method", "cfd freq", "decode rotate", "out"};
        while (!stop.load())
            u.parameter(names[rng() % 6], true);
    };
    std::thread control1(reader, 1u), control2(reader, 2u);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    float in[1] = {0.f}, out[4][1] = {};
    const float* ins[4] = {in, in, in, in};
    float* outs[4] = {out[0], out[1], out[2], out[3]};
    long processed = 0, mismatches = 0;
    for (long call = 0; call < 300000; ++call) {
        const auto index = static_cast<unsigned long>(call % 14);
        const float value = unit(rng);
        u.setNormalizedParameter(index, value);
        float readBack = -1.f;
        u.normalizedParameter(index, readBack);
        if (readBack != value) ++mismatches;
        u.process_di(ins, outs, 1, processed, 4, 4);
    }
    stop = true;
    control1.join();
    control2.join();
    EXPECT_EQ(mismatches, 0);
}
