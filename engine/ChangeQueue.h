// Hand-over of parameter, program, order and reset changes from the control threads to the
// audio thread: a single-producer single-consumer ring. Control threads serialise among
// themselves (the engine's control mutex) before they produce; the audio thread consumes at the
// start of each block without waiting for anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessa {

/** One change, already converted by the control side into what the audio side applies. */
struct Change {
    enum Kind : std::uint8_t {
        Order,          // i: new order 2..40
        StereoLink,     // i: 0 or 1
        CodingWarp,     // f: derived warp target
        CodingRate,     // f: half-life in seconds (cube of the normalised rate)
        CodeMix,        // f: plain value
        CodingMethod,   // i: method 0..4
        LineFreq,       // f: base frequency in Hz, f2: negative excursion factor, d: sample rate
        LineDev,        // f: base frequency in Hz, f2: negative excursion factor, d: sample rate
        LineRez,        // f: plain value
        DecodingWarp,   // f: derived warp target
        DecodingRotate, // i: rotation 0..40
        DecodingRez,    // f: plain value
        SampleRate,     // d: the host's sample rate in Hz
        Mix,            // f: plain value
        Out,            // f: plain value
        Reset,          // running signal state cleared
    };
    Kind kind;
    std::int32_t i = 0;
    float f = 0.f;
    float f2 = 0.f;
    double d = 0.0;
};

template <std::size_t Capacity> class ChangeQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

  public:
    /** [control] Free slots, as seen by the producer (control threads serialise on the engine's mutex). */
    std::size_t space() const { return Capacity - (pending_ - read_.load(std::memory_order_acquire)); }
    /** [control] Stages one change; invisible to the consumer until publish(). */
    void stage(const Change& c)
    {
        ring_[pending_ & (Capacity - 1)] = c;
        ++pending_;
    }
    /** [control] Makes every staged change visible at once. */
    void publish() { write_.store(pending_, std::memory_order_release); }

    /** [audio] Applies every published change in order; answers how many. (A control thread that
     *  has taken the audio side over drains in its place.) */
    template <typename F> std::size_t drain(F&& apply)
    {
        const std::size_t end = write_.load(std::memory_order_acquire);
        std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t n = end - r;
        for (; r != end; ++r)
            apply(ring_[r & (Capacity - 1)]);
        read_.store(r, std::memory_order_release);
        return n;
    }

  private:
    Change ring_[Capacity];
    std::size_t pending_ = 0; // producer only
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

} // namespace tessa
