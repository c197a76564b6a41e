// Hosts that call one instance, or several, from several threads at once, through the binary
// interface. Each case failed before its mend: under ThreadSanitizer as a race, under the address
// sanitizer as a use of freed memory, and in any build by what it checks.
#include "tests/plugin/plugin_host.h"
#include "tests/support/private_x_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testhost::BlockBuffers;
using testhost::Plugin;

// Starts `n` threads at once (as nearly as a spin gets them) and joins them.
template <typename F> void together(int n, F body)
{
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            body(t);
        });
    for (auto& th : threads)
        th.join();
}

std::string programNameAt(Plugin& p, int index)
{
    char text[300] = {};
    p.dispatch(vst2::kEffGetProgramNameIndexed, index, 0, text);
    return text;
}

} // namespace

// Two threads select programs at once: the program the host reads back is the one in force.
// (The number was kept beside the engine's and written after it, unsynchronised, so that the
// later selection could be overtaken by the earlier one.)
TEST(HostThreads, ConcurrentProgramSelectionsAgreeWithTheEngine)
{
    Plugin p;
    for (int round = 0; round < 300; ++round) {
        together(3, [&](int t) {
            if (t < 2)
                p.dispatch(vst2::kEffSetProgram, 0, (round * 2 + t) % 16);
            else
                (void)p.dispatch(vst2::kEffGetProgram);
        });
        const auto current = static_cast<int>(p.dispatch(vst2::kEffGetProgram));
        ASSERT_EQ(p.text(vst2::kEffGetProgramName), programNameAt(p, current)) << "round " << round;
    }
}

// A host closes an instance while its other threads are still inside calls on it, and keeps
// calling it afterwards: the calls in progress finish, the later ones get the fallback answers.
// (The record lived inside the freed object.)
TEST(HostThreads, CloseWhileOtherThreadsAreInsideCalls)
{
    for (int round = 0; round < 20; ++round) {
        Plugin p;
        AEffect* e = p.effect();
        std::atomic<bool> closed{false};
        std::atomic<long> calls{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] { // the UI thread: values and texts
            char text[300];
            while (!closed.load()) {
                e->getParameter(e, 3);
                e->dispatcher(e, vst2::kEffGetParamDisplay, 3, 0, text, 0.f);
                calls.fetch_add(1);
            }
            for (int k = 0; k < 1000; ++k)
                EXPECT_EQ(e->getParameter(e, 3), 0.f);
        });
        threads.emplace_back([&] { // the audio thread: automation and blocks
            BlockBuffers b(64);
            while (!closed.load()) {
                e->setParameter(e, 12, 0.5f);
                e->processReplacing(e, b.ins, b.outs, 64);
            }
            for (int k = 0; k < 1000; ++k)
                e->processReplacing(e, b.ins, b.outs, 64);
        });
        while (calls.load() < 50)
            std::this_thread::yield();
        EXPECT_EQ(p.dispatch(vst2::kEffClose), 1);
        closed.store(true);
        for (auto& t : threads)
            t.join();
        EXPECT_NE(e->magic, vst2::kEffectMagic);
        EXPECT_EQ(p.dispatch(vst2::kEffGetProgram), 0); // and once more by the helper's own close
    }
}

// An editor opened on one thread and closed, with its instance, on another: its refresh timer
// must not stay behind in the first thread's list, where the next idle of any other editor on
// that thread would fire it from freed memory.
TEST(HostThreads, EditorClosedOnAnotherThreadLeavesNoTimerBehind)
{
    auto first = std::make_unique<Plugin>();
    std::atomic<int> step{0};
    std::thread ui([&] {
        ASSERT_EQ(first->dispatch(vst2::kEffEditOpen), 1); // off-screen: no parent window
        first->dispatch(vst2::kEffEditIdle);
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
        // Another instance's editor on this thread, idled after the refresh period.
        Plugin other;
        ASSERT_EQ(other.dispatch(vst2::kEffEditOpen), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        other.dispatch(vst2::kEffEditIdle);
        other.dispatch(vst2::kEffEditClose);
    });
    while (step.load() != 1)
        std::this_thread::yield();
    first->dispatch(vst2::kEffEditClose); // on this thread: the timer stops here
    first.reset();                        // and is deleted with the instance
    step.store(2);
    ui.join();
}

namespace {

std::atomic<int> gHostHandlerCalls{0};
int hostErrorHandler(Display*, XErrorEvent*)
{
    gHostHandlerCalls.fetch_add(1);
    return 0;
}

} // namespace

// Editors of two instances open and close at once on two threads, in windows that exist and
// in one that does not: the X error handler the host installed is in place afterwards, and the
// errors our requests cause never reach it. (Each editor swapped the process-wide handler in
// and out on its own, and the later one put back the earlier one's handler.)
TEST(HostThreads, EditorsOpeningAtOnceLeaveTheHostsErrorHandler)
{
    testsupport::PrivateXServer server;
    if (!server.ready()) GTEST_SKIP() << "no Xvfb";
    testsupport::ScopedDisplay display(server.name());
    Display* host = XOpenDisplay(server.name().c_str());
    ASSERT_NE(host, nullptr);
    const Window parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 700, 500, 0, 0, 0);
    XMapWindow(host, parent);
    XSync(host, False);
    XSetErrorHandler(hostErrorHandler);
    {
        Plugin a, b;
        Plugin* plugins[2] = {&a, &b};
        for (int round = 0; round < 30; ++round) {
            together(2, [&](int t) {
                Plugin& p = *plugins[t];
                void* window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(
                    (round + t) % 3 == 0 ? 0x7ffffff0u : parent)); // the first one is no window
                if (p.dispatch(vst2::kEffEditOpen, 0, 0, window) == 1) {
                    p.dispatch(vst2::kEffEditIdle);
                    p.dispatch(vst2::kEffEditClose);
                }
            });
        }
    }
    EXPECT_EQ(XSetErrorHandler(nullptr), &hostErrorHandler);
    EXPECT_EQ(gHostHandlerCalls.load(), 0);
    XDestroyWindow(host, parent);
    XCloseDisplay(host);
}
