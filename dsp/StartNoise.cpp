#include "dsp/StartNoise.h"

#include <atomic>

namespace asp {

namespace {

// A 32-bit linear congruential generator shared by the whole process, stepped with a
// compare-and-swap loop instead of a lock. Constant-initialised: no start-up order issues.
std::atomic<std::uint32_t> sharedState{0x2545F491u};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the start-value source must never block the audio thread");

} // namespace

std::uint32_t drawShared() noexcept
{
    std::uint32_t current = sharedState.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        next = current * 1664525u + 1013904223u;
    } while (!sharedState.compare_exchange_weak(current, next, std::memory_order_relaxed));
    // The low bits of a power-of-two LCG have short periods; hand out the upper ones.
    return next >> 17;
}

void reseedShared(std::uint32_t seed) noexcept
{
    sharedState.store(seed, std::memory_order_relaxed);
}

} // namespace asp
