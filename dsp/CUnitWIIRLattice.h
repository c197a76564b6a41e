// usp::CUnitWIIRLattice: the warped IIR (all-pole, synthesis) lattice.
//
// The inverse of CUnitWFIRLattice. With K = -k (coefficient sign -1), σ(i) the memory of stage
// i and the allpass output ã(i) = g σ(i)(n-1) - λ b(i)(n), g = 1 - λ²:
//
//     y = x + Σ K[i] ã(i),    f(0) = b(0) = y,
//     f(i+1) = f(i) - K[i] ã(i),    b(i+1) = ã(i) - K[i] f(i),    σ(i)(n) = b(i)(n) + λ σ(i)(n-1)
//
// The output feeds back into itself without delay through the direct paths (-λ) of the
// allpasses. tick() first evaluates the feedback that the memory alone produces (output 0),
// then resolves the loop with the gain G = 1/(1 - sum of the direct-path gains), which the
// smoothing step computes along with the coefficients. The memory is double-buffered: A and B
// alternate as previous and next state, switched by the phase flag instead of copied.
#pragma once

#include "dsp/CUnitWarpedLatticeBase.h"
#include "dsp/PairLanes.h"

#include <cmath>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if USP_HAVE_WIDE
#include <immintrin.h>
#endif

namespace usp {

/** Work that a stereo tick of the IIR lattices may carry in its pass over the stages: an
 *  independent recursion (the analysis of the next sample) whose stages the CPU then overlaps
 *  with the lattices' own. first() runs stage 0, stage(i) stage i (i from 1 up, in order), and
 *  rest(i) every stage from i on and whatever follows them; each is called once per tick. Then
 *  input(xl, xr) may still give the lattices' inputs (a residual that the carried work itself
 *  produces). The work must neither read nor write the lattices. */
struct NothingAlongside {
    void first() {}
    void stage(int) {}
    void rest(int) {}
    template <typename T> void input(T&, T&) {}
};

/** Warped IIR lattice of order 2 to N, coefficient sign -1. */
template <typename T, int N> class CUnitWIIRLattice : public CUnitWarpedLatticeBase<T, N> {
    using Base = CUnitWarpedLatticeBase<T, N>;

  public:
    /** The base lattice, sign -1, then one smoothing step (g = 0.75 and G for the transparent
     *  coefficients at warp 0.5). Prints the base's order line. */
    CUnitWIIRLattice()
    {
        this->warpKeep44k_ = 0.995f;
        this->warpKeep_ = T(0.995f);
        this->setCoefficientSign(T(-1));
        CUnitWIIRLattice::tickCoefficients();
    }

    /** [audio] tick(x, warp()): the lattice's own warp as λ. */
    T tick(T x) override { return tick(x, this->warp_, T(0)); }

    /** [audio] One sample with allpass coefficient lambda (the third argument is not read).
     *  Outputs below 1e-10 in magnitude are returned as 0; the memory keeps the unflushed value.
     *  Never allocates. */
    T tick(T x, T lambda, T /*unused*/)
    {
        this->settle();
        Feedback z;
        beginFeedback(z, lambda);
        for (int i = 1; i < z.order; ++i)
            feedbackStage(z, i);
        Update u;
        beginUpdate(u, z, x);
        for (int i = 1; i < z.order; ++i)
            updateStage(u, i);
        return finish(u);
    }

    /** [audio] One sample on each of two lattices, with the same lambda, in one pass over the
     *  stages. Results and state are those of yl = l.tick(xl, lambda, 0) followed by
     *  yr = r.tick(xr, lambda, 0); lattices of different orders (or one lattice passed twice)
     *  take that road. */
    static void tickStereo(CUnitWIIRLattice& l, CUnitWIIRLattice& r, T xl, T xr, T lambda, T& yl, T& yr)
    {
        NothingAlongside nothing;
        tickStereoAlong(l, r, xl, xr, lambda, yl, yr, nothing);
    }

    /** [audio] tickStereo, carrying `along` (see NothingAlongside) in the same pass over the
     *  stages; along's results are those of running it before the tick. */
    template <typename Along>
    static void tickStereoAlong(CUnitWIIRLattice& l, CUnitWIIRLattice& r, T xl, T xr, T lambda, T& yl, T& yr,
                                Along& along)
    {
        if (l.order_ != r.order_ || &l == &r) {
            along.first();
            along.rest(1);
            along.input(xl, xr);
            yl = l.tick(xl, lambda, T(0));
            yr = r.tick(xr, lambda, T(0));
            return;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            // Deferred work of both lattices joins this pass; work deferred on one side only is
            // done now.
            const bool memory = l.memoryPending_ && r.memoryPending_;
            if (!memory) {
                l.settle();
                r.settle();
            }
            const bool loop = l.loopPending_ && r.loopPending_;
            if (!loop) {
                if (l.loopPending_) l.settleLoopGain();
                if (r.loopPending_) r.settleLoopGain();
            }
            const bool wide = l.wide_ && r.wide_;
            if (memory) {
                if (loop)
                    tickPair<true, true>(l, r, xl, xr, lambda, yl, yr, wide, along);
                else
                    tickPair<true, false>(l, r, xl, xr, lambda, yl, yr, wide, along);
            } else {
                if (loop)
                    tickPair<false, true>(l, r, xl, xr, lambda, yl, yr, wide, along);
                else
                    tickPair<false, false>(l, r, xl, xr, lambda, yl, yr, wide, along);
            }
            return;
        }
#endif
        along.first();
        along.rest(1);
        along.input(xl, xr);
        l.settle();
        r.settle();
        const int m = l.order_;
        Feedback zl, zr;
        l.beginFeedback(zl, lambda);
        r.beginFeedback(zr, lambda);
        for (int i = 1; i < m; ++i) {
            l.feedbackStage(zl, i);
            r.feedbackStage(zr, i);
        }
        Update ul, ur;
        l.beginUpdate(ul, zl, xl);
        r.beginUpdate(ur, zr, xr);
        for (int i = 1; i < m; ++i) {
            l.updateStage(ul, i);
            r.updateStage(ur, i);
        }
        yl = l.finish(ul);
        yr = r.finish(ur);
    }

    /** [audio or control] The base applyOrder(); when the order (and so the size) changed, one
     *  tickCoefficients() so that g and G match the new order. Never allocates. */
    bool applyOrder(long n) override
    {
        const bool changed = Base::applyOrder(n);
        if (changed) tickCoefficients();
        return changed;
    }

    /** [audio] One smoothing step with the current warp and rez as targets, then g and G. */
    void tickCoefficients() override
    {
        tickCoefficients(this->warp_, this->rez_);
    }

    /** [audio] One smoothing step, once per sample before tick(): the warp moves with 0.995 per
     *  sample (not clamped; below 1e-10 in magnitude it becomes 0), the rez with 0.95, the
     *  current coefficients towards rez times the targets with the interpolation factor; then
     *  g = 1 - warp² and the loop gain G. Never allocates. */
    void tickCoefficients(T warpTarget, T rezTarget)
    {
        this->settle();
        smoothCoefficients(warpTarget, rezTarget);
        Loop z;
        beginLoop(z);
        for (int i = 0; i < z.order; ++i)
            loopStage(z, i);
        this->G_ = T(1) / (T(1) - z.sum);
    }

    /** [audio] The smoothing step of two lattices with the same targets. Results and state are
     *  those of l.tickCoefficients(w, r) followed by r.tickCoefficients(w, r). */
    static void tickCoefficientsStereo(CUnitWIIRLattice& l, CUnitWIIRLattice& r, T warpTarget, T rezTarget)
    {
        if (l.order_ != r.order_ || &l == &r) {
            l.tickCoefficients(warpTarget, rezTarget);
            r.tickCoefficients(warpTarget, rezTarget);
            return;
        }
        smoothPair(l, r, nullptr, nullptr, warpTarget, rezTarget);
    }

    /** [audio] The targets and one smoothing step of two lattices: the same results and state
     *  as l.setTargetReflectionCoefficients(kl, n) and r.setTargetReflectionCoefficients(kr, n)
     *  followed by tickCoefficientsStereo(l, r, warpTarget, rezTarget). With n the lattices'
     *  order, each entry's target is set in the smoothing step's pass over the entries. */
    static void setTargetsAndTickCoefficientsStereo(CUnitWIIRLattice& l, CUnitWIIRLattice& r, const T* kl,
                                                    const T* kr, int n, T warpTarget, T rezTarget)
    {
        if (l.order_ != r.order_ || &l == &r || n != l.order_ || l.stepPending_ || r.stepPending_) {
            l.setTargetReflectionCoefficients(kl, n);
            r.setTargetReflectionCoefficients(kr, n);
            tickCoefficientsStereo(l, r, warpTarget, rezTarget);
            return;
        }
        smoothPair(l, r, kl, kr, warpTarget, rezTarget);
    }

  private:
    // The smoothing step of a pair of one order (kl and kr, when given, the targets set in it).
    // The coefficients now; the loop gain G joins the next stereo tick's pass over the stages (or
    // whatever reads or changes the state first; see settle()). G depends only on the current
    // coefficients and warp, which nothing but this step changes unsettled, so a loop gain still
    // pending from the step before is simply replaced.
    static void smoothPair(CUnitWIIRLattice& l, CUnitWIIRLattice& r, const T* kl, const T* kr, T warpTarget,
                           T rezTarget)
    {
#if USP_HAVE_WIDE
        if constexpr (std::is_same_v<T, float>) {
            if (l.wide_ && r.wide_) {
                smoothStereoWide(l, r, kl, kr, warpTarget, rezTarget);
            } else {
                l.smoothCoefficients(warpTarget, rezTarget, kl);
                r.smoothCoefficients(warpTarget, rezTarget, kr);
            }
        } else
#endif
        {
            l.smoothCoefficients(warpTarget, rezTarget, kl);
            r.smoothCoefficients(warpTarget, rezTarget, kr);
        }
        if constexpr (std::is_same_v<T, float>) {
            l.loopPending_ = true;
            r.loopPending_ = true;
        } else {
            l.settleLoopGain();
            r.settleLoopGain();
        }
    }

    /** Warp, rez and g of one smoothing step. */
    void smoothWarpAndRez(T warpTarget, T rezTarget)
    {
        T w = (this->warp_ - warpTarget) * this->warpKeep_ + warpTarget;
        if (static_cast<double>(std::fabs(w)) < 1e-10) w = T(0);
        this->warp_ = w;
        // The glide would stall a few ulps short of its target; from within 1e-5 it lands there.
        if (std::fabs(this->rez_ - rezTarget) < T(1e-5f)) this->rez_ = rezTarget;
        this->rez_ = (this->rez_ - rezTarget) * this->rezKeep_ + rezTarget;
        this->g_ = T(1) - w * w;
    }

    /** Warp, rez, g and the current coefficients of one smoothing step; with k, the targets of
     *  entries 0..order-1 are set from k first, each in the pass over the entries (see
     *  setTargetsAndTickCoefficientsStereo). */
    void smoothCoefficients(T warpTarget, T rezTarget, const T* k = nullptr)
    {
        smoothWarpAndRez(warpTarget, rezTarget);
        const T s = this->interpolationFactor_;
        const T toTarget = T(1) - s;
        const T rez = this->rez_;
        const T dn = this->denormalOffset_;
        T* target = this->target_;
        T* current = this->current_;
        const int m = this->order_;
        int i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            // Each entry is independent: eight or four at a time, the same operations per entry.
#if USP_HAVE_WIDE
            if (this->wide_ && m >= 8) i = smoothEntriesWide(k, m, toTarget, s, rez, dn);
#endif
            const __m128 v1 = _mm_set1_ps(toTarget);
            const __m128 vs = _mm_set1_ps(s);
            const __m128 vr = _mm_set1_ps(rez);
            const __m128 vd = _mm_set1_ps(dn);
            for (; i + 4 <= m; i += 4) {
                const __m128 set = k ? this->fourTargets(k, i) : _mm_load_ps(target + i);
                if (k) _mm_store_ps(target + i, set);
                const __m128 t = _mm_mul_ps(_mm_mul_ps(v1, set), vr);
                const __m128 c = _mm_mul_ps(vs, _mm_load_ps(current + i));
                _mm_store_ps(current + i, _mm_add_ps(_mm_add_ps(t, c), vd));
            }
        }
#endif
        smoothEntries(i, k, toTarget, s, rez, dn);
    }

    // The smoothing step (and, with k, the targets) of entries i..order-1, one by one.
    void smoothEntries(int i, const T* k, T toTarget, T s, T rez, T dn)
    {
        T* target = this->target_;
        T* current = this->current_;
        for (; i < this->order_; ++i) {
            if (k) this->setTarget(i, k[i]);
            current[i] = ((toTarget * target[i]) * rez + s * current[i]) + dn;
        }
    }

#if USP_HAVE_WIDE
    // The entries' step of smoothCoefficients (targets from k included, when given) on entries
    // 0..8n-1; answers 8n.
    USP_WIDE int smoothEntriesWide(const float* k, int m, float toTarget, float s, float rez, float dn)
    {
        float* target = this->target_;
        float* current = this->current_;
        const __m256 v1 = _mm256_set1_ps(toTarget);
        const __m256 vs = _mm256_set1_ps(s);
        const __m256 vr = _mm256_set1_ps(rez);
        const __m256 vd = _mm256_set1_ps(dn);
        int i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m256 set = k ? this->eightTargets(k, i) : _mm256_loadu_ps(target + i);
            if (k) _mm256_storeu_ps(target + i, set);
            _mm256_storeu_ps(current + i, smoothStep(set, _mm256_loadu_ps(current + i), v1, vs, vr, vd));
        }
        return i;
    }

    // Eight entries' smoothing step: ((1 - s) target) rez + s current + dn.
    USP_WIDE USP_ALWAYS_INLINE static __m256 smoothStep(__m256 target, __m256 current, __m256 toTarget,
                                                        __m256 s, __m256 rez, __m256 dn)
    {
        const __m256 t = _mm256_mul_ps(_mm256_mul_ps(toTarget, target), rez);
        return _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(s, current)), dn);
    }
#endif

#if USP_HAVE_WIDE
    // smoothCoefficients(w, r, kl) and smoothCoefficients(w, r, kr) of two lattices of one order
    // on the AVX2 code (kl and kr both given or both null): each one's eight-entry steps, then the
    // four-entry step that follows, if any, of both lattices in one eight-lane step (l in lanes
    // 0-3, r in lanes 4-7), then the rest of each one by one.
    USP_WIDE static void smoothStereoWide(CUnitWIIRLattice& l, CUnitWIIRLattice& r, const float* kl,
                                          const float* kr, float warpTarget, float rezTarget)
    {
        l.smoothWarpAndRez(warpTarget, rezTarget);
        r.smoothWarpAndRez(warpTarget, rezTarget);
        const int m = l.order_;
        const float sl = l.interpolationFactor_, sr = r.interpolationFactor_;
        const float tl = 1.0f - sl, tr = 1.0f - sr;
        const float rl = l.rez_, rr = r.rez_;
        const float dl = l.denormalOffset_, dr = r.denormalOffset_;
        int i = 0;
        if (m >= 8) {
            i = l.smoothEntriesWide(kl, m, tl, sl, rl, dl);
            r.smoothEntriesWide(kr, m, tr, sr, rr, dr);
        }
        if (m - i >= 4) {
            __m256 set = usp::lanes::halves(l.target_, r.target_, i);
            if (kl) {
                set =
                    Base::targetsOf(usp::lanes::halves(kl, kr, i), set, usp::lanes::sides(l.sign_, r.sign_));
                usp::lanes::storeHalves(set, l.target_, r.target_, i);
            }
            using usp::lanes::sides;
            usp::lanes::storeHalves(smoothStep(set, usp::lanes::halves(l.current_, r.current_, i),
                                               sides(tl, tr), sides(sl, sr), sides(rl, rr), sides(dl, dr)),
                                    l.current_, r.current_, i);
            i += 4;
        }
        l.smoothEntries(i, kl, tl, sl, rl, dl);
        r.smoothEntries(i, kr, tr, sr, rr, dr);
    }

#endif

    // Derivatives of the forward signal (a) and of the allpass output (c) of stage i with respect
    // to the output, and the total direct-path gain (sum) with which the output feeds back.
    struct Loop {
        int order;
        const T* k;
        T negWarp;
        T a;
        T c;
        T sum;
    };

    void beginLoop(Loop& z) const
    {
        z.order = this->order_;
        z.k = this->current_;
        z.negWarp = -this->warp_;
        z.a = T(1);
        z.c = -this->warp_;
        z.sum = T(0);
    }

    static void loopStage(Loop& z, int i)
    {
        const T k = z.k[i];
        const T t1 = k * z.a;
        const T t2 = k * z.c;
        z.a = z.a - t2;
        z.sum = z.sum + t2;
        z.c = (z.c - t1) * z.negWarp;
    }

    // Step 1 of a tick: the feedback that the memory alone produces.
    struct Feedback {
        int order;
        const T* s; // memory of the previous sample
        T* t;       // memory being written this sample
        const T* k;
        T g;
        T lambda;
        T u;   // allpass output of the previous stage
        T acc; // Σ K[i] ã(i) so far
        T n;   // forward signal so far
        T p;   // forward signal of two stages back
        T kPrev;
    };

    void beginFeedback(Feedback& z, T lambda)
    {
        const bool phase = this->phase_;
        z.order = this->order_;
        z.s = phase ? this->A_ : this->B_;
        z.t = phase ? this->B_ : this->A_;
        z.k = this->current_;
        z.g = this->g_;
        z.lambda = lambda;
        z.u = z.g * z.s[0];
        z.kPrev = z.k[0];
        z.acc = z.kPrev * z.u;
        z.n = -z.acc;
        z.p = T(0);
    }

    static void feedbackStage(Feedback& z, int i)
    {
        const T prev = z.n;
        const T k = z.k[i];
        const T v = z.g * z.s[i] - z.lambda * (z.u - z.p * z.kPrev);
        const T d = k * v;
        z.n = z.n - d;
        z.acc = z.acc + d;
        z.u = v;
        z.p = prev;
        z.kPrev = k;
    }

    // Step 3 of a tick: the new memory.
    struct Update {
        const T* s;
        T* t;
        const T* k;
        T lambda;
        T dn;
        T y;     // output before the flush
        T tPrev; // T[i-1]
        T sPrev; // S[i-1]
        T q;
    };

    void beginUpdate(Update& u, const Feedback& z, T x) const
    {
        u.s = z.s;
        u.t = z.t;
        u.k = z.k;
        u.lambda = z.lambda;
        u.dn = this->denormalOffset_;
        u.y = (z.acc + x) * this->G_;
        u.sPrev = u.s[0];
        u.tPrev = u.sPrev * u.lambda + u.y;
        u.t[0] = u.tPrev;
        u.q = u.y;
    }

    static void updateStage(Update& u, int i)
    {
        const T kPrev = u.k[i - 1];
        const T si = u.s[i];
        const T w = u.sPrev - u.lambda * u.tPrev;
        const T ti = ((u.lambda * si + w) - kPrev * u.q) + u.dn;
        u.t[i] = ti;
        u.q = u.q - w * kPrev;
        u.tPrev = ti;
        u.sPrev = si;
    }

#if defined(__SSE2__)
    // One tick of both lattices in lanes 0 and 1 of SSE registers; each lane runs the scalar
    // operations in the same order, so the results are those of the single-lattice code. Same
    // order required. In the same pass over the stages, when WithMemory, the memory update that the
    // previous tick left pending (each stage's new memory is what this tick's feedback reads
    // there, so it goes straight from one to the other), and when WithLoop, the loop gain G that the
    // smoothing step left pending. This tick's memory update is left pending in turn, with the
    // coefficients it needs kept aside.
    template <bool WithMemory, bool WithLoop, typename Along>
    USP_ALWAYS_INLINE static void tickPair(CUnitWIIRLattice& l, CUnitWIIRLattice& r, float xl, float xr,
                                           float lambda, float& yl, float& yr, bool wide, Along& along)
    {
#if USP_HAVE_WIDE
        if (wide) {
            tickPairWide<WithMemory, WithLoop>(l, r, xl, xr, lambda, yl, yr, along);
            return;
        }
#else
        (void)wide;
#endif
        tickPairBody<WithMemory, WithLoop>(l, r, xl, xr, lambda, yl, yr, along);
    }

#if USP_HAVE_WIDE
    template <bool WithMemory, bool WithLoop, typename Along>
    USP_WIDE static void tickPairWide(CUnitWIIRLattice& l, CUnitWIIRLattice& r, float xl, float xr,
                                      float lambda, float& yl, float& yr, Along& along)
    {
        tickPairBody<WithMemory, WithLoop>(l, r, xl, xr, lambda, yl, yr, along);
    }
#endif

    template <bool WithMemory, bool WithLoop, typename Along>
    USP_ALWAYS_INLINE static void tickPairBody(CUnitWIIRLattice& l, CUnitWIIRLattice& r, float xl, float xr,
                                               float lambda, float& yl, float& yr, Along along)
    {
        const int m = l.order_;
        // Memory of the previous sample (being written now when WithMemory) and the one before.
        float* sl = l.phase_ ? l.A_ : l.B_;
        float* sr = r.phase_ ? r.A_ : r.B_;
        const float* ol = l.phase_ ? l.B_ : l.A_;
        const float* orr = r.phase_ ? r.B_ : r.A_;
        const float* kl = l.current_;
        const float* kr = r.current_;
        float* pkl = l.pendingK_;
        float* pkr = r.pendingK_;
        const __m128 signBit = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
        const __m128 lam = _mm_set1_ps(lambda);
        const __m128 g = _mm_setr_ps(l.g_, r.g_, 0.0f, 0.0f);

        // The pending update's own allpass coefficient, offset and output.
        const __m128 lamOld = _mm_setr_ps(l.pendingLambda_, r.pendingLambda_, 0.0f, 0.0f);
        const __m128 dnOld = _mm_setr_ps(l.pendingOffset_, r.pendingOffset_, 0.0f, 0.0f);
        __m128 q = _mm_setr_ps(l.pendingY_, r.pendingY_, 0.0f, 0.0f);
        __m128 sPrev = _mm_setzero_ps();
        __m128 tPrev = _mm_setzero_ps();
        __m128 kOld = _mm_setzero_ps();

        // Stage 0.
        __m128 s;
        if (WithMemory) {
            sPrev = lanes::pair(ol[0], orr[0]);
            tPrev = _mm_add_ps(_mm_mul_ps(sPrev, lamOld), q);
            lanes::store(tPrev, sl[0], sr[0]);
            kOld = lanes::pair(pkl[0], pkr[0]);
            s = tPrev;
        } else {
            s = lanes::pair(sl[0], sr[0]);
        }
        __m128 kPrev = lanes::pair(kl[0], kr[0]);
        lanes::store(kPrev, pkl[0], pkr[0]);
        const __m128 negWarp = _mm_setr_ps(-l.warp_, -r.warp_, 0.0f, 0.0f);
        __m128 a = _mm_set1_ps(1.0f);
        __m128 c = negWarp;
        __m128 sum = _mm_setzero_ps();
        if (WithLoop) {
            const __m128 t1 = _mm_mul_ps(kPrev, a);
            const __m128 t2 = _mm_mul_ps(kPrev, c);
            a = _mm_sub_ps(a, t2);
            sum = _mm_add_ps(sum, t2);
            c = _mm_mul_ps(_mm_sub_ps(c, t1), negWarp);
        }
        __m128 u = _mm_mul_ps(g, s);
        __m128 acc = _mm_mul_ps(kPrev, u);
        __m128 n = _mm_xor_ps(acc, signBit);
        __m128 p = _mm_setzero_ps();
        along.first();

        for (int i = 1; i < m; ++i) {
            along.stage(i);
            if (WithMemory) {
                const __m128 si = lanes::pair(ol[i], orr[i]);
                const __m128 w = _mm_sub_ps(sPrev, _mm_mul_ps(lamOld, tPrev));
                const __m128 ti =
                    _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(lamOld, si), w), _mm_mul_ps(kOld, q)), dnOld);
                lanes::store(ti, sl[i], sr[i]);
                q = _mm_sub_ps(q, _mm_mul_ps(w, kOld));
                tPrev = ti;
                sPrev = si;
                kOld = lanes::pair(pkl[i], pkr[i]);
                s = ti;
            } else {
                s = lanes::pair(sl[i], sr[i]);
            }
            const __m128 k = lanes::pair(kl[i], kr[i]);
            lanes::store(k, pkl[i], pkr[i]);
            if (WithLoop) {
                const __m128 t1 = _mm_mul_ps(k, a);
                const __m128 t2 = _mm_mul_ps(k, c);
                a = _mm_sub_ps(a, t2);
                sum = _mm_add_ps(sum, t2);
                c = _mm_mul_ps(_mm_sub_ps(c, t1), negWarp);
            }
            const __m128 prev = n;
            const __m128 v =
                _mm_sub_ps(_mm_mul_ps(g, s), _mm_mul_ps(lam, _mm_sub_ps(u, _mm_mul_ps(p, kPrev))));
            const __m128 d = _mm_mul_ps(k, v);
            n = _mm_sub_ps(n, d);
            acc = _mm_add_ps(acc, d);
            u = v;
            p = prev;
            kPrev = k;
        }
        along.rest(m);
        along.input(xl, xr);
        __m128 G;
        if (WithLoop) {
            // G = 1 / (1 - sum) in both lanes at once.
            const __m128 one = _mm_set1_ps(1.0f);
            G = _mm_div_ps(one, _mm_sub_ps(one, sum));
            lanes::store(G, l.G_, r.G_);
            l.loopPending_ = false;
            r.loopPending_ = false;
        } else {
            G = _mm_setr_ps(l.G_, r.G_, 0.0f, 0.0f);
        }

        // The output now; the new memory with the next tick.
        const __m128 x = _mm_setr_ps(xl, xr, 0.0f, 0.0f);
        const __m128 y = _mm_mul_ps(_mm_add_ps(acc, x), G);
        alignas(16) float out[4];
        _mm_store_ps(out, y);
        for (CUnitWIIRLattice* z : {&l, &r}) {
            z->pendingLambda_ = lambda;
            z->pendingOffset_ = z->denormalOffset_;
            z->memoryPending_ = true;
        }
        l.pendingY_ = out[0];
        r.pendingY_ = out[1];
        yl = l.finishWith(out[0]);
        yr = r.finishWith(out[1]);
    }
#endif

    T finish(const Update& u)
    {
        return finishWith(u.y);
    }

    // Phase and offset flip; outputs below 1e-10 are returned (and kept as last output) as 0.
    T finishWith(T y)
    {
        this->phase_ = !this->phase_;
        this->denormalOffset_ = -this->denormalOffset_;
        const T result = static_cast<double>(std::fabs(y)) < 1e-10 ? T(0) : y;
        this->lastOut_ = result;
        return result;
    }
};

} // namespace usp
