// The coefficients the editor displays, published by the audio thread once per block.
//
// A sequence lock over atomics, without fences so that ThreadSanitizer follows it: the audio
// thread never waits (it only stores), a reader on the user-interface thread retries until it
// has read one block's values unmixed.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tessa {

struct CoefficientArrays {
    static constexpr int kCapacity = 41;
    float coder[2][kCapacity];
    float decoder[2][kCapacity];
};

class CoefficientSnapshot {
  public:
    CoefficientSnapshot()
    {
        for (auto& side : values_)
            for (auto& ch : side)
                for (auto& v : ch)
                    v.store(0.f, std::memory_order_relaxed);
    }

    /** [audio] Publishes a new set; never waits. */
    void publish(const float* const coder[2], const float* const decoder[2], int count)
    {
        // Release stores of the values (plain stores on x86): a reader that sees one of them
        // also sees the odd sequence number stored before it, and retries.
        const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i) {
                values_[0][c][i].store(coder[c][i], std::memory_order_release);
                values_[1][c][i].store(decoder[c][i], std::memory_order_release);
            }
        sequence_.store(s + 2, std::memory_order_release);
    }

    /** [control] Copies the last complete set (the editor's UI thread); retries, never blocks the audio side.
     */
    void read(CoefficientArrays& out) const
    {
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) {
                std::this_thread::yield();
                continue;
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < CoefficientArrays::kCapacity; ++i) {
                    out.coder[c][i] = values_[0][c][i].load(std::memory_order_acquire);
                    out.decoder[c][i] = values_[1][c][i].load(std::memory_order_acquire);
                }
            if (sequence_.load(std::memory_order_relaxed) == before) return;
        }
    }

  private:
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<float> values_[2][2][CoefficientArrays::kCapacity];
};

} // namespace tessa
