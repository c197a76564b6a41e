// Receiver of the time-domain side channel (frame layout in engine/sideinfo/Coder.h).
//
// The receiver knows the order, hence the frame length L, from its own setting. It keeps the
// last L samples in a ring. A frame is taken when the ring holds exactly one whole frame: the
// four oldest samples form the sync run (alternating signs, equal magnitudes m) and every other
// sample lies below m, each coefficient's copies agreeing. The coefficients are then the samples
// divided by m, and m is the level the frame was sent at (the sender scales each frame by the
// voice's level; a gain on the side bus scales it the same way, as a send level would).
//
// Judging one whole frame at a time keeps frames sent at different levels apart: a ring that
// straddles two frames is never read. It also makes the search cheap: on most samples only the
// four oldest samples are looked at, and the whole ring only once per frame.
// Runs that borrow a coefficient above 0.9 in magnitude next to the sync samples alternate too;
// they fail the magnitude test or find the real sync run among the samples that must stay below.
#pragma once

#include <cmath>

namespace tessa::sideinfo {

template <typename T, int Copies, int MaxOrder> class Decoder {
  public:
    static constexpr long kRingSize = 100;
    static constexpr long kSyncLength = 4;
    static_assert(Copies >= 1 && MaxOrder >= 0, "frame shape");
    static_assert(kSyncLength + Copies * MaxOrder <= kRingSize, "the ring must hold a whole frame");

    /** Largest relative difference among the sync run's magnitudes, and between two copies of a
     *  coefficient (relative to the sync amplitude). Through a constant gain both are exact; the
     *  room left covers a gain that moves slowly along the side bus (a send being automated). */
    static constexpr T kTolerance = T(1e-3);

    /** [control] Expect frames of order n and look for the sync afresh. The operations use the
     *  order cut to 0..MaxOrder, so a stray value can never reach past the ring. */
    void setOrder(long n)
    {
        order = n;
        frameLength = kSyncLength + Copies * n;
        received = 0;
    }

    /** [audio] Stores one received sample. */
    void pushSample(T x)
    {
        const long length = ringLength();
        buffer[slot(received, length)] = x;
        ++received;
        // Bounded while locked; keeps received >= length and received mod length.
        if (received >= 2 * length) received -= length;
    }

    /** [audio] True when the ring holds a whole frame with its sync; coefficients can then be read. */
    bool ready()
    {
        if (received < ringLength()) return false;
        return checkCoefficients();
    }

    /** [audio] The search of ready(): whether the ring holds exactly one frame, its sync run
     *  oldest. Sets syncOffset to the ring index after the run and the frame's level. */
    bool checkCoefficients()
    {
        const long length = ringLength();
        const long oldest = slot(received, length);
        const T a = buffer[oldest];
        const long i1 = next(oldest, length);
        const T b = buffer[i1];
        if (!alternate(a, b)) return false;
        const long i2 = next(i1, length);
        const T c = buffer[i2];
        if (!alternate(b, c)) return false;
        const long i3 = next(i2, length);
        const T d = buffer[i3];
        if (!alternate(c, d)) return false;
        const T ma = std::abs(a), mb = std::abs(b), mc = std::abs(c), md = std::abs(d);
        const T high = larger(larger(ma, mb), larger(mc, md));
        const T low = smaller(smaller(ma, mb), smaller(mc, md));
        if (!(high > T(0)) || !(high - low <= kTolerance * high) || !std::isfinite(high)) return false;
        const long start = next(i3, length);
        if (!looksLikeFrame(start, low, high)) return false;
        syncOffset = start;
        syncPeak_ = high;
        return true;
    }

    /** [audio] Writes up to n coefficients of the frame found (the first copy of each, divided by
     *  the frame's level). Writes nothing when no sync has been found. */
    void readCoefficients(T* coefficients, long n) const
    {
        if (syncOffset < 0 || !(syncPeak_ > T(0))) return;
        const long length = ringLength();
        const long count = n < usedOrder() ? n : usedOrder();
        long index = syncOffset % length;
        for (long j = 0; j < count; ++j) {
            coefficients[j] = buffer[index] / syncPeak_;
            index += Copies;
            if (index >= length) index -= length;
        }
    }

    /** [audio] The level of the last frame found: the magnitude of its sync run (0 before any). */
    T syncLevel() const { return syncPeak_; }

    /** Ring of the most recent samples, as received; the first Copies * order + 4 entries are used. */
    T buffer[kRingSize] = {};
    /** Order of the expected frames. */
    long order = 0;
    /** Copies * order + 4, kept beside the order for its owner; the operations use the order. */
    long frameLength = 0;
    /** Samples received since the count was last restarted (bounded, see pushSample). */
    long received = 0;
    /** Ring index after the last sync run found, -1 when none; taken modulo the ring length. */
    long syncOffset = -1;

  private:
    long usedOrder() const { return order < 0 ? 0 : (order > MaxOrder ? MaxOrder : order); }
    long ringLength() const { return kSyncLength + Copies * usedOrder(); }
    /** count mod length, without a division in the usual case count < 2 length. */
    static long slot(long count, long length)
    {
        if (count < length) return count;
        return count < 2 * length ? count - length : count % length;
    }

    static long next(long index, long length) { return index + 1 < length ? index + 1 : 0; }
    /** The larger of the two; a NaN candidate never wins. */
    static T larger(T current, T candidate) { return candidate > current ? candidate : current; }
    static T smaller(T current, T candidate) { return candidate < current ? candidate : current; }

    static bool alternate(T x, T y) { return x > T(0) ? y < T(0) : (x < T(0) && y > T(0)); }

    /** Whether the Copies * order samples from `offset` on hold coefficients: each below the
     *  sync run's smallest magnitude, the copies of each agreeing. */
    bool looksLikeFrame(long offset, T below, T level) const
    {
        const long length = ringLength();
        const T tolerance = kTolerance * level;
        const long n = usedOrder();
        long index = offset;
        for (long g = 0; g < n; ++g) {
            const T value = buffer[index];
            if (!(std::abs(value) < below)) return false;
            for (long c = 1; c < Copies; ++c) {
                index = next(index, length);
                if (!(std::abs(buffer[index] - value) <= tolerance)) return false;
            }
            index = next(index, length);
        }
        return true;
    }

    /** Level of the frame last found. */
    T syncPeak_ = T(0);
};

} // namespace tessa::sideinfo
