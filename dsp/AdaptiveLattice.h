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

/** Warped GAL analyser of order 2 to N-1. `AdaptiveLattice<float, 41>` serves up to order 40.
 *
 *  Thread use: one thread at a time (the engine's audio thread); no operation locks, waits,
 *  allocates or prints. */
template <typename T, int N>
class AdaptiveLattice : public ASPBase<T> {
public:
    static_assert(N >= 3, "the analyser needs room for order 2");

    /** Number of entries of each per-stage array. */
    static constexpr int kEntries = N + 2;
    static constexpr long kMinOrder = 2;
    static constexpr long kMaxOrder = N - 1;

    /** One allpass D(z) = (z^-1 - c)/(1 - c z^-1) of the warped delay line. */
    struct Section {
        T state;         ///< allpass output of the previous sample: what the stage reads as s
        T previousInput; ///< backward error that entered at the previous sample
        T coefficient;   ///< c, the warp
    };

    /** Sample rate 44100, order 1, every allpass (0, 0, -0.7), errors and powers zero, tiny
     *  random coefficients, step size of a 0.1 s half-life. */
    AdaptiveLattice()
    {
        for (auto& s : sections_)
            s = Section{T(0), T(0), kInitialWarp};
        for (int i = 0; i < kEntries; ++i) {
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
        const T w = smoothedWarp(target);
        currentWarp_ = w;
        for (int j = 0; j <= order_; ++j)
            sections_[j].coefficient = w;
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
        Lane z;
        begin(z, input);
        for (int i = 0; i < z.order; ++i)
            stage(z, i);
        return finish(z);
    }

    /** [audio] One sample on each of two analysers in one pass over the stages. The results,
     *  and every bit of state, are those of el = l.tick(xl) followed by er = r.tick(xr).
     *  Analysers of different orders (or one analyser passed twice) take that road. */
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
        Lane zl;
        Lane zr;
        l.begin(zl, inL);
        r.begin(zr, inR);
        for (int i = 0; i < zl.order; ++i) {
            l.stage(zl, i);
            r.stage(zr, i);
        }
        el = l.finish(zl);
        er = r.finish(zr);
    }

protected:
    // -0.7 everywhere: the warp of the allpasses at construction, and so also the smoothed warp
    // that the first tickWarp starts from.
    static constexpr T kInitialWarp = T(-0.7f);
    static constexpr T kPowerKeep = T(0.95f);
    static constexpr T kPowerNew = T(1.0f - 0.95f); // 0.050000012 in single precision
    static constexpr T kMaxCoefficient = T(0.9999f);

    /** The running values of one tick, kept in registers across the stages. */
    struct Lane {
        int order;
        T mu2; // mu + mu
        T f;   // F[i]
        T b;   // B[i]
        T s;   // state of section i, previous sample
        T p;   // P[i], already updated this sample
        T e;   // the stage's alternating offset
    };

    T smoothedWarp(T target) const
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
        return w;
    }

    void begin(Lane& z, T x)
    {
        const T dn = denormalOffset_;
        const T s0 = sections_[0].state;
        z.order = order_;
        z.mu2 = mu_ + mu_;
        z.p = P_[0] * kPowerKeep + (x * x + s0 * s0) * kPowerNew + dn;
        P_[0] = z.p;
        z.e = static_cast<T>(static_cast<double>(dn) * 0.01);
        F_[0] = x;
        B_[0] = x;
        z.f = x;
        z.b = x;
        z.s = s0;
    }

    // Stage i on the allpass outputs of the previous sample. Its coefficient and the power of
    // the next stage are updated before stage i+1 runs. Allpass i is advanced here with this
    // sample's B[i], as soon as no later stage reads its previous output any more; that gives
    // the same values as a second pass over the allpasses after the last stage.
    void stage(Lane& z, int i)
    {
        Section& sec = sections_[i];
        const T k = K_[i];
        const T f = z.f;
        const T s = z.s;
        const T fn = f - k * s;
        const T bn = s - k * f;
        F_[i + 1] = fn;
        B_[i + 1] = bn;
        const T kn = k + (z.mu2 / z.p) * (s * fn + bn * f);
        K_[i] = std::fabs(kn) <= kMaxCoefficient ? kn : k;
        const T sn = sections_[i + 1].state;
        const T e = z.e;
        z.p = P_[i + 1] * kPowerKeep + ((fn + e) * fn + (sn + e) * sn) * kPowerNew - e;
        P_[i + 1] = z.p;
        z.e = -e;
        sec.state = sec.coefficient * (s - z.b) + sec.previousInput;
        sec.previousInput = z.b;
        z.f = fn;
        z.b = bn;
        z.s = sn;
    }

    T finish(Lane& z)
    {
        Section& last = sections_[z.order];
        last.state = last.coefficient * (z.s - z.b) + last.previousInput;
        last.previousInput = z.b;
        denormalOffset_ = -denormalOffset_;
        this->lastOut_ = z.f;
        return z.f;
    }

    // Tiny offset whose sign flips every sample, so the power estimates never settle on zero or
    // on denormal values; bits 0x2F7FFFD2, just under 2^-32.
    T denormalOffset_ = T(2.3283e-10f);
    T mu_ = T(0);
    Section sections_[kEntries];
    T K_[kEntries];
    T F_[kEntries];
    T B_[kEntries];
    T P_[kEntries];
    T currentWarp_ = kInitialWarp;
    T maxWarpStep_ = T(1) / T(44100);
    int order_ = 1;
};
