// Receiver of the time-domain side channel (frame layout in engine/sideinfo/Coder.h).
//
// The receiver knows the order, hence the frame length L, from its own setting. It keeps the
// last L samples in a ring and, on every sample once the ring is full, searches it for the sync
// run (four alternating samples whose product exceeds 0.9 after peak normalisation). While a run
// is found, every sample delivers the coefficients anew.
//
// What the search accepts, besides the run itself:
//  - the samples that follow it must look like a frame: each coefficient's copies agree and no
//    coefficient reaches the sync amplitude. Runs that borrow a coefficient above 0.9 in
//    magnitude (the last one, or the first) next to the sync samples also alternate; without this
//    check they are often found first and the coefficients come out one sample off.
//  - the newest and the oldest sample of the ring belong to two consecutive frames. Where they
//    form one coefficient's pair of copies they may differ (the coefficients moved) and that pair
//    is not compared; the newer copy is the one read.
// The ring is never rescaled: values are judged against the peak and divided by it as they are
// read, so a channel at any constant gain decodes the same on every sample.
// While a stream starts after silence, or when silence cuts into a frame, the ring can hold a
// sync run next to samples of silence; those read as coefficients 0 (indistinguishable from sent
// zeros) until L samples of the stream have arrived, or until silence reaches the sync run.
#pragma once

#include <cmath>

namespace tessa::sideinfo {

template <typename T, int Copies, int MaxOrder>
class Decoder {
public:
    static constexpr long kRingSize = 100;
    static constexpr long kSyncLength = 4;
    static_assert(Copies >= 1 && MaxOrder >= 0, "frame shape");
    static_assert(kSyncLength + Copies * MaxOrder <= kRingSize, "the ring must hold a whole frame");

    /** Largest difference between two copies of a coefficient, relative to the sync amplitude
     *  (the peak). Copies through a constant gain are bit-equal; this leaves room for a few ulps
     *  of rounding in the path (8 ulps of full scale) and for nothing else. */
    static constexpr T kCopyTolerance = T(1e-6);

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
        if (received >= 2 * length)
            received -= length;
    }

    /** [audio] True when the ring holds a whole frame with its sync; coefficients can then be read. */
    bool ready()
    {
        if (received < ringLength())
            return false;
        return checkCoefficients();
    }

    /** [audio] The sync search of ready(). Sets syncOffset to the ring index after the run found;
     *  when none is found, restarts the count so that the next search waits for a full ring. */
    bool checkCoefficients()
    {
        const long length = ringLength();
        const T peak = ringPeak(length);
        if (!(peak > T(0))) {
            received = 0;
            return false;
        }
        syncOffset = -1;

        // Only runs whose raw samples alternate in sign can pass the test on normalised values
        // (dividing by the peak keeps signs), so the divisions wait for those few.
        T d = buffer[length - 3];
        T c = buffer[length - 2];
        T b = buffer[length - 1];
        for (long i = 0; i < length; ++i) {
            const T a = buffer[i];
            if (alternate(a, b) && alternate(b, c) && alternate(c, d)) {
                const T an = a / peak;
                const T bn = b / peak;
                const T cn = c / peak;
                const T dn = d / peak;
                if (an * bn < T(0) && bn * cn < T(0) && cn * dn < T(0) && ((an * bn) * cn) * dn > T(0.9)
                    && looksLikeFrame(i + 1, length, peak)) {
                    syncOffset = i + 1;
                    syncPeak_ = peak;
                    return true;
                }
            }
            d = c;
            c = b;
            b = a;
        }
        received = 0;
        return false;
    }

    /** [audio] Writes up to n coefficients of the frame found (the first copy of each, divided by
     *  the peak of the ring it was found in). Writes nothing when no sync has been found. */
    void readCoefficients(T* coefficients, long n) const
    {
        if (syncOffset < 0 || !(syncPeak_ > T(0)))
            return;
        const long length = ringLength();
        const long count = n < usedOrder() ? n : usedOrder();
        long index = syncOffset % length;
        for (long j = 0; j < count; ++j) {
            coefficients[j] = buffer[index] / syncPeak_;
            index += Copies;
            if (index >= length)
                index -= length;
        }
    }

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
        if (count < length)
            return count;
        return count < 2 * length ? count - length : count % length;
    }

    T ringPeak(long length) const
    {
        // Four running maxima keep the loop free of one long dependency chain.
        T m0 = T(0), m1 = T(0), m2 = T(0), m3 = T(0);
        long j = 0;
        for (; j + 4 <= length; j += 4) {
            m0 = larger(m0, std::abs(buffer[j]));
            m1 = larger(m1, std::abs(buffer[j + 1]));
            m2 = larger(m2, std::abs(buffer[j + 2]));
            m3 = larger(m3, std::abs(buffer[j + 3]));
        }
        for (; j < length; ++j)
            m0 = larger(m0, std::abs(buffer[j]));
        return larger(larger(m0, m1), larger(m2, m3));
    }
    /** The larger of the two; a NaN candidate never wins. */
    static T larger(T current, T candidate) { return candidate > current ? candidate : current; }

    static bool alternate(T x, T y) { return x > T(0) ? y < T(0) : (x < T(0) && y > T(0)); }

    /** Whether the ring read from offset holds coefficients: below the sync amplitude, copies agree. */
    bool looksLikeFrame(long offset, long length, T peak) const
    {
        const long newest = slot(received + length - 1, length);
        const T tolerance = kCopyTolerance * peak;
        const long n = usedOrder();
        long index = offset < length ? offset : offset - length;
        for (long g = 0; g < n; ++g) {
            T value = buffer[index];
            if (!(std::abs(value) < peak))
                return false;
            for (long c = 1; c < Copies; ++c) {
                const bool acrossSeam = index == newest; // the next copy is a whole frame older
                index = index + 1 < length ? index + 1 : 0;
                const T copy = buffer[index];
                if (!acrossSeam && !(std::abs(copy - value) <= tolerance))
                    return false;
                value = copy;
            }
            index = index + 1 < length ? index + 1 : 0;
        }
        return true;
    }

    /** Peak of the ring in which the sync was last found. */
    T syncPeak_ = T(0);
};

} // namespace tessa::sideinfo
