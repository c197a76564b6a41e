// usp::CUnitWFIRLattice: the warped FIR (analysis) lattice.
//
// Every unit delay of a lattice is replaced by the allpass D(z) = (z^-1 - λ)/(1 - λ z^-1):
//
//     f(0) = b(0) = x
//     f(i+1) = f(i) + k(i) D[b(i)]        b(i+1) = D[b(i)] + k(i) f(i)        output f(M)
//
// With the same coefficients and warp, CUnitWIIRLattice undoes it.
#pragma once

#include "dsp/CUnitWarpedLatticeBase.h"

#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace usp {

/** Warped FIR lattice of order 2 to N, coefficient sign +1.
 *  Memory A[i] holds the allpass output of stage i, B[i] its input, both of the last sample. */
template <typename T, int N>
class CUnitWFIRLattice : public CUnitWarpedLatticeBase<T, N> {
    using Base = CUnitWarpedLatticeBase<T, N>;

public:
    /** The base lattice, then one smoothing step in place. Prints the base's order line. */
    CUnitWFIRLattice() { CUnitWFIRLattice::tickCoefficients(); }

    /** [audio] One sample of the lattice. Never allocates. */
    T tick(T x) override { return process(x); }

    /** [audio] One smoothing step with the current warp and rez as targets: clamps the warp
     *  and moves the coefficients one step towards rez times the targets. */
    void tickCoefficients() override { tickCoefficients(this->warp_, this->rez_); }

    /** [audio] One smoothing step, once per sample before tick(): warp and rez move with 0.95
     *  per sample (the warp kept within +-0.9999), the current coefficients towards rez times
     *  the targets with the interpolation factor. Never allocates. */
    void tickCoefficients(T warpTarget, T rezTarget)
    {
        T w = (this->warp_ - warpTarget) * T(0.95f) + warpTarget;
        if (w < T(-0.9999f))
            w = T(-0.9999f);
        if (w > T(0.9999f))
            w = T(0.9999f);
        this->warp_ = w;
        this->rez_ = (this->rez_ - rezTarget) * T(0.95f) + rezTarget;
        const T rez = this->rez_;
        const T s = this->interpolationFactor_;
        const T* target = this->target_;
        T* current = this->current_;
        const int m = this->order_;
        int i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            // Each entry is independent: four at a time, the same operations per entry.
            const __m128 vr = _mm_set1_ps(rez);
            const __m128 vs = _mm_set1_ps(s);
            for (; i + 4 <= m; i += 4) {
                const __m128 t = _mm_mul_ps(vr, _mm_load_ps(target + i));
                const __m128 k = _mm_load_ps(current + i);
                _mm_store_ps(current + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(k, t), vs), t));
            }
        }
#endif
        for (; i < m; ++i) {
            const T t = rez * target[i];
            current[i] = (current[i] - t) * s + t;
        }
    }

    /** [audio] l.tickCoefficients(w, r) then r.tickCoefficients(w, r). */
    static void tickCoefficientsStereo(CUnitWFIRLattice& l, CUnitWFIRLattice& r, T warpTarget,
                                       T rezTarget)
    {
        l.tickCoefficients(warpTarget, rezTarget);
        r.tickCoefficients(warpTarget, rezTarget);
    }

    /** [audio] One sample on each of two lattices in one pass over the stages. Results and state
     *  are those of yl = l.tick(xl) followed by yr = r.tick(xr); lattices of different orders
     *  (or one lattice passed twice) take that road. */
    static void tickStereo(CUnitWFIRLattice& l, CUnitWFIRLattice& r, T xl, T xr, T& yl, T& yr)
    {
        if (l.order_ != r.order_ || &l == &r) {
            yl = l.process(xl);
            yr = r.process(xr);
            return;
        }
        const int m = l.order_;
        const T laml = l.warp_;
        const T lamr = r.warp_;
        T fl = xl, bl = xl;
        T fr = xr, br = xr;
        for (int i = 0; i < m; ++i) {
            stage(l.A_[i], l.B_[i], l.current_[i], laml, fl, bl);
            stage(r.A_[i], r.B_[i], r.current_[i], lamr, fr, br);
        }
        l.lastOut_ = fl;
        r.lastOut_ = fr;
        yl = fl;
        yr = fr;
    }

private:
    static void stage(T& a, T& bMemory, T k, T lambda, T& f, T& b)
    {
        const T out = (a - b) * lambda + bMemory; // allpass: λ (old output - input) + old input
        a = out;
        bMemory = b;
        const T fn = f + out * k;
        const T bn = k * f + out;
        f = fn;
        b = bn;
    }

    T process(T x)
    {
        const int m = this->order_;
        const T lambda = this->warp_;
        T* a = this->A_;
        T* bm = this->B_;
        const T* k = this->current_;
        T f = x, b = x;
        for (int i = 0; i < m; ++i)
            stage(a[i], bm[i], k[i], lambda, f, b);
        this->lastOut_ = f;
        return f;
    }
};

} // namespace usp
