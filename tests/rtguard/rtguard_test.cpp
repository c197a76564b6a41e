// The audio thread of the built plug-in allocates, frees, locks and calls the system never once
// after its first block: in every coding method, while other threads of the host change the
// order and other parameters, select programs, load program and bank chunks, reset the plug-in
// and run its editor. Runs with the guard library preloaded (the CTest sets LD_PRELOAD); without
// it the test skips.
#include "host/RtGuard.h"
#include "host/rtguard/rtguard.h"
#include "tests/plugin/plugin_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The guard's own calls, for the tests that count single calls rather than whole blocks.
struct Guard {
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
    void (*read)(TessaRtGuardCounts*) = nullptr;
    void (*reset)() = nullptr;
    Guard()
    {
        enter = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tessa_rtguard_enter"));
        leave = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tessa_rtguard_leave"));
        read = reinterpret_cast<void (*)(TessaRtGuardCounts*)>(dlsym(RTLD_DEFAULT, "tessa_rtguard_read"));
        reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tessa_rtguard_reset"));
    }
    bool present() const { return enter && leave && read && reset; }
};

uint64_t total(const TessaRtGuardCounts& c)
{
    return c.allocations + c.frees + c.locks + c.systemCalls;
}

std::string describe(const TessaRtGuardCounts& c)
{
    return std::to_string(c.allocations) + " allocations, " + std::to_string(c.frees) + " frees, " +
           std::to_string(c.locks) + " locks, " + std::to_string(c.systemCalls) + " system calls";
}

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr)
{
    return e->dispatcher(e, opcode, index, value, ptr, 0.f);
}

// Renders `blocks` blocks of 128 frames on this thread, each inside the guard (the host's process
// call enters and leaves it), while other threads work on the same instance. The guard keeps the
// first block's counts apart.
void render(testhost::Plugin& plugin, host::RtGuard& guard, int method, long blocks)
{
    constexpr int kFrames = 128;
    testhost::BlockBuffers buffers(kFrames);
    auto& in = buffers.in;
    long clock = 0;
    guard.activate();
    for (long b = 0; b < blocks; ++b) {
        for (int i = 0; i < kFrames; ++i, ++clock) {
            const float t = static_cast<float>(clock) / 44100.f;
            in[0][i] = 0.4f * std::sin(2.f * 3.14159265f * 220.f * t);
            in[1][i] = 0.4f * std::sin(2.f * 3.14159265f * 330.f * t);
            in[2][i] = method >= 3 ? 0.1f * std::sin(2.f * 3.14159265f * 1500.f * t) : 0.f;
            in[3][i] = in[2][i];
        }
        plugin.instance().process(buffers.ins, buffers.outs, kFrames);
        guard.blockDone();
        // At the host's pace now and then, so that the control side's hand-over both finds the
        // audio thread busy and finds it idle.
        if (b % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

} // namespace

// The guard itself, so that a clean run above means something: it counts exactly the calls made
// between enter and leave, on this thread only.
TEST(RtGuardItself, CountsAllocationsLocksAndSystemCallsInsideOnly)
{
    host::RtGuard& guard = host::RtGuard::instance();
    if (!guard.available()) GTEST_SKIP() << "the guard library is not preloaded (LD_PRELOAD)";
    std::mutex mutex;
    // Through a volatile pointer, so that the compiler cannot drop a pair of new and delete.
    static int* volatile kept;
    static void* volatile block;
    guard.activate();
    kept = new int(1); // outside: not counted
    delete kept;
    std::thread([&] {
        guard.enter();
        kept = new int(2); // another thread's inside: counted
        delete kept;
        guard.leave();
    }).join();
    guard.enter();
    block = std::malloc(32);
    std::free(block);
    {
        std::lock_guard<std::mutex> lock(mutex);
    }
    (void)!::write(-1, "", 0); // fails, but is a system call all the same
    guard.leave();
    guard.blockDone();
    const host::RtGuardCounts& c = guard.firstBlock();
    EXPECT_EQ(c.allocations, 2u);
    EXPECT_EQ(c.frees, 2u);
    EXPECT_EQ(c.locks, 1u);
    EXPECT_EQ(c.systemCalls, 1u);
    EXPECT_EQ(c.first.rfind("operator new", 0), 0u) << c.first;
}

class RtGuard : public ::testing::TestWithParam<int> {};

TEST_P(RtGuard, AudioThreadNeverAllocatesLocksOrCallsTheSystemAfterTheFirstBlock)
{
    host::RtGuard& guard = host::RtGuard::instance();
    if (!guard.available()) GTEST_SKIP() << "the guard library is not preloaded (LD_PRELOAD)";
    const int method = GetParam();

    testhost::Plugin plugin;
    AEffect* e = plugin.effect();
    ASSERT_NE(e, nullptr);
    dispatch(e, vst2::kEffMainsChanged, 0, 1);
    e->setParameter(e, 5, static_cast<float>(method) / 4.f);

    // Saved before the run: chunks to load while it goes on.
    void* data = nullptr;
    const intptr_t bankSize = dispatch(e, vst2::kEffGetChunk, 0, 0, &data);
    const std::string bank(static_cast<const char*>(data), static_cast<std::size_t>(bankSize));
    const intptr_t programSize = dispatch(e, vst2::kEffGetChunk, 1, 0, &data);
    const std::string program(static_cast<const char*>(data), static_cast<std::size_t>(programSize));

    std::atomic<bool> stop{false};
    std::thread control([&] {
        std::mt19937 random(static_cast<unsigned>(method) + 11);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        while (!stop.load()) {
            switch (random() % 6) {
            case 0:
            case 1:
                e->setParameter(e, 0, unit(random));
                break; // the order
            case 2:
                e->setParameter(e, static_cast<int32_t>(random() % 14), unit(random));
                break;
            case 3:
                dispatch(e, vst2::kEffSetProgram, 0, static_cast<intptr_t>(random() % 16));
                break;
            case 4: {
                std::string chunk = random() % 2 ? bank : program;
                dispatch(e, vst2::kEffSetChunk, chunk == bank ? 0 : 1, static_cast<intptr_t>(chunk.size()),
                         chunk.data());
                break;
            }
            default:
                dispatch(e, vst2::kEffMainsChanged, 0, 1);
                break;
            }
            // The program loads above may change the method: keep the one under test.
            e->setParameter(e, 5, static_cast<float>(method) / 4.f);
            std::this_thread::sleep_for(std::chrono::microseconds(300 + random() % 700));
        }
    });
    std::thread ui([&] {
        const bool editor = (e->flags & vst2::kFlagHasEditor) != 0;
        if (editor) dispatch(e, vst2::kEffEditOpen);
        while (!stop.load()) {
            dispatch(e, vst2::kEffEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (editor) dispatch(e, vst2::kEffEditClose);
    });

    render(plugin, guard, method, 1500);
    stop = true;
    control.join();
    ui.join();

    std::printf("rt-guard, method %d: first block %s; %llu later blocks %s\n", method,
                guard.firstBlock().describe().c_str(), static_cast<unsigned long long>(guard.blocks() - 1),
                guard.laterBlocks().describe().c_str());
    EXPECT_EQ(guard.laterBlocks().total(), 0u) << guard.laterBlocks().describe();
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, RtGuard, ::testing::Values(0, 1, 2, 3, 4));

// Automation as most hosts send it: setParameter on the audio thread between blocks, here a
// million calls with 1-frame blocks between them, over every parameter (the order's change, the
// method's, the lines' retuning included) while the editor is open on another thread. Neither the
// calls nor the blocks allocate, lock or call the system.
TEST(RtGuardAutomation, AMillionCallsOnTheAudioThreadWithOneFrameBlocks)
{
    const Guard guard;
    if (!guard.present()) GTEST_SKIP() << "the guard library is not preloaded (LD_PRELOAD)";
    testhost::Plugin plugin;
    AEffect* e = plugin.effect();
    ASSERT_NE(e, nullptr);
    dispatch(e, vst2::kEffMainsChanged, 0, 1);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        dispatch(e, vst2::kEffEditOpen);
        while (!stop.load()) {
            dispatch(e, vst2::kEffEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        dispatch(e, vst2::kEffEditClose);
    });
    testhost::BlockBuffers buffers(1);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    e->processReplacing(e, buffers.ins, buffers.outs, 1); // the first block may set itself up
    guard.reset();
    float readBack = 0.f;
    float lastOrder = 0.f;
    for (long call = 0; call < 1000000; ++call) {
        const auto index = static_cast<int32_t>(call % 14);
        const float value = unit(random);
        buffers.in[0][0] = 0.3f * std::sin(0.01f * static_cast<float>(call));
        guard.enter();
        e->setParameter(e, index, value);
        readBack = e->getParameter(e, index);
        e->processReplacing(e, buffers.ins, buffers.outs, 1);
        guard.leave();
        ASSERT_EQ(readBack, value) << index; // read back at once
        if (index == 0) lastOrder = value;
    }
    stop = true;
    ui.join();
    TessaRtGuardCounts c{};
    guard.read(&c);
    EXPECT_EQ(total(c), 0u) << describe(c);
    // The control side catches up: the display names the order the last call of index 0 set.
    char display[300] = {};
    dispatch(e, vst2::kEffGetParamDisplay, 0, 0, display);
    EXPECT_EQ(std::string(display),
              std::to_string(static_cast<int>(std::floor(static_cast<float>(38.0 * lastOrder + 2.0)))));
}

// Bursts without any block in between, as from a host that has stopped processing: ten thousand
// parameter values, then ten thousand program selections. None waits for a block that will not
// come (a wait shows as a system call: the thread sleeps or yields).
TEST(RtGuardAutomation, BurstsWithoutBlocksReturnAtOnce)
{
    const Guard guard;
    if (!guard.present()) GTEST_SKIP() << "the guard library is not preloaded (LD_PRELOAD)";
    testhost::Plugin plugin;
    AEffect* e = plugin.effect();
    ASSERT_NE(e, nullptr);
    dispatch(e, vst2::kEffMainsChanged, 0, 1);
    testhost::BlockBuffers buffers(64);
    e->processReplacing(e, buffers.ins, buffers.outs, 64);
    // Every program of the default bank has the same order, so that no selection prints the
    // order's diagnostic lines (which are system calls of their own).
    guard.reset();
    guard.enter();
    for (int call = 0; call < 10000; ++call)
        e->setParameter(e, 1 + call % 13, static_cast<float>(call % 100) / 99.f);
    guard.leave();
    TessaRtGuardCounts values{};
    guard.read(&values);
    EXPECT_EQ(total(values), 0u) << describe(values);

    char display[300] = {};
    dispatch(e, vst2::kEffGetParamDisplay, 0, 0, display); // the control side catches up first
    guard.reset();
    guard.enter();
    for (int call = 0; call < 10000; ++call)
        dispatch(e, vst2::kEffSetProgram, 0, call % 16);
    guard.leave();
    TessaRtGuardCounts programs{};
    guard.read(&programs);
    EXPECT_EQ(programs.systemCalls, 0u) << describe(programs);
    EXPECT_EQ(dispatch(e, vst2::kEffGetProgram), 9999 % 16);
    // And the state is what the last selection made it, once blocks run again.
    e->processReplacing(e, buffers.ins, buffers.outs, 64);
    char name[300] = {};
    dispatch(e, vst2::kEffGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Init 16");
}
