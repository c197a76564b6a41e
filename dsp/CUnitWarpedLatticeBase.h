// usp::CUnitWarpedLatticeBase: what the warped FIR and IIR lattices share.
//
// Order, target and current reflection coefficients, two filter memories, warp, rez and the
// coefficient sign, and the operations that set coefficients and change the order.
//
// The four per-stage arrays are fixed members sized for the largest order (N + 1 entries
// rounded up to a multiple of 4), so that an order change never frees or allocates memory a
// tick may be reading. Only setOrder() writes to the standard error stream; applyOrder() does
// the same work silently, for callers that print elsewhere.
#pragma once

#include "dsp/CUnitProcessorBase.h"
#include "dsp/PerSample.h"
#include "dsp/WideInstructions.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include <emmintrin.h>
#if USP_HAVE_WIDE
#include <immintrin.h>
#endif

namespace usp {

/** Shared part of the warped lattices of order 2 to N. Coefficients are stored already
 *  multiplied by the coefficient sign (+1 for the FIR lattice, -1 for the IIR lattice).
 *
 *  Thread use: one thread at a time; nothing locks or allocates. setOrder() prints one line. */
template <typename T, int N> class CUnitWarpedLatticeBase : public CUnitProcessorBase<T> {
  public:
    static_assert(N >= 2, "the lattices need room for order 2");

    static constexpr long kMinOrder = 2;
    static constexpr long kMaxOrder = N;
    /** Entries of each per-stage array: the largest size, N + 1, rounded up to a multiple of 4. */
    static constexpr int kCapacity = (N + 1 + 3) / 4 * 4;

    /** Order 2 (with its message on the standard error stream), warp 0.5, rez 0.95, interpolation
     *  factor of a 0.2 s half-life, transparent coefficients, memory zero. */
    CUnitWarpedLatticeBase()
    {
        wide_ = wideInstructions();
        setOrder(2); // the base version: the derived part does not exist yet
        interpolationFactor_ =
            static_cast<T>(std::pow(0.5, 1.0 / static_cast<double>(this->sampleRate_ * 0.2f)));
        clearMemory();
        clearReflectionCoefficients();
        tickCoefficients();
    }

    /** [audio or control] Memory zero, coefficients transparent (1e-7), warp 1e-7, last output 0;
     *  a rez of magnitude 1 or more becomes 0.9. Keeps order, sign, interpolation factor, phase
     *  and the IIR gains. Never allocates. */
    void reset() override
    {
        settle();
        this->lastOut_ = T(0);
        warp_ = T(1e-7f);
        if (!(std::fabs(rez_) < T(1))) rez_ = T(0.9f);
        clearMemory();
        clearReflectionCoefficients();
    }

    /** [control] The sign that later coefficient setters apply. */
    virtual void setCoefficientSign(T sign) { sign_ = sign; }
    /** [any] */
    virtual T coefficientSign() const { return sign_; }

    /** [audio or control] Every target and current entry (size() of each) becomes 1e-7. */
    void clearReflectionCoefficients()
    {
        settle();
        for (int i = 0; i < size_; ++i) {
            target_[i] = T(0);
            current_[i] = T(0);
        }
        for (int i = 0; i < size_; ++i) {
            target_[i] = kTransparent;
            current_[i] = kTransparent;
        }
    }

    /** [audio] Jumps to the coefficients k[0..min(size, n)-1] (no smoothing, no upper bound;
     *  below 1e-9 in magnitude becomes 1e-7), then sets them as targets as well. */
    virtual void setReflectionCoefficients(const T* k, int n)
    {
        const int m = count(n);
        // A coefficient step still pending would change only entries that are overwritten here
        // unread.
        if (stepPending_ && m >= order_) stepPending_ = false;
        settle();
        int i = 0;
        if constexpr (std::is_same_v<T, float>) {
            // Four entries at a time, each with exactly the scalar steps below.
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 negligible = _mm_set1_ps(kNegligible);
            const __m128 transparent = _mm_set1_ps(kTransparent);
            const __m128 sign = _mm_set1_ps(sign_);
            for (; i + 4 <= m; i += 4) {
                const __m128 x = _mm_loadu_ps(k + i);
                const __m128 small = _mm_cmplt_ps(_mm_and_ps(x, absMask), negligible);
                _mm_store_ps(current_ + i, _mm_or_ps(_mm_and_ps(small, transparent),
                                                     _mm_andnot_ps(small, _mm_mul_ps(sign, x))));
            }
        }
        for (; i < m; ++i)
            current_[i] = magnitude(k[i]) < kNegligible ? kTransparent : sign_ * k[i];
        setTargetReflectionCoefficients(k, n);
    }

    /** Targets i..i+3 as the scalar setter below makes them (float only), not yet stored. */
    __m128 fourTargets(const T* k, int i) const
    {
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 x = _mm_loadu_ps(k + i);
        const __m128 a = _mm_and_ps(x, absMask);
        const __m128 small = _mm_cmplt_ps(a, _mm_set1_ps(kNegligible));
        const __m128 inside = _mm_andnot_ps(small, _mm_cmplt_ps(a, _mm_set1_ps(1.f)));
        const __m128 kept = _mm_andnot_ps(_mm_or_ps(small, inside), _mm_load_ps(target_ + i));
        const __m128 set = _mm_or_ps(_mm_and_ps(small, _mm_set1_ps(kTransparent)),
                                     _mm_and_ps(inside, _mm_mul_ps(_mm_set1_ps(sign_), x)));
        return _mm_or_ps(kept, set);
    }

    /** [audio] Targets from k[0..min(size, n)-1]: below 1e-9 in magnitude becomes 1e-7; a
     *  magnitude of 1 or more (or not a number) keeps the previous target. */
    virtual void setTargetReflectionCoefficients(const T* k, int n)
    {
        if (stepPending_) settleStep();
        const int m = count(n);
        int i = 0;
        if constexpr (std::is_same_v<T, float>) {
            // Eight or four entries at a time, each with exactly the scalar steps below (it runs
            // on every sample in the decoding methods).
#if USP_HAVE_WIDE
            if (wide_ && m >= 8) i = setWide(k, m);
#endif
            for (; i + 4 <= m; i += 4)
                _mm_store_ps(target_ + i, fourTargets(k, i));
        }
        for (; i < m; ++i)
            setTarget(i, k[i]);
    }

    /** [audio] As setTargetReflectionCoefficients, then, for a limit in (0, 1), scales the set
     *  targets so that their largest magnitude is at most the limit (ratios kept). */
    virtual void setTargetReflectionCoefficientsWithLimit(const T* k, int n, T limit)
    {
        if (stepPending_) settleStep();
        if (!(limit > T(0) && limit < T(1))) {
            setTargetReflectionCoefficients(k, n);
            return;
        }
        const int m = count(n);
        T largest = T(0);
        int i = 0;
        if constexpr (std::is_same_v<T, float>) {
            // The targets as setTargetReflectionCoefficients sets them, eight or four at a time,
            // and the largest magnitude of the set in the same pass; a maximum does not depend on
            // the order in which it is taken (the targets are never NaN).
            __m128 lanes = _mm_setzero_ps();
#if USP_HAVE_WIDE
            if (wide_ && m >= 8) i = setLimitedWide(k, m, lanes);
#endif
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            for (; i + 4 <= m; i += 4) {
                const __m128 t = fourTargets(k, i);
                _mm_store_ps(target_ + i, t);
                lanes = _mm_max_ps(_mm_and_ps(t, absMask), lanes);
            }
            lanes = _mm_max_ps(lanes, _mm_movehl_ps(lanes, lanes));
            lanes = _mm_max_ss(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 1, 1, 1)));
            largest = _mm_cvtss_f32(lanes);
        }
        for (; i < m; ++i) {
            const T a = magnitude(k[i]);
            if (a < kNegligible)
                target_[i] = kTransparent;
            else if (a < T(1))
                target_[i] = sign_ * k[i];
            const T t = std::fabs(target_[i]);
            if (t > largest) largest = t;
        }
        if (largest > limit) {
            const T scale = limit / largest;
            int j = 0;
            if constexpr (std::is_same_v<T, float>) {
                const __m128 vs = _mm_set1_ps(scale);
                for (; j + 4 <= m; j += 4)
                    _mm_store_ps(target_ + j, _mm_mul_ps(_mm_load_ps(target_ + j), vs));
            }
            for (; j < m; ++j)
                target_[j] = target_[j] * scale;
        }
    }

    /** [audio] Targets from a rotated reading of k: entry i comes from k[(offset + i) mod n],
     *  offset = trunc(n * position) with position clamped to [0, 1] (position 1 reads like 0).
     *  Below 1e-7 in magnitude becomes 1e-7; 1 or more keeps the previous target. */
    virtual void setTargetReflectionCoefficients(T* k, int n, T position)
    {
        if (stepPending_) settleStep();
        const int m = count(n);
        if (m < 1) return;
        T q = position;
        if (q < T(0)) q = T(0);
        if (q > T(1)) q = T(1);
        if (q != q) // not a number: read in order rather than convert NaN to an integer
            q = T(0);
        const long long offset = static_cast<long long>(static_cast<T>(n) * q);
        for (int i = 0; i < m; ++i) {
            const long long j = (offset + i) % n;
            const T a = std::fabs(k[j]);
            if (a < kTransparent)
                target_[i] = kTransparent;
            else if (a < T(1))
                target_[i] = sign_ * k[j];
        }
    }

    /** [control] applyOrder(), and when the order changed the line
     *  "UnitWarpedLattice::SetOrder(<n as requested>)" on the standard error stream (flushed).
     *  Prints, so not for the audio thread. */
    virtual void setOrder(long n)
    {
        if (applyOrder(n)) reportOrderChange(n);
    }

    /** [any] The order that applyOrder(n) would settle on. */
    static long clampOrder(long n)
    {
        if (n > kMaxOrder) n = kMaxOrder;
        if (n < kMinOrder) n = kMinOrder;
        return n;
    }

    /** [control] The order-change diagnostic line. Prints; not for the audio thread. */
    static void reportOrderChange(long requested)
    {
        std::fprintf(stderr, "UnitWarpedLattice::SetOrder(%ld)\n", requested);
        std::fflush(stderr);
    }

    /** [audio] One step of coefficient smoothing. Nothing here; each lattice defines its own. */
    virtual void tickCoefficients() {}

    /** [audio or control] Zeroes the storage of the current size (rounded up to a multiple of 4)
     *  in all four arrays. The storage is fixed, so this never allocates. */
    virtual void allocateState()
    {
        settle();
        const int cap = (size_ + 3) / 4 * 4;
        for (int i = 0; i < cap; ++i) {
            target_[i] = T(0);
            current_[i] = T(0);
            A_[i] = T(0);
            B_[i] = T(0);
        }
    }

    // Declared after the listed virtual operations, so that their slot order stays as it is.
    /** [audio or control] Clamps n to [2, N]. A new order keeps entries 0..min(old, new size)-1
     *  of both coefficient arrays and both memories, and starts added stages transparent
     *  (coefficients 1e-7, memory 0). Answers whether the order changed. Never allocates,
     *  never prints. */
    virtual bool applyOrder(long n)
    {
        const long order = clampOrder(n);
        if (order == order_) return false;
        settle();
        const int oldSize = size_;
        T keptTarget[kCapacity];
        T keptCurrent[kCapacity];
        T keptA[kCapacity];
        T keptB[kCapacity];
        for (int i = 0; i < oldSize; ++i) {
            keptTarget[i] = target_[i];
            keptCurrent[i] = current_[i];
            keptA[i] = A_[i];
            keptB[i] = B_[i];
        }
        order_ = static_cast<int>(order);
        size_ = order_ + 1;
        allocateState();
        const int kept = oldSize < size_ ? oldSize : size_;
        for (int i = 0; i < kept; ++i) {
            target_[i] = keptTarget[i];
            current_[i] = keptCurrent[i];
            A_[i] = keptA[i];
            B_[i] = keptB[i];
        }
        for (int i = oldSize; i < size_; ++i) {
            target_[i] = kTransparent;
            current_[i] = kTransparent;
            B_[i] = T(0);
            A_[i] = T(0);
        }
        return true;
    }

    /** [any] */
    long order() const
    {
        return order_;
    }
    /** [any] order() + 1: the entries of each array that operations touch. */
    long size() const
    {
        return size_;
    }
    /** [any] Targets, sign applied; size() entries. */
    const T* targetCoefficients() const
    {
        return target_;
    }
    /** [any] The coefficients the filter runs on; size() entries. */
    const T* currentCoefficients() const
    {
        if (stepPending_) const_cast<CUnitWarpedLatticeBase*>(this)->settleStep();
        return current_;
    }
    /** [audio] Filter memories; size() entries each. Brings deferred work up to date first
     *  (see settle()), so not for another thread while the audio thread runs. */
    const T* memoryA() const
    {
        const_cast<CUnitWarpedLatticeBase*>(this)->settle();
        return A_;
    }
    const T* memoryB() const
    {
        const_cast<CUnitWarpedLatticeBase*>(this)->settle();
        return B_;
    }
    /** [any] The smoothed allpass coefficient of the warped delay line. */
    T warp() const
    {
        return warp_;
    }
    /** [control] Stores the rate; the warp and rez glides keep their times in seconds (their
     *  factors are written for 44.1 kHz). The interpolation factor is the owner's to set. */
    void setSampleRate(float rate) override
    {
        CUnitProcessorBase<T>::setSampleRate(rate);
        warpKeep_ = static_cast<T>(asp::perSampleAt(warpKeep44k_, static_cast<double>(rate)));
        rezKeep_ = static_cast<T>(asp::perSampleAt(0.95f, static_cast<double>(rate)));
    }
    /** [audio] Puts the smoothed warp at w at once (the next smoothing step starts from there). */
    void setWarp(T w)
    {
        if (loopPending_) // the pending loop gain belongs to the warp it was smoothed to
            settleLoopGain();
        warp_ = w;
    }
    /** [any] The smoothed factor applied to the targets. */
    T rez() const
    {
        return rez_;
    }
    /** [any] g = 1 - warp^2, as last computed by the IIR smoothing. */
    T allpassGain() const
    {
        return g_;
    }
    /** [audio] G, the gain resolving the IIR lattice's delay-free loop (settled first, as
     *  memoryA()). */
    T loopGain() const
    {
        const_cast<CUnitWarpedLatticeBase*>(this)->settle();
        return G_;
    }

    /** [audio] Does the work that the stereo steps leave for later: the loop gain G of the IIR
     *  lattice's last smoothing step and the new memory of its last tick (both done inside the
     *  next stereo tick's pass over the stages, where they overlap with its feedback), and the
     *  FIR lattice's last coefficient step (often overwritten unread by a jump to new
     *  coefficients). Everything else that reads or changes the state settles first, so the
     *  results are those of doing the work at once. Never allocates. */
    void settle()
    {
        if (stepPending_) settleStep();
        if (loopPending_) settleLoopGain();
        if (memoryPending_) settleMemory();
    }
    /** [any] True when memory A holds the previous sample of the IIR lattice. */
    bool phase() const
    {
        return phase_;
    }
    /** [any] The per-sample factor by which current coefficients approach their targets. */
    T interpolationFactor() const
    {
        return interpolationFactor_;
    }
    /** [any] Whether the stereo steps run the AVX2 code (see wideInstructions()). */
    bool wideInstructionsUsed() const
    {
        return wide_;
    }
    /** [control] Chooses the AVX2 code (honoured only where wideInstructions() allows it) or the
     *  baseline code; both give the same bits. */
    void useWideInstructions(bool on)
    {
        wide_ = on && wideInstructions();
    }
    /** [control] Overwrites the interpolation factor (0: jump to the targets; 1: never move). */
    void setInterpolationFactor(T factor)
    {
        if (stepPending_) settleStep();
        interpolationFactor_ = factor;
    }

  protected:
    static constexpr T kTransparent = T(1e-7f);
    static constexpr T kNegligible = T(1e-9f);

    int count(int n) const
    {
        return n < size_ ? n : size_;
    }
    static T magnitude(T v)
    {
        return static_cast<T>(std::fabs(static_cast<double>(v)));
    }
    // Target i from the coefficient k as setTargetReflectionCoefficients sets it.
    void setTarget(int i, T k)
    {
        const T a = magnitude(k);
        if (a < kNegligible)
            target_[i] = kTransparent;
        else if (a < T(1))
            target_[i] = sign_ * k;
    }

    // The FIR lattice's coefficient step: the current coefficients one step towards rez times
    // the targets.
    void settleStep()
    {
        stepPending_ = false;
        const T rez = rez_;
        const T s = interpolationFactor_;
        const int m = order_;
        int i = 0;
        if constexpr (std::is_same_v<T, float>) {
            // Each entry is independent: four at a time, the same operations per entry.
            const __m128 vr = _mm_set1_ps(rez);
            const __m128 vs = _mm_set1_ps(s);
            for (; i + 4 <= m; i += 4) {
                const __m128 t = _mm_mul_ps(vr, _mm_load_ps(target_ + i));
                const __m128 k = _mm_load_ps(current_ + i);
                _mm_store_ps(current_ + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(k, t), vs), t));
            }
        }
        for (; i < m; ++i) {
            const T t = rez * target_[i];
            current_[i] = (current_[i] - t) * s + t;
        }
    }

    // The loop gain from the current coefficients and warp (the IIR smoothing's second half).
    void settleLoopGain()
    {
        loopPending_ = false;
        const T negWarp = -warp_;
        T a = T(1);
        T c = -warp_;
        T sum = T(0);
        for (int i = 0; i < order_; ++i) {
            const T k = current_[i];
            const T t1 = k * a;
            const T t2 = k * c;
            a = a - t2;
            sum = sum + t2;
            c = (c - t1) * negWarp;
        }
        G_ = T(1) / (T(1) - sum);
    }

    // The memory update of the last IIR tick (its output, allpass coefficient, offset and
    // coefficients kept aside). The phase has already flipped: the memory to be written is the
    // one the next tick reads, the one read the one before it.
    void settleMemory()
    {
        memoryPending_ = false;
        const T* s = phase_ ? B_ : A_;
        T* t = phase_ ? A_ : B_;
        const T* k = pendingK_;
        const T lambda = pendingLambda_;
        const T dn = pendingOffset_;
        T q = pendingY_;
        T sPrev = s[0];
        T tPrev = sPrev * lambda + q;
        t[0] = tPrev;
        for (int i = 1; i < order_; ++i) {
            const T kPrev = k[i - 1];
            const T si = s[i];
            const T w = sPrev - lambda * tPrev;
            const T ti = ((lambda * si + w) - kPrev * q) + dn;
            t[i] = ti;
            q = q - w * kPrev;
            tPrev = ti;
            sPrev = si;
        }
    }

#if USP_HAVE_WIDE
    // Eight targets from k[i..i+7], each entry as fourTargets sets it.
    USP_WIDE USP_ALWAYS_INLINE __m256 eightTargets(const float* k, int i) const
    {
        return targetsOf(_mm256_loadu_ps(k + i), _mm256_loadu_ps(target_ + i), _mm256_set1_ps(sign_));
    }

    // Eight targets from the coefficients x, each lane with its previous target and sign.
    USP_WIDE USP_ALWAYS_INLINE static __m256 targetsOf(__m256 x, __m256 previous, __m256 sign)
    {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 a = _mm256_and_ps(x, absMask);
        const __m256 small = _mm256_cmp_ps(a, _mm256_set1_ps(kNegligible), _CMP_LT_OS);
        const __m256 inside = _mm256_andnot_ps(small, _mm256_cmp_ps(a, _mm256_set1_ps(1.f), _CMP_LT_OS));
        const __m256 kept = _mm256_andnot_ps(_mm256_or_ps(small, inside), previous);
        const __m256 set = _mm256_or_ps(_mm256_and_ps(small, _mm256_set1_ps(kTransparent)),
                                        _mm256_and_ps(inside, _mm256_mul_ps(sign, x)));
        return _mm256_or_ps(kept, set);
    }

    // The setting step of setTargetReflectionCoefficients on entries 0..8n-1 (n as many as m
    // allows); answers 8n.
    USP_WIDE int setWide(const float* k, int m)
    {
        int i = 0;
        for (; i + 8 <= m; i += 8)
            _mm256_storeu_ps(target_ + i, eightTargets(k, i));
        return i;
    }

    // The setting step of setTargetReflectionCoefficientsWithLimit on entries 0..8n-1 (n as
    // many as m allows), their largest magnitude folded into lanes; answers 8n.
    USP_WIDE int setLimitedWide(const float* k, int m, __m128& lanes)
    {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        __m256 wide = _mm256_setzero_ps();
        int i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m256 t = eightTargets(k, i);
            _mm256_storeu_ps(target_ + i, t);
            wide = _mm256_max_ps(_mm256_and_ps(t, absMask), wide);
        }
        lanes = _mm_max_ps(_mm_max_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1)), lanes);
        return i;
    }
#endif

    void clearMemory()
    {
        for (int i = 0; i < size_; ++i) {
            A_[i] = T(0);
            B_[i] = T(0);
        }
    }

    alignas(32) T target_[kCapacity] = {};
    alignas(32) T current_[kCapacity] = {};
    alignas(32) T A_[kCapacity] = {};
    alignas(32) T B_[kCapacity] = {};
    // Deferred work of the IIR stereo steps (see settle()).
    alignas(32) T pendingK_[kCapacity] = {};
    T pendingY_ = T(0);
    T pendingLambda_ = T(0);
    T pendingOffset_ = T(0);
    bool stepPending_ = false;
    bool loopPending_ = false;
    bool memoryPending_ = false;
    bool wide_ = false;
    T warp_ = T(0.5f);
    T interpolationFactor_ = T(0);
    T g_ = T(0);
    T G_ = T(0);
    T rez_ = T(0.95f);
    // Per-sample factors of the warp and rez glides (their 44.1 kHz values are the written ones).
    float warpKeep44k_ = 0.95f;
    T warpKeep_ = T(0.95f);
    T rezKeep_ = T(0.95f);
    int order_ = 0;
    int size_ = 0;
    bool phase_ = true;
    T sign_ = T(1);
};

} // namespace usp
