// The hand-over: the only state both sides of the engine touch, all of it atomics or the
// single-producer single-consumer ring. Changes staged by the control side (serialised by its
// mutex) reach the audio side at the start of the next block; host values are stored wait-free
// into slots of their own with a dirty bit for each side; the owner flag lets a control thread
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

    // Host values: a slot per table position, a bit per position for each side.
    /** [any] Stores a host value and its read-back; both sides find it marked. */
    void storeHostValue(unsigned long index, float v, float readBack)
    {
        const std::uint32_t bit = 1u << index;
        hostValue_[index].store(v, std::memory_order_relaxed);
        readBack_[index].store(readBack, std::memory_order_relaxed);
        audioDirty_.fetch_or(bit, std::memory_order_release);
        controlBehind_.fetch_or(bit, std::memory_order_release);
    }
    /** [any] The value last stored in a slot. */
    float hostValue(unsigned long index, std::memory_order order = std::memory_order_relaxed) const
    {
        return hostValue_[index].load(order);
    }
    /** [any] True while the control side has not caught up with a value stored there. */
    bool controlBehind(unsigned long index) const
    {
        return (controlBehind_.load(std::memory_order_acquire) & (1u << index)) != 0;
    }
    /** [any] True while any slot waits for the control side. */
    bool controlBehindAny() const { return controlBehind_.load(std::memory_order_acquire) != 0; }
    /** [any] What getParameter answers once the control side has caught up. */
    float readBack(unsigned long index) const { return readBack_[index].load(std::memory_order_relaxed); }
    /** [control] */
    void setReadBack(unsigned long index, float v) { readBack_[index].store(v, std::memory_order_relaxed); }
    /** [audio] The positions stored since the last block, cleared. */
    std::uint32_t takeAudioDirty() { return audioDirty_.exchange(0, std::memory_order_acquire); }
    /** [control] Catches up with a slot: clears both bits, the audio side's first, and answers
     *  whether that one was still set (the audio side has not applied the value: the control side
     *  sends it through the ring instead). The slot is read afterwards, so that a value stored
     *  meanwhile sets both bits again and is caught up with once more, never lost. */
    bool claim(unsigned long index)
    {
        const std::uint32_t bit = 1u << index;
        const bool claimed = (audioDirty_.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
        controlBehind_.fetch_and(~bit, std::memory_order_acq_rel);
        return claimed;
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
    std::atomic<std::uint32_t> audioDirty_{0};    // stored, not yet picked up by a block
    std::atomic<std::uint32_t> controlBehind_{0}; // stored, not yet caught up with by the control side
};

} // namespace tessa
