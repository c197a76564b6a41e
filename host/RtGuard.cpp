/*
 * Binds four functions of a preloaded guard library by symbol name and turns their raw counters
 * into totals for the host. The lookups run once, when the singleton is built; until activate()
 * succeeds, enter(), leave() and blockDone() do nothing and report() answers true. Around each
 * block the caller pairs enter() with leave(), then calls blockDone(), which drains the library's
 * counters so that the next block starts from zero.
 */
#include "host/RtGuard.h"

#include "host/HostError.h"
#include "host/rtguard/rtguard.h" // the record only: the guard is found through dlsym, never linked

#include <dlfcn.h>

#include <cstdio>

namespace host {

namespace {

// dlsym gives null when no loaded global object has the symbol. The cast is unchecked, so F must
// match the library's real signature.
template <typename F> F lookUp(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

std::string RtGuardCounts::describe() const
{
    std::string s = std::to_string(allocations) + " allocations, " + std::to_string(frees) + " frees, " +
                    std::to_string(locks) + " locks, " + std::to_string(systemCalls) + " system calls";
    if (!first.empty()) s += " (first: " + first + ")";
    return s;
}

RtGuard& RtGuard::instance()
{
    static RtGuard guard;
    return guard;
}

RtGuard::RtGuard()
    : enterFn(lookUp<void (*)()>("tessa_rtguard_enter")), leaveFn(lookUp<void (*)()>("tessa_rtguard_leave")),
      readFn(lookUp<void (*)(TessaRtGuardCounts*)>("tessa_rtguard_read")),
      resetFn(lookUp<void (*)()>("tessa_rtguard_reset"))
{
    // All or nothing: available() tests enterFn alone, so one missing symbol has to clear all
    // four.
    if (!enterFn || !leaveFn || !readFn || !resetFn)
        enterFn = leaveFn = nullptr, readFn = nullptr, resetFn = nullptr;
}

void RtGuard::activate()
{
    if (!available())
        throw UsageError(
            "--rt-guard needs the guard library preloaded: LD_PRELOAD=/path/to/libtessa_rtguard.so");
    activeFlag = true;
    // Drops whatever the library counted before activation, so that it isn't charged to the first
    // block.
    resetFn();
    first = later = RtGuardCounts{};
    blockCount = 0;
}

void RtGuard::enter()
{
    if (activeFlag) enterFn();
}

void RtGuard::leave()
{
    if (activeFlag) leaveFn();
}

RtGuardCounts RtGuard::readAndReset()
{
    TessaRtGuardCounts r{};
    readFn(&r);
    resetFn();
    RtGuardCounts c;
    c.allocations = r.allocations;
    c.frees = r.frees;
    c.locks = r.locks;
    c.systemCalls = r.systemCalls;
    if (r.firstFunction != nullptr) {
        c.first = r.firstFunction;
        Dl_info info{};
        if (r.firstCaller != nullptr && dladdr(r.firstCaller, &info) != 0)
            c.first += std::string(" from ") + (info.dli_sname ? info.dli_sname : "?") + " in " +
                       (info.dli_fname ? info.dli_fname : "?");
    }
    return c;
}

void RtGuard::blockDone()
{
    if (!activeFlag) return;
    const RtGuardCounts c = readAndReset();
    // With 5 blocks, the first lands in `first`, the other 4 are summed in `later`, and report()
    // prints 4.
    if (blockCount++ == 0) {
        first = c;
        return;
    }
    later.allocations += c.allocations;
    later.frees += c.frees;
    later.locks += c.locks;
    later.systemCalls += c.systemCalls;
    // Keeps the earliest offender among the later blocks; their counts add up, but this text is
    // not replaced.
    if (later.first.empty()) later.first = c.first;
}

bool RtGuard::report() const
{
    if (!activeFlag) return true;
    std::fprintf(stderr, "rt-guard: first block: %s\n", first.describe().c_str());
    // The count is unsigned, so 0 - 1 would wrap to a huge number when no block ran.
    std::fprintf(stderr, "rt-guard: %llu later blocks: %s\n",
                 static_cast<unsigned long long>(blockCount > 0 ? blockCount - 1 : 0),
                 later.describe().c_str());
    return later.total() == 0;
}

} // namespace host
