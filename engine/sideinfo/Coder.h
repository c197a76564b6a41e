// Sender of the time-domain side channel: reflection coefficients as frames of samples.
//
// Frame on the wire for order n, Copies = 2 (2n + 4 samples, no header, no checksum):
//   +1, -1, +1, -1, k[0], k[0], k[1], k[1], ..., k[n-1], k[n-1]
// The alternating full-scale run lets the receiver find the frame start; each coefficient is
// sent Copies times in a row so that the receiver can tell a real frame start from a look-alike.
#pragma once

#include <vector>

namespace tessa::sideinfo {

/** Largest order a frame carries; frames are sized for it up front. */
constexpr unsigned long kMaxFrameOrder = 40;

template <typename T, int Copies> class Coder {
    static_assert(Copies >= 1, "every coefficient is sent at least once");

  public:
    /** Samples of the sync run that starts every frame. */
    static constexpr long kSyncLength = 4;
    /** Frame length for the largest order. */
    static constexpr long kMaxFrameLength = kSyncLength + Copies * static_cast<long>(kMaxFrameOrder);

    /** [control] Empty frame, nothing to send. Allocates the frame storage for the largest order. */
    Coder() { frame.reserve(kMaxFrameLength); }
    Coder(const Coder& other) : frameLength(other.frameLength), position(other.position)
    {
        frame.reserve(kMaxFrameLength);
        frame = other.frame;
    }
    Coder& operator=(const Coder& other)
    {
        frame = other.frame; // fits into the capacity reserved by our own constructor
        frameLength = other.frameLength;
        position = other.position;
        return *this;
    }

    /** [audio, never allocates] Builds the frame for the first n entries of k and restarts sending.
     *  Orders above kMaxFrameOrder are cut to it: no receiver could hold a longer frame. */
    void setCoefficients(const T* k, unsigned long n)
    {
        if (n > kMaxFrameOrder) n = kMaxFrameOrder;
        frameLength = kSyncLength + Copies * static_cast<long>(n);
        frame.resize(static_cast<std::size_t>(frameLength)); // within the reserved capacity
        frame[0] = T(1.0);
        frame[1] = T(-1.0);
        frame[2] = T(1.0);
        frame[3] = T(-1.0);
        for (unsigned long i = 0; i < n; ++i)
            for (int c = 0; c < Copies; ++c)
                frame[static_cast<std::size_t>(kSyncLength) + i * Copies + static_cast<unsigned long>(c)] =
                    k[i];
        position = 0;
    }

    /** [audio] The next sample of the frame, or 0 once the whole frame has been sent. */
    T nextSample()
    {
        if (position < frameLength) return frame[static_cast<std::size_t>(position++)];
        return T(0);
    }

    /** The frame being sent. */
    std::vector<T> frame;
    /** Length of that frame: Copies * n + 4. */
    long frameLength = 0;
    /** Index of the next sample to send; at or past frameLength once the frame is used up. */
    long position = 0;
};

} // namespace tessa::sideinfo
