// The LV2 edition across the threads of a live host: run() on the audio thread with its control
// ports moving, the worker thread handing the changes over, and a control thread saving and
// restoring the state, all at once (ThreadSanitizer clean, label tsan).
#include "tests/lv2/lv2_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace lv2rig;

TEST(Lv2Threads, RunWorkerAndStateAtOnce)
{
    if (!module().descriptor) GTEST_SKIP() << "cannot load the bundle's shared object";
    Plugin plugin(true, true);
    ASSERT_TRUE(plugin.handle && plugin.work && plugin.state);
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};

    // The host's worker: answers every request the audio thread made.
    std::thread worker([&] {
        int seen = 0;
        while (!stop.load()) {
            const int requests = plugin.worker.requests.load();
            if (requests != seen) {
                seen = requests;
                plugin.work->work(plugin.handle, nullptr, nullptr, 1, "\0");
                ++handled;
            }
            std::this_thread::yield();
        }
    });
    // A control thread that saves the state and restores it again (a host's undo, say).
    std::thread control([&] {
        while (!stop.load()) {
            const std::string document = plugin.saved();
            EXPECT_NE(document.find("<program_bank"), std::string::npos);
            EXPECT_EQ(plugin.restore(document), LV2_STATE_SUCCESS);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int block = 0; std::chrono::steady_clock::now() < end; ++block) {
        plugin.controls[0] = static_cast<float>(2 + block % 39);
        plugin.controls[9] = static_cast<float>(block % 100) / 101.f;
        plugin.run();
    }
    stop.store(true);
    worker.join();
    control.join();
    EXPECT_GT(handled.load(), 0);

    // A restore wins over the port values handed over before it, until a port moves again: the
    // next value the port shows is what the engine keeps.
    const float order = plugin.controls[0] == 17.f ? 18.f : 17.f;
    plugin.controls[0] = order;
    plugin.run();
    plugin.work->work(plugin.handle, nullptr, nullptr, 1, "\0");
    EXPECT_EQ(element(plugin.saved(), "order"), std::to_string(static_cast<int>(order)));
}

} // namespace
