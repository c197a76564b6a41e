// AdaptiveLattice: the warped gradient adaptive lattice (GAL) analyser of the coder.
//
// Fed one sample at a time, each stage i first advances its allpass section with the backward
// error b(i), giving a(i) = D(z) b(i) with D(z) = (z^-1 - c)/(1 - c z^-1) the first-order
// allpass that warps the frequency axis, and then forms
//
//     f(i+1) = f(i) + K[i] a(i)          b(i+1) = a(i) + K[i] f(i)
//     K[i]  -= (2 mu / (P[i] + 1e-4 P[0])) (a(i) f(i+1) + b(i+1) f(i))
//
// where P[i] is a running estimate of the stage's input power (forward plus warped backward
// error). This is exactly the recursion of the warped FIR whitener, with the same sign, so the
// coefficients sent describe the very filter every decoder builds from them, and the warped
// all-pole synthesis given these coefficients and this warp undoes the residual. The result is
// the forward error of the last stage. The small floor 1e-4 P[0] keeps the later stages from
// wandering on an input that the first stages already predict completely (a pure sine).
//
// All arithmetic is single precision and follows a fixed order of operations, apart from the
// few steps written with visible casts to double. Every array is a fixed member sized for the
// largest order: nothing here allocates, locks or prints, including order changes and resets.
#pragma once

#include "dsp/ASPBase.h"
#include "dsp/PairLanes.h"
#include "dsp/PerSample.h"
#include "dsp/StartNoise.h"
#include "dsp/WideInstructions.h"

#include <cmath>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if USP_HAVE_WIDE
#include <immintrin.h>
#endif

/** Warped GAL analyser of order 2 to N-1. `AdaptiveLattice<float, 41>` serves up to order 40.
 *
 *  Thread use: one thread at a time (the engine's audio thread); no operation locks, waits,
 *  allocates or prints. */
template <typename T, int N> class AdaptiveLattice : public ASPBase<T> {
  public:
    static_assert(N >= 3, "the analyser needs room for order 2");

    /** Number of live entries of each per-stage array (stages 0..N+1). */
    static constexpr int kEntries = N + 2;
    static constexpr long kMinOrder = 2;
    static constexpr long kMaxOrder = N - 1;

    /** Sample rate 44100, order 1, every allpass with output 0, input 0 and coefficient -0.7,
     *  errors and powers zero, tiny random coefficients, step size of a 0.1 s half-life. */
    AdaptiveLattice()
    {
        for (int i = 0; i < kStorage; ++i) {
            state_[i] = T(0);
            K_[i] = T(0);
            F_[i] = T(0);
            B_[i] = T(0);
            P_[i] = T(0);
        }
        clearReflectionCoefficients();
        setInterpolationRate(T(0.1f));
    }

    /** [control] Stores the rate and sets the warp slew limit to 1/rate per sample, and the warp
     *  glide and the power estimates' memory to the same times in seconds as at 44.1 kHz. The
     *  step size keeps the rate it was computed with. Never allocates. */
    void setSampleRate(const T& rate) override
    {
        ASPBase<T>::setSampleRate(rate);
        maxWarpStep_ = T(1) / rate;
        warpKeep_ = static_cast<T>(asp::perSampleAt(0.9995f, static_cast<double>(rate)));
        powerKeep_ = static_cast<T>(asp::perSampleAt(0.99f, static_cast<double>(rate)));
        powerNew_ = T(1.0f) - powerKeep_;
    }

    /** [audio or control] Restarts adaptation: forward errors and powers of stages 0..order
     *  zero, coefficients tiny and random. The allpass memory (outputs and inputs, the inputs
     *  being the backward errors B), the warp and the denormal offset carry over. Never
     *  allocates. */
    void reset() override
    {
        for (int i = 0; i <= order_; ++i) {
            F_[i] = T(0);
            P_[i] = T(0);
        }
        clearReflectionCoefficients();
    }

    /** [any] K[0]; the first order() entries are the coefficients of the running lattice. */
    virtual T* getReflectionCoefficients() { return K_; }
    const T* reflectionCoefficients() const { return K_; }

    /** [any] */
    long order() const { return order_; }
    /** [any] The smoothed warp that tickWarp last set: the coefficient of every allpass. */
    T currentWarp() const { return currentWarp_; }
    /** [any] The step size mu, in (0, 0.05]. */
    T stepSize() const { return mu_; }
    /** [any] The largest warp change per sample. */
    T maxWarpStep() const { return maxWarpStep_; }

    /** [control] Sets the adaptation speed from a half-life in seconds (the engine passes the
     *  cube of its code rate): p = 0.5^(1/(seconds * rate)), mu = (1 - p) * 0.05; a non-positive
     *  half-life gives the fastest step, 0.05. Never allocates. */
    void setInterpolationRate(T seconds)
    {
        T p = T(0);
        if (seconds > T(0)) {
            const T samples = seconds * this->sampleRate_;
            p = static_cast<T>(std::pow(0.5, 1.0 / static_cast<double>(samples)));
        }
        mu_ = static_cast<T>((1.0 - static_cast<double>(p)) * 0.05);
    }

    /** [audio or control] Clamps to [2, N-1]; a different order restarts adaptation through
     *  the virtual reset(), the same order keeps everything. Never allocates. */
    void setOrder(long order)
    {
        if (order > kMaxOrder) order = kMaxOrder;
        if (order < kMinOrder) order = kMinOrder;
        if (order == order_) return;
        order_ = static_cast<int>(order);
        reset();
    }

    /** [audio or control] K[0..order] restart from one of 2048 levels in [-5e-8, 5e-8).
     *  The levels come from a lock-free process-wide generator (asp::startNoise) rather than
     *  rand(), which takes a lock. Never allocates. */
    void clearReflectionCoefficients()
    {
        for (int i = 0; i <= order_; ++i)
            K_[i] = T(0);
        for (int i = 0; i <= order_; ++i)
            K_[i] = static_cast<T>(asp::startNoise());
    }

    /** [audio] One step of warp smoothing, before tick(): exponential with 0.9995 per sample,
     *  at most maxWarpStep() per sample, landing on the target once the step is below 1e-7,
     *  within [-0.99, 0.99]; every allpass runs on it. Never allocates. */
    void tickWarp(T target)
    {
        const T w0 = currentWarp_;
        T w = (w0 - target) * warpKeep_ + target;
        const T d = w - w0;
        if (std::fabs(d) > maxWarpStep_)
            w = d > T(0) ? w0 + maxWarpStep_ : w0 - maxWarpStep_;
        else if (static_cast<double>(std::fabs(d)) < 1e-7)
            w = target;
        if (w < T(-0.99f)) w = T(-0.99f);
        if (w > T(0.99f)) w = T(0.99f);
        currentWarp_ = w;
    }

    /** [audio] tickWarp on two analysers; identical to l.tickWarp(t) then r.tickWarp(t). */
    static void tickWarpStereo(AdaptiveLattice& l, AdaptiveLattice& r, T target)
    {
        l.tickWarp(target);
        r.tickWarp(target);
    }

    /** [audio] One sample of adaptation and filtering; returns the forward error of the last
     *  stage. usedCoefficients() then holds the coefficients this sample was predicted with
     *  (getReflectionCoefficients() the adapted ones). Never allocates. */
    T tick(const T& input)
    {
        // The chain: each stage advances its allpass with the backward error that enters it,
        // then forms the next forward and backward errors; then the updates (see MonoPass).
        T e;
        MonoPass pass(*this, input, e);
        pass.first();
        pass.rest(1);
        return e;
    }

    /** [audio] One sample on each of two analysers; the same as el = l.tick(xl) followed by
     *  er = r.tick(xr). */
    static void tickStereo(AdaptiveLattice& l, AdaptiveLattice& r, const T& xl, const T& xr, T& el, T& er)
    {
        const T inL = xl;
        const T inR = xr;
        if (l.order_ != r.order_ || &l == &r) {
            el = l.tick(inL);
            er = r.tick(inR);
            return;
        }
        // Both chains in one pass over the stages (two independent recursions that the CPU
        // overlaps), each with exactly the steps of tick().
        StereoPass pass(l, r, inL, inR, el, er);
        pass.first();
        pass.rest(1);
    }

    /** [audio] tickStereo(l, r, xl, xr, el, er) in parts, so that another recursion's pass over
     *  its stages can carry it (first(), stage(i) for i = 1, 2, ... in order, then rest(i) from
     *  wherever that pass ended). The results are tickStereo's, bit for bit, and written to el
     *  and er by rest(). Both analysers must be distinct and of one order (see canPair()). */
    class StereoPass {
      public:
        StereoPass(AdaptiveLattice& l, AdaptiveLattice& r, T xl, T xr, T& el, T& er)
            : l_(l), r_(r), fl_(xl), bl_(xl), fr_(xr), br_(xr), wl_(l.currentWarp_), wr_(r.currentWarp_),
              el_(el), er_(er), m_(l.order_)
        {
        }

        USP_ALWAYS_INLINE void first()
        {
            l_.F_[0] = fl_;
            r_.F_[0] = fr_;
            l_.stage(0, fl_, bl_, wl_);
            r_.stage(0, fr_, br_, wr_);
            l_.firstPower();
            r_.firstPower();
        }

        USP_ALWAYS_INLINE void stage(int i)
        {
            if (i < m_) {
                l_.stage(i, fl_, bl_, wl_);
                r_.stage(i, fr_, br_, wr_);
            }
        }

        USP_ALWAYS_INLINE void rest(int from)
        {
            for (int i = from; i < m_; ++i) {
                l_.stage(i, fl_, bl_, wl_);
                r_.stage(i, fr_, br_, wr_);
            }
            l_.lastSection(bl_, wl_);
            r_.lastSection(br_, wr_);
            adaptStereo(l_, r_);
            l_.denormalOffset_ = -l_.denormalOffset_;
            r_.denormalOffset_ = -r_.denormalOffset_;
            l_.lastOut_ = fl_;
            r_.lastOut_ = fr_;
            el_ = fl_;
            er_ = fr_;
        }

        /** The carrying lattices' inputs are not this pass's business. */
        void input(T&, T&) {}

      private:
        AdaptiveLattice& l_;
        AdaptiveLattice& r_;
        T fl_, bl_, fr_, br_;
        const T wl_, wr_;
        T& el_;
        T& er_;
        const int m_;
    };

    /** [audio] tick(x) in the parts of a StereoPass, for one analyser; rest() writes the result
     *  to e. */
    class MonoPass {
      public:
        MonoPass(AdaptiveLattice& l, T x, T& e) : l_(l), f_(x), b_(x), w_(l.currentWarp_), e_(e), m_(l.order_)
        {
        }

        USP_ALWAYS_INLINE void first()
        {
            l_.F_[0] = f_;
            l_.stage(0, f_, b_, w_);
            l_.firstPower();
        }

        USP_ALWAYS_INLINE void stage(int i)
        {
            if (i < m_) l_.stage(i, f_, b_, w_);
        }

        USP_ALWAYS_INLINE void rest(int from)
        {
            for (int i = from; i < m_; ++i)
                l_.stage(i, f_, b_, w_);
            l_.lastSection(b_, w_);
            l_.adapt();
            l_.denormalOffset_ = -l_.denormalOffset_;
            l_.lastOut_ = f_;
            e_ = f_;
        }

        void input(T&, T&) {}

      private:
        AdaptiveLattice& l_;
        T f_, b_;
        const T w_;
        T& e_;
        const int m_;
    };

    /** [any] Whether tickStereo runs l and r as a pair (and StereoPass may be used). */
    static bool canPair(const AdaptiveLattice& l, const AdaptiveLattice& r)
    {
        return l.order_ == r.order_ && &l != &r && l.order_ >= 1;
    }

    /** [any] The coefficients the last tick predicted with (before its adaptation step): the
     *  ones its residual was whitened by. */
    const T* usedCoefficients() const { return used_; }

  protected:
    // Entries of each array as stored: kEntries rounded up to a multiple of 4.
    static constexpr int kStorage = (kEntries + 3) / 4 * 4;
    // -0.7 everywhere: the warp of the allpasses at construction, and so also the smoothed warp
    // that the first tickWarp starts from.
    static constexpr T kInitialWarp = T(-0.7f);
    // The power estimates remember about 100 samples (2.3 ms at 44.1 kHz): long enough that the
    // normalised step does not swing with every glottal pulse, short enough to follow a phoneme.
    // (kept in powerKeep_ and powerNew_, at other rates the same times in seconds)
    // A fully predictable input (a held tone) drives some coefficients onto this bound. The
    // synthesis that undoes the analysis then runs that close to the unit circle: at 0.9999 its
    // rounding errors grow without end within a second (a 440 Hz sine came back at 5 dB SNR),
    // at 0.999 they stay some 50-80 dB down.
    static constexpr T kMaxCoefficient = T(0.999f);

    // Relative floor of every stage's power estimate, in units of the input power P[0].
    static constexpr T kPowerFloor = T(1e-4f);

    // Stage i of the chain: the allpass (coefficient w) advanced with the backward error b that
    // enters it, then the next forward and backward errors. B[i] holds the allpass's input of the
    // sample before until the stage replaces it with this sample's: the backward errors are the
    // allpasses' inputs, so one array serves as both.
    void stage(int i, T& f, T& b, T w)
    {
        const T a = w * (state_[i] - b) + B_[i];
        B_[i] = b;
        state_[i] = a;
        const T k = K_[i];
        used_[i] = k;
        const T fn = f + k * a;
        b = a + k * f;
        f = fn;
        F_[i + 1] = fn;
    }

    // The last section follows the backward error of the last stage.
    void lastSection(T b, T w)
    {
        const int m = order_;
        state_[m] = w * (state_[m] - b) + B_[m];
        B_[m] = b;
    }

    // The updates once the chain has run: every stage's power estimate from its forward error
    // f(i) and its allpass output a(i), then its coefficient with that power. The stages are
    // independent here (only P[0] is shared, and it is final after stage 0), so both passes run
    // four stages at a time, each lane with exactly the scalar steps.
    // Stage 0's power estimate, which takes the sample offset dn itself; as soon as stage 0 has
    // run (the floor of every stage's step depends on it), before adapt().
    void firstPower()
    {
        const T f = F_[0];
        const T a = state_[0];
        P_[0] = P_[0] * powerKeep_ + (f * f + a * a) * powerNew_ + denormalOffset_;
    }

    // l.adapt() then r.adapt(), for analysers of one order.
    static void adaptStereo(AdaptiveLattice& l, AdaptiveLattice& r)
    {
#if defined(__SSE2__) && USP_HAVE_WIDE
        if constexpr (std::is_same_v<T, float>) {
            const int m = l.order_;
            if (l.wide_ && r.wide_ && r.order_ == m && m >= 4) {
                if (m < kGroupedBelow)
                    adaptGroupedStereoWide(l, r);
                else
                    adaptPassesStereoWide(l, r);
                return;
            }
        }
#endif
        l.adapt();
        r.adapt();
    }

    void adapt()
    {
        const int m = order_;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            if (m < kGroupedBelow) {
                adaptGrouped();
                return;
            }
        }
#endif
        const T mu2 = mu_ + mu_;
        // Stage 0 took the sample offset dn; the later ones take dn * 0.01, its sign flipping
        // from stage to stage.
        T e = static_cast<T>(static_cast<double>(denormalOffset_) * 0.01);
        int i = 1;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            // Stages i..i+3 take e, -e, e, -e (i - 1 is a multiple of 4 at every step).
#if USP_HAVE_WIDE
            if (wide_) i = powersWide(e);
#endif
            const __m128 ve = _mm_setr_ps(e, -e, e, -e);
            const __m128 keep = _mm_set1_ps(powerKeep_);
            const __m128 fresh = _mm_set1_ps(powerNew_);
            for (; i + 4 <= m; i += 4) {
                const __m128 f = _mm_loadu_ps(F_ + i);
                const __m128 a = _mm_loadu_ps(state_ + i);
                const __m128 energy =
                    _mm_add_ps(_mm_mul_ps(_mm_add_ps(f, ve), f), _mm_mul_ps(_mm_add_ps(a, ve), a));
                const __m128 p =
                    _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(P_ + i), keep), _mm_mul_ps(energy, fresh));
                _mm_storeu_ps(P_ + i, _mm_sub_ps(p, ve));
            }
        }
#endif
        powersTail(i, e);
        const T floor = kPowerFloor * P_[0];
        i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
#if USP_HAVE_WIDE
            if (wide_) i = coefficientsWide(mu2, floor);
#endif
            const __m128 vmu2 = _mm_set1_ps(mu2);
            const __m128 vfloor = _mm_set1_ps(floor);
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 bound = _mm_set1_ps(kMaxCoefficient);
            for (; i + 4 <= m; i += 4) {
                const __m128 k = _mm_load_ps(used_ + i);
                const __m128 a = _mm_load_ps(state_ + i);
                const __m128 step = _mm_div_ps(vmu2, _mm_add_ps(_mm_load_ps(P_ + i), vfloor));
                const __m128 g = _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(F_ + i + 1)),
                                            _mm_mul_ps(_mm_loadu_ps(B_ + i + 1), _mm_load_ps(F_ + i)));
                const __m128 kn = _mm_sub_ps(k, _mm_mul_ps(step, g));
                const __m128 inside = _mm_cmple_ps(_mm_and_ps(kn, absMask), bound);
                _mm_store_ps(K_ + i, _mm_or_ps(_mm_and_ps(inside, kn), _mm_andnot_ps(inside, k)));
            }
        }
#endif
        coefficientsTail(i, mu2, floor);
    }

    // adapt()'s powers of stages i..order-1 one by one, stage i taking e, the next -e, ...
    void powersTail(int i, T e)
    {
        for (; i < order_; ++i) {
            const T f = F_[i];
            const T a = state_[i];
            P_[i] = P_[i] * powerKeep_ + ((f + e) * f + (a + e) * a) * powerNew_ - e;
            e = -e;
        }
    }

    // adapt()'s coefficients of stages i..order-1 one by one.
    void coefficientsTail(int i, T mu2, T floor)
    {
        for (; i < order_; ++i) {
            const T k = used_[i];
            const T a = state_[i];
            const T kn = k - (mu2 / (P_[i] + floor)) * (a * F_[i + 1] + B_[i + 1] * F_[i]);
            K_[i] = std::fabs(kn) <= kMaxCoefficient ? kn : k;
        }
    }

#if defined(__SSE2__)
    // Below this order the updates run group by group, each group's powers kept in a register for
    // its coefficients (at small orders the separate passes wait on the power estimates they
    // have just stored); from it, pass after pass, which measures faster there.
    static constexpr int kGroupedBelow = 24;

    // adapt() with the powers and coefficients of stages j..j+3 in one step (j a multiple of 4);
    // each lane runs exactly the scalar steps.
    void adaptGrouped()
    {
        const int m = order_;
        const T e = static_cast<T>(static_cast<double>(denormalOffset_) * 0.01);
        const T floor = kPowerFloor * P_[0];
        const T mu2 = mu_ + mu_;
        int j = 0;
#if USP_HAVE_WIDE
        if (wide_ && m >= 8) {
            j = groupedWide(e, mu2, floor);
            if (j == m) return;
        }
#endif
        // Stage j takes -e (j - 1 odd), then e, -e, e; stage 0's power is the one above.
        const __m128 ve = _mm_setr_ps(-e, e, -e, e);
        const __m128 keep = _mm_set1_ps(powerKeep_);
        const __m128 fresh = _mm_set1_ps(powerNew_);
        const __m128 vmu2 = _mm_set1_ps(mu2);
        const __m128 vfloor = _mm_set1_ps(floor);
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 bound = _mm_set1_ps(kMaxCoefficient);
        for (; j + 4 <= m; j += 4) {
            const __m128 f = _mm_loadu_ps(F_ + j);
            const __m128 a = _mm_loadu_ps(state_ + j);
            const __m128 energy =
                _mm_add_ps(_mm_mul_ps(_mm_add_ps(f, ve), f), _mm_mul_ps(_mm_add_ps(a, ve), a));
            __m128 p =
                _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(P_ + j), keep), _mm_mul_ps(energy, fresh)), ve);
            if (j == 0) p = _mm_move_ss(p, _mm_load_ss(P_));
            _mm_storeu_ps(P_ + j, p);
            const __m128 k = _mm_loadu_ps(used_ + j);
            const __m128 step = _mm_div_ps(vmu2, _mm_add_ps(p, vfloor));
            const __m128 g =
                _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(F_ + j + 1)), _mm_mul_ps(_mm_loadu_ps(B_ + j + 1), f));
            const __m128 kn = _mm_sub_ps(k, _mm_mul_ps(step, g));
            const __m128 inside = _mm_cmple_ps(_mm_and_ps(kn, absMask), bound);
            _mm_storeu_ps(K_ + j, _mm_or_ps(_mm_and_ps(inside, kn), _mm_andnot_ps(inside, k)));
        }
        groupedTail(j, e, mu2, floor);
    }

    // adaptGrouped()'s stages j..order-1, one by one.
    void groupedTail(int j, T e, T mu2, T floor)
    {
        const int m = order_;
        const int first = j > 0 ? j : 1;
        T ei = ((first - 1) & 1) != 0 ? -e : e;
        for (int i = first; i < m; ++i) {
            const T f = F_[i];
            const T a = state_[i];
            P_[i] = P_[i] * powerKeep_ + ((f + ei) * f + (a + ei) * a) * powerNew_ - ei;
            ei = -ei;
        }
        for (int i = j; i < m; ++i) {
            const T k = used_[i];
            const T a = state_[i];
            const T kn = k - (mu2 / (P_[i] + floor)) * (a * F_[i + 1] + B_[i + 1] * F_[i]);
            K_[i] = std::fabs(kn) <= kMaxCoefficient ? kn : k;
        }
    }
#endif

#if USP_HAVE_WIDE
    // The AVX2 forms of the updates' steps, eight stages at a time, each lane with exactly the
    // scalar steps (no fused multiply-add): the same bits as the baseline code. The lanes are
    // eight stages of one analyser, or four of each of two (l in lanes 0-3, r in lanes 4-7).

    // Eight stages' new power estimates from their forward errors f, allpass outputs a and
    // powers P, each lane's offset sign in ve.
    USP_WIDE USP_ALWAYS_INLINE static __m256 powerStep(__m256 f, __m256 a, __m256 P, __m256 ve, __m256 keep,
                                                       __m256 fresh)
    {
        const __m256 energy =
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(f, ve), f), _mm256_mul_ps(_mm256_add_ps(a, ve), a));
        return _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(P, keep), _mm256_mul_ps(energy, fresh)), ve);
    }

    // Eight stages' new coefficients from the ones used (k), a, the next stages' forward errors
    // fNext and the backward errors bNext that enter them, f and the powers p.
    USP_WIDE USP_ALWAYS_INLINE static __m256 coefficientStep(__m256 k, __m256 a, __m256 fNext, __m256 bNext,
                                                             __m256 f, __m256 p, __m256 mu2, __m256 floor)
    {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 step = _mm256_div_ps(mu2, _mm256_add_ps(p, floor));
        const __m256 g = _mm256_add_ps(_mm256_mul_ps(a, fNext), _mm256_mul_ps(bNext, f));
        const __m256 kn = _mm256_sub_ps(k, _mm256_mul_ps(step, g));
        const __m256 inside =
            _mm256_cmp_ps(_mm256_and_ps(kn, absMask), _mm256_set1_ps(kMaxCoefficient), _CMP_LE_OQ);
        return _mm256_blendv_ps(k, kn, inside);
    }

    // adapt()'s powers of stages i..i+7 from i = 1 (stage i takes e when i - 1 is even); answers
    // the first stage not done.
    USP_WIDE int powersWide(float e)
    {
        const __m256 ve = _mm256_setr_ps(e, -e, e, -e, e, -e, e, -e);
        const __m256 keep = _mm256_set1_ps(powerKeep_);
        const __m256 fresh = _mm256_set1_ps(powerNew_);
        int i = 1;
        const int m = order_;
        for (; i + 8 <= m; i += 8)
            _mm256_storeu_ps(P_ + i, powerStep(_mm256_loadu_ps(F_ + i), _mm256_loadu_ps(state_ + i),
                                               _mm256_loadu_ps(P_ + i), ve, keep, fresh));
        return i;
    }

    // adapt()'s coefficients of stages i..i+7 from i = 0; answers the first stage not done.
    USP_WIDE int coefficientsWide(float mu2, float floor)
    {
        const __m256 vmu2 = _mm256_set1_ps(mu2);
        const __m256 vfloor = _mm256_set1_ps(floor);
        int i = 0;
        const int m = order_;
        for (; i + 8 <= m; i += 8)
            _mm256_storeu_ps(K_ + i,
                             coefficientStep(_mm256_loadu_ps(used_ + i), _mm256_loadu_ps(state_ + i),
                                             _mm256_loadu_ps(F_ + i + 1), _mm256_loadu_ps(B_ + i + 1),
                                             _mm256_loadu_ps(F_ + i), _mm256_loadu_ps(P_ + i), vmu2, vfloor));
        return i;
    }

    // adaptGrouped()'s step on stages j..j+7 from j = 0 (stage 0's power already made); answers
    // the first stage not done.
    USP_WIDE int groupedWide(float e, float mu2, float floor)
    {
        const __m256 ve = _mm256_setr_ps(-e, e, -e, e, -e, e, -e, e);
        const __m256 keep = _mm256_set1_ps(powerKeep_);
        const __m256 fresh = _mm256_set1_ps(powerNew_);
        const __m256 vmu2 = _mm256_set1_ps(mu2);
        const __m256 vfloor = _mm256_set1_ps(floor);
        int j = 0;
        const int m = order_;
        for (; j + 8 <= m; j += 8) {
            const __m256 f = _mm256_loadu_ps(F_ + j);
            const __m256 a = _mm256_loadu_ps(state_ + j);
            __m256 p = powerStep(f, a, _mm256_loadu_ps(P_ + j), ve, keep, fresh);
            if (j == 0) p = _mm256_blend_ps(p, _mm256_broadcast_ss(P_), 1);
            _mm256_storeu_ps(P_ + j, p);
            _mm256_storeu_ps(K_ + j,
                             coefficientStep(_mm256_loadu_ps(used_ + j), a, _mm256_loadu_ps(F_ + j + 1),
                                             _mm256_loadu_ps(B_ + j + 1), f, p, vmu2, vfloor));
        }
        return j;
    }

    // The per-sample factors of adapt() that each analyser of a pair has its own of.
    struct PairFactors {
        float el, er, mu2l, mu2r, floorL, floorR;
        __m256 keep, fresh;
    };

    USP_WIDE static PairFactors pairFactors(const AdaptiveLattice& l, const AdaptiveLattice& r)
    {
        PairFactors z;
        z.el = static_cast<float>(static_cast<double>(l.denormalOffset_) * 0.01);
        z.er = static_cast<float>(static_cast<double>(r.denormalOffset_) * 0.01);
        z.mu2l = l.mu_ + l.mu_;
        z.mu2r = r.mu_ + r.mu_;
        z.floorL = kPowerFloor * l.P_[0];
        z.floorR = kPowerFloor * r.P_[0];
        z.keep = usp::lanes::sides(l.powerKeep_, r.powerKeep_);
        z.fresh = usp::lanes::sides(l.powerNew_, r.powerNew_);
        return z;
    }

    // adapt() of l and r (one order from kGroupedBelow up, both on the AVX2 code): each pass
    // over the stages as adapt() runs it, eight stages at a time for each analyser, then the four
    // stages that follow, if any, of both analysers in one eight-lane step, then the rest of each
    // one by one. The same steps per stage, so the bits of l.adapt() and r.adapt().
    USP_WIDE static void adaptPassesStereoWide(AdaptiveLattice& l, AdaptiveLattice& r)
    {
        using usp::lanes::halves;
        const int m = l.order_;
        const PairFactors z = pairFactors(l, r);
        int i = l.powersWide(z.el);
        r.powersWide(z.er);
        if (m - i >= 4) {
            // Stages i..i+3 take e, -e, e, -e (i - 1 is a multiple of 4).
            const __m256 ve = _mm256_setr_ps(z.el, -z.el, z.el, -z.el, z.er, -z.er, z.er, -z.er);
            usp::lanes::storeHalves(powerStep(halves(l.F_, r.F_, i), halves(l.state_, r.state_, i),
                                              halves(l.P_, r.P_, i), ve, z.keep, z.fresh),
                                    l.P_, r.P_, i);
            i += 4;
        }
        l.powersTail(i, z.el);
        r.powersTail(i, z.er);
        i = l.coefficientsWide(z.mu2l, z.floorL);
        r.coefficientsWide(z.mu2r, z.floorR);
        if (m - i >= 4) {
            usp::lanes::storeHalves(
                coefficientStep(halves(l.used_, r.used_, i), halves(l.state_, r.state_, i),
                                halves(l.F_ + 1, r.F_ + 1, i), halves(l.B_ + 1, r.B_ + 1, i),
                                halves(l.F_, r.F_, i), halves(l.P_, r.P_, i),
                                usp::lanes::sides(z.mu2l, z.mu2r), usp::lanes::sides(z.floorL, z.floorR)),
                l.K_, r.K_, i);
            i += 4;
        }
        l.coefficientsTail(i, z.mu2l, z.floorL);
        r.coefficientsTail(i, z.mu2r, z.floorR);
    }

    // adapt() of l and r (one order from 4 to below kGroupedBelow, both on the AVX2 code): each
    // one's eight-stage groups as in adaptGrouped(), then the four-stage group that
    // adaptGrouped() runs next, if any, of both analysers in one eight-lane step, then the rest
    // of each one by one. The same steps per stage, so the bits of l.adapt() and r.adapt().
    USP_WIDE static void adaptGroupedStereoWide(AdaptiveLattice& l, AdaptiveLattice& r)
    {
        using usp::lanes::halves;
        const int m = l.order_;
        const PairFactors z = pairFactors(l, r);
        int j = 0;
        if (m >= 8) {
            j = l.groupedWide(z.el, z.mu2l, z.floorL);
            r.groupedWide(z.er, z.mu2r, z.floorR);
            if (j == m) return;
        }
        if (m - j >= 4) {
            // Stage j takes -e (j - 1 odd), then e, -e, e, each analyser its own.
            const __m256 ve = _mm256_setr_ps(-z.el, z.el, -z.el, z.el, -z.er, z.er, -z.er, z.er);
            const __m256 f = halves(l.F_, r.F_, j);
            const __m256 a = halves(l.state_, r.state_, j);
            __m256 p = powerStep(f, a, halves(l.P_, r.P_, j), ve, z.keep, z.fresh);
            // Stage 0's power is the one firstPower() made.
            if (j == 0)
                p = _mm256_blend_ps(p, _mm256_setr_ps(l.P_[0], 0.f, 0.f, 0.f, r.P_[0], 0.f, 0.f, 0.f), 0x11);
            usp::lanes::storeHalves(p, l.P_, r.P_, j);
            usp::lanes::storeHalves(
                coefficientStep(halves(l.used_, r.used_, j), a, halves(l.F_ + 1, r.F_ + 1, j),
                                halves(l.B_ + 1, r.B_ + 1, j), f, p, usp::lanes::sides(z.mu2l, z.mu2r),
                                usp::lanes::sides(z.floorL, z.floorR)),
                l.K_, r.K_, j);
            j += 4;
        }
        l.groupedTail(j, z.el, z.mu2l, z.floorL);
        r.groupedTail(j, z.er, z.mu2r, z.floorR);
    }
#endif

  public:
    /** [any] Whether adapt() runs the AVX2 code (see usp::wideInstructions()). */
    bool wideInstructionsUsed() const
    {
        return wide_;
    }
    /** [control] Chooses the AVX2 code (honoured only where usp::wideInstructions() allows it) or
     *  the baseline code; both give the same bits. */
    void useWideInstructions(bool on)
    {
        wide_ = on && usp::wideInstructions();
    }

  protected:
    bool wide_ = usp::wideInstructions();

    // Tiny offset whose sign flips every sample, so the power estimates never settle on zero or
    // on denormal values; bits 0x2F7FFFD2, just under 2^-32.
    T denormalOffset_ = T(2.3283e-10f);
    T mu_ = T(0);
    // The allpass sections of the warped delay line, one per stage, all with the coefficient
    // currentWarp_: their outputs of the previous sample (what stage i reads as s(i)) here, their
    // inputs in B_ (the backward error that enters each stage, kept until the next sample's stage
    // replaces it).
    alignas(16) T state_[kStorage];
    alignas(16) T K_[kStorage];
    alignas(16) T F_[kStorage];
    alignas(16) T B_[kStorage];
    alignas(16) T P_[kStorage];
    alignas(16) T used_[kStorage] = {};
    T currentWarp_ = kInitialWarp;
    T maxWarpStep_ = T(1) / T(44100);
    T warpKeep_ = T(0.9995f);
    T powerKeep_ = T(0.99f);
    T powerNew_ = T(1.0f) - T(0.99f);
    int order_ = 1;
};
