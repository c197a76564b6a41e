// A host that drives one instance from four threads at once, through the binary interface only:
//
//   audio       processReplacing with 64-frame blocks at the pace of 44.1 kHz (faster when it
//               falls behind), now and then with NaN, infinities, denormals or huge samples in;
//               every output sample it gets back must be finite; each block's duration is kept;
//   automation  setParameter on random indexes (the order included) with values in 0..1 and now
//               and then outside, getParameter, display texts;
//   programs    program selection, bank and program chunks saved and restored, program names,
//               the odd suspend and resume;
//   UI          the editor on its image back end (open with a null parent), idle at about 100 Hz
//               so that its 100 ms timer queries the coefficients, rectangle, keys, display
//               texts, and a close and reopen every few seconds.
//
// The run lasts TESSA_SOAK_SECONDS seconds (default 60; --seconds-if-unset=N gives another
// default). It fails on a non-finite sample or on anything the sanitizers report; it prints the
// worst block duration over the median one, and never fails on timing. Right after every block
// the audio thread also times a fixed piece of arithmetic of about a median block's length: its
// own worst over median is what the machine does to a thread that runs the same work every
// time (a hypervisor taking the CPU away, interrupts), with nothing of the plug-in in it.
// TESSA_SOAK_AUDIO_CPU=N gives the audio thread a CPU of its own.
#include "tests/plugin/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double gSecondsIfUnset = 60.0;

double soakSeconds()
{
    if (const char* text = std::getenv("TESSA_SOAK_SECONDS")) {
        char* end = nullptr;
        const double s = std::strtod(text, &end);
        if (end != text && s > 0.0) return s;
    }
    return gSecondsIfUnset;
}

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 64;
constexpr double kRate = 44100.0;

// Times (microseconds since the start) at which a control or UI thread did something that the
// audio thread has to take over at its next block; kept to explain the slowest blocks.
enum Event { kOrderChange, kProgramChange, kChunkLoad, kReset, kEditorOpen, kEventKinds };
const char* const kEventNames[kEventKinds] = {"order change", "program change", "chunk load", "reset",
                                              "editor open"};

struct Shared {
    AEffect* effect = nullptr;
    Clock::time_point start = Clock::now();
    std::vector<float> events[kEventKinds]; // each written by one thread only, read after join
    float now() const { return std::chrono::duration<float, std::micro>(Clock::now() - start).count(); }
    void note(Event e)
    {
        if (events[e].size() < events[e].capacity()) events[e].push_back(now());
    }
    std::atomic<bool> stop{false};
    std::atomic<long> nonFinite{0};
    std::atomic<long> blocks{0};
    std::atomic<long> automations{0};
    std::atomic<long> chunkRounds{0};
    std::atomic<long> idles{0};
    std::atomic<long> editorOpens{0};
};

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.f)
{
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The audio thread. Block durations go into storage reserved before the first block.
// Real-time scheduling, as hosts give their audio threads; without permission the thread keeps
// the normal policy (the block durations then show more of the machine's other load).
bool makeRealTime()
{
    sched_param p{};
    p.sched_priority = 70;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

std::atomic<bool> gRealTime{false};

// TESSA_SOAK_AUDIO_CPU=N keeps the audio thread on CPU N and every other thread off it, as a
// machine tuned for audio does (pick one that takes no device interrupts: /proc/interrupts).
int audioCpu()
{
    if (const char* text = std::getenv("TESSA_SOAK_AUDIO_CPU")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && n >= 0 && n < CPU_SETSIZE) return static_cast<int>(n);
    }
    return -1;
}

// The steal time of one CPU so far, in milliseconds (from /proc/stat): time in which the
// hypervisor ran something else on it while this machine had work there. -1 when unknown.
double stealMilliseconds(int cpu)
{
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return -1.0;
    const std::string name = "cpu" + std::to_string(cpu);
    char line[512];
    double result = -1.0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name.c_str(), name.size()) != 0 || line[name.size()] != ' ') continue;
        unsigned long long v[8] = {};
        if (std::sscanf(line + name.size(), "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
            result = static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        break;
    }
    std::fclose(f);
    return result;
}

void placeThread(bool audio)
{
    const int cpu = audioCpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (audio) {
        CPU_SET(cpu, &set);
    } else {
        if (sched_getaffinity(0, sizeof set, &set) != 0) return;
        CPU_CLR(cpu, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The fixed arithmetic: a dependent chain of float operations, the same on every call.
float referenceWork(long iterations)
{
    static volatile float seed = 0.25f;
    float x = seed;
    for (long i = 0; i < iterations; ++i)
        x = x * 0.9990234375f + 0.0009765625f;
    return x;
}

double referenceMicroseconds(long iterations)
{
    double best = 1e30;
    for (int k = 0; k < 20; ++k) {
        const auto begin = Clock::now();
        volatile float sink = referenceWork(iterations);
        (void)sink;
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return best;
}

struct Timings {
    std::vector<float> wallUs, startsUs, cpuUs;
    std::vector<float> referenceWallUs, referenceCpuUs; // empty when no reference is timed
    long referenceIterations = 0;
    void reserve(std::size_t n, bool reference)
    {
        wallUs.reserve(n);
        startsUs.reserve(n);
        cpuUs.reserve(n);
        if (reference) {
            referenceWallUs.reserve(n);
            referenceCpuUs.reserve(n);
        }
    }
};

// Each block's wall time, and its CPU time: a block that took long on the wall clock but not on
// the CPU was kept waiting by the machine (another thread, the kernel), not by the plug-in.
void audioThread(Shared& s, Timings& t)
{
    placeThread(true);
    gRealTime = makeRealTime();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    testhost::BlockBuffers buffers(kFrames);
    auto& in = buffers.in;
    auto& out = buffers.out;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              3e38f,
                              -3e38f};
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrames / kRate));
    auto deadline = Clock::now();
    long clock = 0;
    while (!s.stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < kFrames; ++i, ++clock) {
            const double t = static_cast<double>(clock) / kRate;
            in[0][i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t)) + 0.05f * noise(random);
            in[1][i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 331.0 * t)) + 0.05f * noise(random);
            in[2][i] = 0.2f * noise(random); // side inputs of the decoding methods: noise
            in[3][i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 2000.0 * t));
        }
        const long n = s.blocks.load(std::memory_order_relaxed);
        if (n % 997 == 500) {
            // A burst of what a broken plug-in upstream sends.
            for (int k = 0; k < 8; ++k)
                in[k % 4][(k * 7) % kFrames] = specials[(n / 997 + k) % 6];
        }
        for (int c = 0; c < 4; ++c)
            std::fill(out[c].begin(), out[c].end(), 0.f);

        const auto begin = Clock::now();
        const double cpuBegin = threadCpuMicroseconds();
        s.effect->processReplacing(s.effect, buffers.ins, buffers.outs, kFrames);
        const double cpuEnd = threadCpuMicroseconds();
        const auto end = Clock::now();
        if (t.wallUs.size() < t.wallUs.capacity()) {
            t.wallUs.push_back(std::chrono::duration<float, std::micro>(end - begin).count());
            t.startsUs.push_back(std::chrono::duration<float, std::micro>(begin - s.start).count());
            t.cpuUs.push_back(static_cast<float>(cpuEnd - cpuBegin));
            if (t.referenceWallUs.size() < t.referenceWallUs.capacity()) {
                const auto referenceBegin = Clock::now();
                const double referenceCpuBegin = threadCpuMicroseconds();
                volatile float sink = referenceWork(t.referenceIterations);
                (void)sink;
                const double referenceCpuEnd = threadCpuMicroseconds();
                const auto referenceEnd = Clock::now();
                t.referenceWallUs.push_back(
                    std::chrono::duration<float, std::micro>(referenceEnd - referenceBegin).count());
                t.referenceCpuUs.push_back(static_cast<float>(referenceCpuEnd - referenceCpuBegin));
            }
        }

        long bad = 0;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < kFrames; ++i)
                if (!std::isfinite(out[c][i])) ++bad;
        if (bad) s.nonFinite.fetch_add(bad, std::memory_order_relaxed);
        s.blocks.fetch_add(1, std::memory_order_relaxed);

        deadline += period;
        const auto now = Clock::now();
        if (deadline > now)
            std::this_thread::sleep_until(deadline);
        else
            deadline = now; // behind: go on at once, do not try to catch up
    }
}

void automationThread(Shared& s)
{
    placeThread(false);
    std::mt19937 random(2);
    std::uniform_int_distribution<int> index(0, 13);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::uniform_int_distribution<int> pauseUs(50, 2000);
    const float wild[] = {-0.5f,
                          1.5f,
                          1e30f,
                          -1e30f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
    char text[64];
    while (!s.stop.load(std::memory_order_relaxed)) {
        const int i = index(random);
        float v = unit(random);
        if (random() % 50 == 0) v = wild[random() % 6];
        s.effect->setParameter(s.effect, i, v);
        if (i == 0) s.note(kOrderChange);
        (void)s.effect->getParameter(s.effect, index(random));
        if (random() % 4 == 0) dispatch(s.effect, vst2::kEffGetParamDisplay, index(random), 0, text);
        s.automations.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
    }
}

void programThread(Shared& s)
{
    placeThread(false);
    std::mt19937 random(3);
    std::vector<std::string> saved;
    char name[64];
    while (!s.stop.load(std::memory_order_relaxed)) {
        switch (random() % 8) {
        case 0:
        case 1:
            dispatch(s.effect, vst2::kEffSetProgram, 0, static_cast<intptr_t>(random() % 16));
            s.note(kProgramChange);
            break;
        case 2:
        case 3: {
            const bool preset = random() % 2 == 0;
            void* data = nullptr;
            const intptr_t size = dispatch(s.effect, vst2::kEffGetChunk, preset ? 1 : 0, 0, &data);
            if (size > 0 && data) {
                saved.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
                if (saved.size() > 8) saved.erase(saved.begin());
            }
            break;
        }
        case 4:
        case 5:
            if (!saved.empty()) {
                std::string chunk = saved[random() % saved.size()];
                const bool preset = chunk.find("program_bank") == std::string::npos;
                dispatch(s.effect, vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(chunk.size()),
                         chunk.data());
                s.note(kChunkLoad);
                s.chunkRounds.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        case 6:
            dispatch(s.effect, vst2::kEffGetProgramName, 0, 0, name);
            std::snprintf(name, sizeof name, "soak %u", static_cast<unsigned>(random() % 100));
            dispatch(s.effect, vst2::kEffSetProgramName, 0, 0, name);
            break;
        default:
            if (random() % 16 == 0) {
                // Some hosts reset a running plug-in this way (a "panic").
                dispatch(s.effect, vst2::kEffMainsChanged, 0, 0);
                dispatch(s.effect, vst2::kEffMainsChanged, 0, 1);
                s.note(kReset);
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 20));
    }
}

void uiThread(Shared& s)
{
    placeThread(false);
    std::mt19937 random(4);
    const bool hasEditor = (s.effect->flags & vst2::kFlagHasEditor) != 0;
    bool open = false;
    auto reopenAt = Clock::now();
    char text[64];
    while (!s.stop.load(std::memory_order_relaxed)) {
        if (hasEditor && Clock::now() >= reopenAt) {
            if (open) dispatch(s.effect, vst2::kEffEditClose);
            void* rect = nullptr; // the editor's rectangle (four 16-bit values), not read here
            dispatch(s.effect, vst2::kEffEditGetRect, 0, 0, &rect);
            open = dispatch(s.effect, vst2::kEffEditOpen, 0, 0, nullptr) == 1; // image back end
            if (open) {
                s.note(kEditorOpen);
                s.editorOpens.fetch_add(1, std::memory_order_relaxed);
            }
            reopenAt = Clock::now() + std::chrono::milliseconds(2000 + random() % 3000);
        }
        dispatch(s.effect, vst2::kEffEditIdle);
        s.idles.fetch_add(1, std::memory_order_relaxed);
        for (int32_t i = 0; i < 14; ++i)
            dispatch(s.effect, vst2::kEffGetParamDisplay, i, 0, text);
        if (random() % 50 == 0) dispatch(s.effect, vst2::kEffEditKeyDown, 'a', 0, nullptr, 0.f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (open) dispatch(s.effect, vst2::kEffEditClose);
}

} // namespace

TEST(Soak, FourHostThreadsThroughTheRecord)
{
    const double seconds = soakSeconds();
    testhost::Plugin plugin;
    ASSERT_NE(plugin.effect(), nullptr) << plugin.error();
    Shared s;
    s.effect = plugin.effect();
    dispatch(s.effect, vst2::kEffOpen);
    dispatch(s.effect, vst2::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    dispatch(s.effect, vst2::kEffSetBlockSize, 0, kFrames);
    dispatch(s.effect, vst2::kEffMainsChanged, 0, 1);
    dispatch(s.effect, vst2::kEffStartProcess);

    const std::size_t most = static_cast<std::size_t>(seconds * kRate / kFrames * 1.5) + 1024;
    Timings all;
    all.reserve(most, true);
    for (auto& e : s.events)
        e.reserve(static_cast<std::size_t>(seconds * 2000) + 1024);

    // First the audio thread alone for a while (code+decode at order 16): its worst block over
    // its median is what this machine gives (scheduling, other load) without any other thread.
    s.effect->setParameter(s.effect, 5, 0.5f);
    s.effect->setParameter(s.effect, 0, 14.f / 38.f);
    const double aloneSeconds = std::min(5.0, std::max(1.0, seconds / 10.0));
    Timings alone;
    alone.reserve(static_cast<std::size_t>(aloneSeconds * kRate / kFrames * 1.5) + 64, false);
    {
        std::thread thread(audioThread, std::ref(s), std::ref(alone));
        std::this_thread::sleep_for(std::chrono::duration<double>(aloneSeconds));
        s.stop = true;
        thread.join();
        s.stop = false;
    }
    const auto median = [](std::vector<float> us) {
        if (us.empty()) return 0.f;
        std::nth_element(us.begin(), us.begin() + static_cast<long>(us.size() / 2), us.end());
        return us[us.size() / 2];
    };
    // The reference takes about as long as the median block alone.
    const long probe = 100000;
    const double probeUs = referenceMicroseconds(probe);
    all.referenceIterations =
        std::max(1000L, static_cast<long>(static_cast<double>(probe) * median(alone.cpuUs) / probeUs));
    const double stealBefore = audioCpu() >= 0 ? stealMilliseconds(audioCpu()) : -1.0;
    s.start = Clock::now();

    std::thread audio(audioThread, std::ref(s), std::ref(all));
    std::thread automation(automationThread, std::ref(s));
    std::thread programs(programThread, std::ref(s));
    std::thread ui(uiThread, std::ref(s));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    s.stop = true;
    ui.join();
    programs.join();
    automation.join();
    audio.join();

    const double stealAfter = audioCpu() >= 0 ? stealMilliseconds(audioCpu()) : -1.0;
    dispatch(s.effect, vst2::kEffStopProcess);
    dispatch(s.effect, vst2::kEffMainsChanged, 0, 0);

    const auto summary = [](const char* what, std::vector<float> us) {
        std::sort(us.begin(), us.end());
        if (us.empty()) return;
        const float m = us[us.size() / 2];
        const auto over20 = us.end() - std::upper_bound(us.begin(), us.end(), 20.f * m);
        std::printf("soak: %s: %zu blocks, median %.1f us, 99.9%% %.1f us, worst %.1f us, worst/median %.1f, "
                    "%ld over 20 x median\n",
                    what, us.size(), m, us[us.size() * 999 / 1000], us.back(), m > 0.f ? us.back() / m : 0.f,
                    static_cast<long>(over20));
    };
    std::printf(
        "soak: %.0f s with four threads, %ld automations, %ld chunk restores, %ld idles, %ld editor opens\n",
        seconds, s.automations.load(), s.chunkRounds.load(), s.idles.load(), s.editorOpens.load());
    std::printf("soak: audio thread %s",
                gRealTime ? "with real-time scheduling (SCHED_FIFO 70)" : "with normal scheduling");
    if (audioCpu() >= 0) std::printf(", alone on CPU %d", audioCpu());
    if (stealBefore >= 0.0 && stealAfter >= 0.0)
        std::printf(", which lost %.0f ms to the hypervisor", stealAfter - stealBefore);
    std::printf("\n");
    summary("audio thread alone first, wall time", alone.wallUs);
    summary("audio thread alone first, CPU time", alone.cpuUs);
    summary("with all four threads, wall time", all.wallUs);
    summary("with all four threads, CPU time", all.cpuUs);
    std::printf("soak: the fixed arithmetic after every block (%ld steps):\n", all.referenceIterations);
    summary("reference, wall time", all.referenceWallUs);
    summary("reference, CPU time", all.referenceCpuUs);
    std::fflush(stdout);

    // The slowest blocks, each with the reference timed right after it and how long before it the
    // last event of every kind happened.
    std::vector<std::size_t> order(all.wallUs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::size_t shown = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<long>(shown), order.end(),
                      [&](std::size_t a, std::size_t b) { return all.wallUs[a] > all.wallUs[b]; });
    for (std::size_t k = 0; k < shown; ++k) {
        const std::size_t b = order[k];
        std::printf("soak: slow block %zu: %.0f us (CPU %.0f us), reference after it %.0f us;", b,
                    all.wallUs[b], all.cpuUs[b],
                    b < all.referenceWallUs.size() ? all.referenceWallUs[b] : 0.f);
        for (int e = 0; e < kEventKinds; ++e) {
            const auto& times = s.events[e];
            const auto it = std::upper_bound(times.begin(), times.end(), all.startsUs[b]);
            if (it != times.begin())
                std::printf(" %s %.1f ms before,", kEventNames[e], (all.startsUs[b] - *(it - 1)) / 1000.f);
        }
        std::printf("\n");
    }
    std::fflush(stdout);

    EXPECT_EQ(s.nonFinite.load(), 0) << "non-finite output samples";
    EXPECT_GT(s.blocks.load(), 0);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string prefix = "--seconds-if-unset=";
        if (arg.rfind(prefix, 0) == 0) gSecondsIfUnset = std::strtod(arg.c_str() + prefix.size(), nullptr);
    }
    return RUN_ALL_TESTS();
}
