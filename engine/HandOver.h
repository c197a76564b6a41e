// The hand-over: the only state both sides of the engine touch, all of it atomics or the
// single-producer single-consumer ring. Changes staged by the control side (serialised by its
// mutex) reach the audio side at the start of the next block; host values are stored wait-free
// into slots of their own, with a dirty bit for the audio side and a count of stores that the
// control side compares with the count it has caught up with; the owner flag lets a control thread
// take the audio side over while no block runs; the audio side publishes the coefficients the
// editor shows. docs/architecture.md describes the path of a change.
#pragma once

#include "engine/ChangeQueue.h"
#include "engine/CoefficientSnapshot.h"
#include "engine/ParameterTable.h"

#include <atomic>
#include <cstdint>

namespace tessa {

class HandOver {
  public:
    // The change ring: produced under the control mutex, drained by the audio side.
    /** [control] Free slots. */
    std::size_t space() const { return changes_.space(); }
    /** [control] Stages one change, invisible to the audio side until publish(). */
    void stage(const Change& c) { changes_.stage(c); }
    /** [control] Makes every staged change visible at once. */
    void publish() { changes_.publish(); }
    /** [audio] Applies every published change in order. */
    template <typename F> void drain(F&& apply) { changes_.drain(apply); }

    // Who holds the audio side: a block, or a control thread applying changes for a host that
    // stopped processing.
    /** [audio] Starts a block; false while a control thread holds the audio side. */
    bool enterBlock()
    {
        int expected = 0;
        return owner_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    /** [control] Takes the audio side over; false while a block runs. */
    bool takeOver()
    {
        int expected = 0;
        return owner_.compare_exchange_strong(expected, 2, std::memory_order_acquire);
    }
    /** [audio] after enterBlock, [control] after takeOver. */
    void release() { owner_.store(0, std::memory_order_release); }

    // Host values: a slot per table position, the audio side's bit per position, and per
    // position the number of values stored and the number the control side has caught up with.
    /** [any] Stores a host value; the audio side finds it marked, the control side behind. */
    void storeHostValue(unsigned long index, float v)
    {
        hostValue_[index].store(v, std::memory_order_relaxed);
        audioDirty_.fetch_or(1u << index, std::memory_order_release);
        stored_[index].fetch_add(1, std::memory_order_release);
    }
    /** [any] The value last stored in a slot. */
    float hostValue(unsigned long index, std::memory_order order = std::memory_order_relaxed) const
    {
        return hostValue_[index].load(order);
    }
    /** [any] True while the control side has not caught up with a value stored there. While it
     *  is, the read-back stands for an older value: read the slot instead. */
    bool controlBehind(unsigned long index) const
    {
        const std::uint32_t caught = caught_[index].load(std::memory_order_acquire);
        return stored_[index].load(std::memory_order_acquire) != caught;
    }
    /** [any] True while any slot waits for the control side. */
    bool controlBehindAny() const
    {
        for (unsigned long i = 0; i < kParameterCount; ++i)
            if (controlBehind(i)) return true;
        return false;
    }
    /** [any] What getParameter answers while the control side has caught up. */
    float readBack(unsigned long index) const { return readBack_[index].load(std::memory_order_relaxed); }
    /** [control] */
    void setReadBack(unsigned long index, float v) { readBack_[index].store(v, std::memory_order_relaxed); }
    /** [audio] The positions stored since the last block, cleared. */
    std::uint32_t takeAudioDirty() { return audioDirty_.exchange(0, std::memory_order_acquire); }
    /** [control] Begins catching up with a slot: notes how many values it has seen stored
     *  (`stored`, for caughtUp()), then clears the audio side's bit and answers whether it was
     *  still set (the audio side has not applied the value: the control side sends it through the
     *  ring instead). The slot is read afterwards, so it holds that value or a newer one; a newer
     *  one leaves the control side behind, to catch up once more, never lost. */
    bool claim(unsigned long index, std::uint32_t& stored)
    {
        stored = stored_[index].load(std::memory_order_acquire);
        const std::uint32_t bit = 1u << index;
        return (audioDirty_.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
    }
    /** [control] Ends catching up: the read-back of the slot is set, `stored` is what claim()
     *  answered. */
    void caughtUp(unsigned long index, std::uint32_t stored)
    {
        caught_[index].store(stored, std::memory_order_release);
    }

    /** [any] The coding method as last derived on either side: which outputs a block that is not
     *  processed sets to silence. */
    void setMethod(long method) { methodForSilence_.store(method, std::memory_order_relaxed); }
    long method() const { return methodForSilence_.load(std::memory_order_relaxed); }

    /** The coefficients for the editor: [audio] publishes, [control] reads. */
    CoefficientSnapshot snapshot;

  private:
    ChangeQueue<4096> changes_;
    std::atomic<int> owner_{0}; // 0 free, 1 audio in a block, 2 control applying changes
    std::atomic<long> methodForSilence_{2};
    std::atomic<float> hostValue_[kParameterCount] = {};
    std::atomic<float> readBack_[kParameterCount] = {};
    std::atomic<std::uint32_t> audioDirty_{0}; // stored, not yet picked up by a block
    // Values stored per slot, and how many of them the control side has caught up with (both
    // counts wrap around together).
    std::atomic<std::uint32_t> stored_[kParameterCount] = {};
    std::atomic<std::uint32_t> caught_[kParameterCount] = {};
};

} // namespace tessa
