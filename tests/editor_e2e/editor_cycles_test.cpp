// Opening and closing the editor many times through the binary interface, on the off-screen
// back end (a null parent window), so it runs without any X server. Leaks are the sanitizer
// build's leak checker's to find at exit; this test makes sure there is something to find.
#include "tests/editor_e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace e2e {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(EditorCycles, TwoHundredOpenCloseCyclesBuildFreshWindowsAndLeaveNoTimerBehind)
{
    constexpr int kCycles = 200;
    {
        Plugin plugin;
        ASSERT_NE(plugin.effect(), nullptr);
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < kCycles; ++i) {
            ASSERT_EQ(plugin.editorSize(), std::make_pair(644, 480));
            ASSERT_EQ(plugin.dispatch(vst2::kEffEditOpen), 1) << "cycle " << i;
            plugin.processBlock();
            plugin.dispatch(vst2::kEffEditIdle);
            plugin.dispatch(vst2::kEffEditClose);
        }
        // Once with the timer due while open, so that its refresh ran on a live window too.
        ASSERT_EQ(plugin.dispatch(vst2::kEffEditOpen), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        plugin.processBlock();
        plugin.dispatch(vst2::kEffEditIdle);
        plugin.dispatch(vst2::kEffEditClose);
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        // Each open builds all fourteen groups anew, and says so once per group.
        EXPECT_EQ(occurrences(diagnostics, "LKD(order) at (300.0, 190.0)\n"), kCycles + 1u);
        EXPECT_EQ(occurrences(diagnostics, "LKD("), 14u * (kCycles + 1));
        // Idle on a closed editor does nothing, however long the timer period has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        plugin.dispatch(vst2::kEffEditIdle);
        plugin.close(); // deletes the editor
    }
    // Timers are polled from any instance's idle in the same process and thread: a timer left
    // running by the deleted editor would now notify freed memory (the address sanitizer
    // reports it; a plain build most likely crashes).
    Plugin other;
    ASSERT_NE(other.effect(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    other.dispatch(vst2::kEffEditIdle);
    other.close();
}

} // namespace
} // namespace e2e
