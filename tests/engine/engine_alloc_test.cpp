// No heap allocation inside process_di after the first block, in every coding method, across
// order changes and program loads made between blocks.
#include "rig.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool armed = false;
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (armed) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(EngineAllocation, NoneInsideBlocks)
{
    const auto x = testsig::vowels(64 * 200);
    for (int method = 0; method <= 4; ++method) {
        Rig rig;
        rig.setPlain("code method", static_cast<float>(method));
        std::vector<float> out[4];
        for (auto& v : out) v.assign(64, 0.f);
        long processed = 0;
        long counted = 0;
        for (int b = 0; b < 200; ++b) {
            if (b % 20 == 5) rig.setPlain("order", static_cast<float>(2 + (b * 7) % 39));
            if (b % 50 == 17) rig.unit->setProgramIndex(b % 16);
            if (b % 50 == 18) rig.setPlain("code method", static_cast<float>(method));
            if (b % 30 == 3) rig.setPlain("cfd freq", 50.f + b);
            const float* ins[4] = {x.data() + 64 * b, x.data() + 64 * b, x.data() + 64 * b, x.data() + 64 * b};
            float* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
            allocations = 0;
            armed = true;
            rig.unit->process_di(ins, outs, 64, processed, 4, 4);
            armed = false;
            if (b > 0) counted += allocations.load();
        }
        EXPECT_EQ(counted, 0) << "method " << method;
    }
}
