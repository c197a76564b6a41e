// The audio-thread guard seen from the host: when the guard library (host/rtguard) is preloaded,
// the host marks every processReplacing call as the audio thread's and reports what the plug-in
// did there (allocations, frees, locks, system calls), the first block apart from the others.
#pragma once

#include <cstdint>
#include <string>

struct TessaRtGuardCounts;

namespace host {

struct RtGuardCounts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t locks = 0;
    uint64_t systemCalls = 0;
    std::string first; ///< "malloc from Symbol in module", empty when nothing was counted
    uint64_t total() const { return allocations + frees + locks + systemCalls; }
    std::string describe() const;
};

class RtGuard {
  public:
    /** The preloaded guard, or an inactive one (every call does nothing). */
    static RtGuard& instance();
    bool available() const { return enterFn != nullptr; }
    /** Turned on by --rt-guard; UsageError when the library is not preloaded. Starts the
     *  counts afresh (again when called again). */
    void activate();

    /** Around one processReplacing call. */
    void enter();
    void leave();
    /** After each block: the first block's counts are kept apart from the sum of the others. */
    void blockDone();
    const RtGuardCounts& firstBlock() const { return first; }
    const RtGuardCounts& laterBlocks() const { return later; }
    uint64_t blocks() const { return blockCount; }
    /** "rt-guard: ..." on stderr; answers false when a later block did anything. */
    bool report() const;

  private:
    RtGuard();
    RtGuardCounts readAndReset();

    void (*enterFn)() = nullptr;
    void (*leaveFn)() = nullptr;
    void (*readFn)(TessaRtGuardCounts*) = nullptr;
    void (*resetFn)() = nullptr;
    bool activeFlag = false;
    RtGuardCounts first, later;
    uint64_t blockCount = 0;
};

} // namespace host
