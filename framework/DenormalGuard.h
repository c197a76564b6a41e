// Flush-to-zero for the life of a scope: results too small for a normal float become zero
// (flush to zero) and such numbers read as zero (denormals are zero), and the caller's own mode
// comes back at the end of the scope, whatever path leaves it. Recursive filters that decay
// towards silence would otherwise run on denormals, which cost many times a normal operation.
//
// The mode is the SSE control register (MXCSR) of the calling thread, which every x86-64 CPU
// has; the x87 unit is not touched. Guards nest: each puts back what it found.
//
// Threads: [audio] and [any]; the calling thread only. Never allocates, never makes a system call.
#pragma once

#include <xmmintrin.h>

namespace kor {

class DenormalGuard {
  public:
    static constexpr unsigned int kFlushToZero = 0x8000u;
    static constexpr unsigned int kDenormalsAreZero = 0x0040u;

    DenormalGuard() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

  private:
    unsigned int saved;
};

} // namespace kor
