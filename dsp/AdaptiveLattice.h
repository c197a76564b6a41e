// AdaptiveLattice: the warped gradient adaptive lattice (GAL) analyser of the coder.
//
// Fed one sample at a time, each stage i moves its reflection coefficient K[i] down the gradient
// of its forward plus backward error power, normalised by a running estimate P[i] of the stage's
// input power:
//
//     f(i+1) = f(i) - K[i] s(i)          b(i+1) = s(i) - K[i] f(i)
//     K[i]  += (2 mu / P[i]) (s(i) f(i+1) + b(i+1) f(i))
//
// where s(i) is the backward error b(i) passed through z^-1 D(z), D(z) = (z^-1 - c)/(1 - c z^-1)
// being the first-order allpass that warps the frequency axis. The result is the forward error
// of the last stage: the residual of a warped all-pole model of the input.
//
// All arithmetic is single precision and follows a fixed order of operations, apart from the
// few steps written with visible casts to double. Every array is a fixed member sized for the
// largest order: nothing here allocates, locks or prints, including order changes and resets.
#pragma once

#include "dsp/ASPBase.h"
#include "dsp/StartNoise.h"

#include <cmath>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/** Warped GAL analyser of order 2 to N-1. `AdaptiveLattice<float, 41>` serves up to order 40.
 *
 *  Thread use: one thread at a time (the engine's audio thread); no operation locks, waits,
 *  allocates or prints. */
template <typename T, int N>
class AdaptiveLattice : public ASPBase<T> {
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
            previousInput_[i] = T(0);
            allpassCoefficient_[i] = kInitialWarp;
            K_[i] = T(0);
            F_[i] = T(0);
            B_[i] = T(0);
            P_[i] = T(0);
        }
        clearReflectionCoefficients();
        setInterpolationRate(T(0.1f));
    }

    /** [control] Stores the rate and sets the warp slew limit to 1/rate per sample. The step
     *  size keeps the rate it was computed with. Never allocates. */
    void setSampleRate(const T& rate) override
    {
        ASPBase<T>::setSampleRate(rate);
        maxWarpStep_ = T(1) / rate;
    }

    /** [audio or control] Restarts adaptation: errors and powers of stages 0..order zero,
     *  coefficients tiny and random. The allpass memory, the warp and the denormal offset carry
     *  over. Never allocates. */
    void reset() override
    {
        for (int i = 0; i <= order_; ++i) {
            F_[i] = T(0);
            B_[i] = T(0);
            P_[i] = T(0);
        }
        clearReflectionCoefficients();
    }

    /** [any] K[0]; the first order() entries are the coefficients of the running lattice. */
    virtual T* getReflectionCoefficients() { return K_; }
    const T* reflectionCoefficients() const { return K_; }

    /** [any] */
    long order() const { return order_; }
    /** [any] The smoothed warp that tickWarp last wrote into the allpasses. */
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
        if (order > kMaxOrder)
            order = kMaxOrder;
        if (order < kMinOrder)
            order = kMinOrder;
        if (order == order_)
            return;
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
     *  within [-0.99, 0.99]. Writes the warp into allpasses 0..order. Never allocates. */
    void tickWarp(T target)
    {
        const T w0 = currentWarp_;
        T w = (w0 - target) * T(0.9995f) + target;
        const T d = w - w0;
        if (std::fabs(d) > maxWarpStep_)
            w = d > T(0) ? w0 + maxWarpStep_ : w0 - maxWarpStep_;
        else if (static_cast<double>(std::fabs(d)) < 1e-7)
            w = target;
        if (w < T(-0.99f))
            w = T(-0.99f);
        if (w > T(0.99f))
            w = T(0.99f);
        currentWarp_ = w;
        const int n = order_ + 1;
        int j = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            const __m128 v = _mm_set1_ps(w);
            for (; j + 4 <= n; j += 4)
                _mm_store_ps(allpassCoefficient_ + j, v);
        }
#endif
        for (; j < n; ++j)
            allpassCoefficient_[j] = w;
    }

    /** [audio] tickWarp on two analysers; identical to l.tickWarp(t) then r.tickWarp(t). */
    static void tickWarpStereo(AdaptiveLattice& l, AdaptiveLattice& r, T target)
    {
        l.tickWarp(target);
        r.tickWarp(target);
    }

    /** [audio] One sample of adaptation and filtering; returns the forward error of the last
     *  stage. Never allocates. */
    T tick(const T& input)
    {
        const T x = input;
        begin(x);
        const int m = order_;
        T f = x;
        if (m < kPassesFrom) {
            const Step c = stepConstants();
            for (int i = 0; i < m; ++i)
                stage(i, f, c);
            for (int j = 0; j <= m; ++j)
                advanceAllpass(j);
            return finish(f);
        }
        for (int i = 0; i < m; ++i)
            forwardStage(i, f);
        adapt(stepConstants());
        return finish(f);
    }

    /** [audio] One sample on each of two analysers, their forward chains side by side in one
     *  loop. The results, and every bit of state, are those of el = l.tick(xl) followed by
     *  er = r.tick(xr). Analysers of different orders (or one passed twice) take that road. */
    static void tickStereo(AdaptiveLattice& l, AdaptiveLattice& r, const T& xl, const T& xr, T& el,
                           T& er)
    {
        const T inL = xl;
        const T inR = xr;
        if (l.order_ != r.order_ || &l == &r) {
            el = l.tick(inL);
            er = r.tick(inR);
            return;
        }
        l.begin(inL);
        r.begin(inR);
        const int m = l.order_;
        T fl = inL;
        T fr = inR;
        if (m < kPassesFrom) {
            const Step cl = l.stepConstants();
            const Step cr = r.stepConstants();
            for (int i = 0; i < m; ++i) {
                l.stage(i, fl, cl);
                r.stage(i, fr, cr);
            }
            for (int j = 0; j <= m; ++j) {
                l.advanceAllpass(j);
                r.advanceAllpass(j);
            }
            el = l.finish(fl);
            er = r.finish(fr);
            return;
        }
        for (int i = 0; i < m; ++i) {
            l.forwardStage(i, fl);
            r.forwardStage(i, fr);
        }
        l.adapt(l.stepConstants());
        r.adapt(r.stepConstants());
        el = l.finish(fl);
        er = r.finish(fr);
    }

protected:
    // Entries of each array as stored: kEntries rounded up to a multiple of 4.
    static constexpr int kStorage = (kEntries + 3) / 4 * 4;
    // -0.7 everywhere: the warp of the allpasses at construction, and so also the smoothed warp
    // that the first tickWarp starts from.
    static constexpr T kInitialWarp = T(-0.7f);
    static constexpr T kPowerKeep = T(0.95f);
    static constexpr T kPowerNew = T(1.0f - 0.95f); // 0.050000012 in single precision
    static constexpr T kMaxCoefficient = T(0.9999f);

    // One sample gives exactly the values of running, per stage i in order: forward and backward
    // errors, coefficient update, power of stage i+1; and then the advance of every allpass.
    // Only the forward errors form a chain from stage to stage. Once all of F and B are known
    // (with the allpass outputs of the previous sample, which the stages read), each stage's
    // power, coefficient and allpass update depends on that stage's values alone, and nothing
    // later in the sample reads a coefficient again. So from order kPassesFrom on, the chain
    // runs first, on its own, and the updates follow in passes over all stages, four lanes at a
    // time. Below that the passes cost more than they save (their wide reads of values just
    // written one at a time stall), and each stage does all of its work in turn.
    static constexpr int kPassesFrom = 10;

    void begin(T x)
    {
        const T s0 = state_[0];
        P_[0] = P_[0] * kPowerKeep + (x * x + s0 * s0) * kPowerNew + denormalOffset_;
        F_[0] = x;
        B_[0] = x;
    }

    // f(i+1) = f(i) - K[i] s(i), b(i+1) = s(i) - K[i] f(i).
    void forwardStage(int i, T& f)
    {
        const T k = K_[i];
        const T s = state_[i];
        const T fn = f - k * s;
        F_[i + 1] = fn;
        B_[i + 1] = s - k * f;
        f = fn;
    }

    struct Step {
        T e;   // the offset of even stages; odd stages use -e
        T mu2; // mu + mu
    };

    Step stepConstants() const
    {
        // The stage offset: dn * 0.01, its sign flipping from stage to stage.
        return Step{static_cast<T>(static_cast<double>(denormalOffset_) * 0.01), mu_ + mu_};
    }

    // The updates of all stages once the forward chain has run: the powers P[1..order], the
    // coefficients K[0..order-1] (each with its P[i] final), then the allpasses 0..order, last
    // because the powers and coefficients read their outputs of the previous sample. Within each
    // pass the stages are independent: four lanes at a time where possible, each lane running
    // the scalar operations in the same order.
    void adapt(const Step& c)
    {
        const int m = order_;
        int i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            const __m128 keep = _mm_set1_ps(kPowerKeep);
            const __m128 fresh = _mm_set1_ps(kPowerNew);
            const __m128 ev = _mm_setr_ps(c.e, -c.e, c.e, -c.e);
            for (; i + 4 <= m; i += 4) {
                const __m128 f = _mm_loadu_ps(F_ + i + 1);
                const __m128 s = _mm_loadu_ps(state_ + i + 1);
                const __m128 flow = _mm_add_ps(_mm_mul_ps(_mm_add_ps(f, ev), f),
                                               _mm_mul_ps(_mm_add_ps(s, ev), s));
                const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(P_ + i + 1), keep),
                                            _mm_mul_ps(flow, fresh));
                _mm_storeu_ps(P_ + i + 1, _mm_sub_ps(p, ev));
            }
        }
#endif
        for (; i < m; ++i)
            updatePower(i, c);

        i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            const __m128 vmu2 = _mm_set1_ps(c.mu2);
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 limit = _mm_set1_ps(kMaxCoefficient);
            for (; i + 4 <= m; i += 4) {
                const __m128 gradient =
                    _mm_add_ps(_mm_mul_ps(_mm_load_ps(state_ + i), _mm_loadu_ps(F_ + i + 1)),
                               _mm_mul_ps(_mm_loadu_ps(B_ + i + 1), _mm_load_ps(F_ + i)));
                const __m128 k = _mm_load_ps(K_ + i);
                const __m128 kn =
                    _mm_add_ps(k, _mm_mul_ps(_mm_div_ps(vmu2, _mm_load_ps(P_ + i)), gradient));
                const __m128 ok = _mm_cmple_ps(_mm_and_ps(kn, absMask), limit);
                _mm_store_ps(K_ + i, _mm_or_ps(_mm_and_ps(ok, kn), _mm_andnot_ps(ok, k)));
            }
        }
#endif
        for (; i < m; ++i)
            updateCoefficient(i, c);

        int j = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            for (; j + 4 <= m + 1; j += 4) {
                const __m128 b = _mm_load_ps(B_ + j);
                const __m128 a =
                    _mm_mul_ps(_mm_load_ps(allpassCoefficient_ + j), _mm_sub_ps(_mm_load_ps(state_ + j), b));
                _mm_store_ps(state_ + j, _mm_add_ps(a, _mm_load_ps(previousInput_ + j)));
                _mm_store_ps(previousInput_ + j, b);
            }
        }
#endif
        for (; j <= m; ++j)
            advanceAllpass(j);
    }

    // Stage i complete: errors, power of stage i+1, coefficient of stage i.
    void stage(int i, T& f, const Step& c)
    {
        forwardStage(i, f);
        updatePower(i, c);
        updateCoefficient(i, c);
    }

    // P[i+1] from F[i+1] and the allpass output s(i+1) of the previous sample.
    void updatePower(int i, const Step& c)
    {
        const T e = (i & 1) ? -c.e : c.e;
        const T f = F_[i + 1];
        const T s = state_[i + 1];
        P_[i + 1] = P_[i + 1] * kPowerKeep + ((f + e) * f + (s + e) * s) * kPowerNew - e;
    }

    // K[i] += (2 mu / P[i]) (s(i) f(i+1) + b(i+1) f(i)), kept only within 0.9999.
    void updateCoefficient(int i, const Step& c)
    {
        const T k = K_[i];
        const T kn = k + (c.mu2 / P_[i]) * (state_[i] * F_[i + 1] + B_[i + 1] * F_[i]);
        K_[i] = std::fabs(kn) <= kMaxCoefficient ? kn : k;
    }

    // The allpass: new output c (old output - input) + old input.
    void advanceAllpass(int j)
    {
        state_[j] = allpassCoefficient_[j] * (state_[j] - B_[j]) + previousInput_[j];
        previousInput_[j] = B_[j];
    }

    T finish(T f)
    {
        denormalOffset_ = -denormalOffset_;
        this->lastOut_ = f;
        return f;
    }

    // Tiny offset whose sign flips every sample, so the power estimates never settle on zero or
    // on denormal values; bits 0x2F7FFFD2, just under 2^-32.
    T denormalOffset_ = T(2.3283e-10f);
    T mu_ = T(0);
    // The allpass sections of the warped delay line, one per stage, as three arrays: the output
    // of the previous sample (what stage i reads as s(i)), the input of the previous sample, and
    // the coefficient c.
    alignas(16) T state_[kStorage];
    alignas(16) T previousInput_[kStorage];
    alignas(16) T allpassCoefficient_[kStorage];
    alignas(16) T K_[kStorage];
    alignas(16) T F_[kStorage];
    alignas(16) T B_[kStorage];
    alignas(16) T P_[kStorage];
    T currentWarp_ = kInitialWarp;
    T maxWarpStep_ = T(1) / T(44100);
    int order_ = 1;
};
