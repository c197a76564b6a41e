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
#include "dsp/PairLanes.h"

#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace usp {

/** Warped FIR lattice of order 2 to N, coefficient sign +1.
 *  Memory A[i] holds the allpass output of stage i, B[i] its input, both of the last sample. */
template <typename T, int N> class CUnitWFIRLattice : public CUnitWarpedLatticeBase<T, N> {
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
        smoothWarpAndRez(warpTarget, rezTarget);
        this->settleStep();
    }

    /** [audio] l.tickCoefficients(w, r) then r.tickCoefficients(w, r). The coefficient step
     *  itself waits until something reads or changes the coefficients (see settle()): the
     *  linked coder overwrites all of them next. */
    static void tickCoefficientsStereo(CUnitWFIRLattice& l, CUnitWFIRLattice& r, T warpTarget, T rezTarget)
    {
        l.smoothWarpAndRez(warpTarget, rezTarget);
        l.stepPending_ = true;
        r.smoothWarpAndRez(warpTarget, rezTarget); // settles l's step first when r is l
        r.stepPending_ = true;
    }

    /** [audio] l.setReflectionCoefficients(k, n) then r.setReflectionCoefficients(k, n): both
     *  lattices jump to the same coefficients (the linked coder's whiteners). */
    static void setReflectionCoefficientsStereo(CUnitWFIRLattice& l, CUnitWFIRLattice& r, const T* k, int n)
    {
#if USP_HAVE_WIDE
        if constexpr (std::is_same_v<T, float>) {
            if (l.wide_ && r.wide_ && &l != &r && l.order_ == r.order_ && n == l.order_) {
                // n is the order: every entry a pending step would change is overwritten unread.
                l.stepPending_ = false;
                r.stepPending_ = false;
                l.settle();
                r.settle();
                jumpStereoWide(l, r, k);
                return;
            }
        }
#endif
        l.setReflectionCoefficients(k, n);
        r.setReflectionCoefficients(k, n);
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
        // Both lattices in one pass over the stages (lanes 0 and 1 of SSE registers), each with
        // the scalar steps of stage().
        StereoPass pass(l, r, xl, xr, yl, yr);
        pass.first();
        pass.rest(1);
    }

    /** [any] Whether tickStereo runs l and r as a pair (and StereoPass may be used). */
    static bool canPair(const CUnitWFIRLattice& l, const CUnitWFIRLattice& r)
    {
        return l.order_ == r.order_ && &l != &r;
    }

    /** [audio] tickStereo(l, r, xl, xr, yl, yr) in parts, for another recursion's pass over
     *  its stages to carry: first() (stage 0), stage(i) for i = 1, 2, ... in order, rest(i) from
     *  wherever that pass ended, which writes the results; bit for bit tickStereo's. l and r
     *  must pass canPair(). */
    class StereoPass {
      public:
        StereoPass(CUnitWFIRLattice& l, CUnitWFIRLattice& r, T xl, T xr, T& yl, T& yr)
            : l_(l), r_(r), yl_(yl), yr_(yr), m_(l.order_)
        {
            if (l.stepPending_) l.settleStep();
            if (r.stepPending_) r.settleStep();
#if defined(__SSE2__)
            if constexpr (std::is_same_v<T, float>) {
                lam_ = _mm_setr_ps(l.warp_, r.warp_, 0.0f, 0.0f);
                f_ = _mm_setr_ps(xl, xr, 0.0f, 0.0f);
                b_ = f_;
                return;
            }
#endif
            fl_ = bl_ = xl;
            fr_ = br_ = xr;
        }

        USP_ALWAYS_INLINE void first()
        {
            run(0);
        }

        USP_ALWAYS_INLINE void stage(int i)
        {
            if (i < m_) run(i);
        }

        USP_ALWAYS_INLINE void rest(int from)
        {
            for (int i = from; i < m_; ++i)
                run(i);
#if defined(__SSE2__)
            if constexpr (std::is_same_v<T, float>) {
                alignas(16) float y[4];
                _mm_store_ps(y, f_);
                l_.lastOut_ = y[0];
                r_.lastOut_ = y[1];
                yl_ = y[0];
                yr_ = y[1];
                return;
            }
#endif
            l_.lastOut_ = fl_;
            r_.lastOut_ = fr_;
            yl_ = fl_;
            yr_ = fr_;
        }

      private:
        USP_ALWAYS_INLINE void run(int i)
        {
#if defined(__SSE2__)
            if constexpr (std::is_same_v<T, float>) {
                const __m128 a = lanes::pair(l_.A_[i], r_.A_[i]);
                const __m128 bMemory = lanes::pair(l_.B_[i], r_.B_[i]);
                const __m128 k = lanes::pair(l_.current_[i], r_.current_[i]);
                const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, b_), lam_), bMemory);
                lanes::store(out, l_.A_[i], r_.A_[i]);
                lanes::store(b_, l_.B_[i], r_.B_[i]);
                const __m128 fn = _mm_add_ps(f_, _mm_mul_ps(out, k));
                b_ = _mm_add_ps(_mm_mul_ps(k, f_), out);
                f_ = fn;
                return;
            }
#endif
            CUnitWFIRLattice::stage(l_.A_[i], l_.B_[i], l_.current_[i], l_.warp_, fl_, bl_);
            CUnitWFIRLattice::stage(r_.A_[i], r_.B_[i], r_.current_[i], r_.warp_, fr_, br_);
        }

        CUnitWFIRLattice& l_;
        CUnitWFIRLattice& r_;
        T& yl_;
        T& yr_;
        const int m_;
#if defined(__SSE2__)
        __m128 lam_, f_, b_;
#endif
        T fl_ = T(0), bl_ = T(0), fr_ = T(0), br_ = T(0);
    };

  private:
#if USP_HAVE_WIDE
    // setReflectionCoefficients(k, order) of both lattices on the AVX2 code: the current
    // coefficients and the targets eight entries at a time for each, the four entries that follow,
    // if any, of both in one eight-lane step, then the rest one by one; the same steps per entry.
    USP_WIDE static void jumpStereoWide(CUnitWFIRLattice& l, CUnitWFIRLattice& r, const float* k)
    {
        const int m = l.order_;
        const __m256 signL = _mm256_set1_ps(l.sign_);
        const __m256 signR = _mm256_set1_ps(r.sign_);
        int i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m256 x = _mm256_loadu_ps(k + i);
            _mm256_storeu_ps(l.current_ + i, jumpedTo(x, signL));
            _mm256_storeu_ps(r.current_ + i, jumpedTo(x, signR));
            _mm256_storeu_ps(l.target_ + i, l.eightTargets(k, i));
            _mm256_storeu_ps(r.target_ + i, r.eightTargets(k, i));
        }
        if (m - i >= 4) {
            const __m256 x = usp::lanes::halves(k, k, i);
            const __m256 sign = usp::lanes::sides(l.sign_, r.sign_);
            usp::lanes::storeHalves(jumpedTo(x, sign), l.current_, r.current_, i);
            usp::lanes::storeHalves(Base::targetsOf(x, usp::lanes::halves(l.target_, r.target_, i), sign),
                                    l.target_, r.target_, i);
            i += 4;
        }
        for (CUnitWFIRLattice* z : {&l, &r})
            for (int j = i; j < m; ++j) {
                z->current_[j] =
                    Base::magnitude(k[j]) < Base::kNegligible ? Base::kTransparent : z->sign_ * k[j];
                z->setTarget(j, k[j]);
            }
    }

    // Eight current coefficients as setReflectionCoefficients sets them from x.
    USP_WIDE USP_ALWAYS_INLINE static __m256 jumpedTo(__m256 x, __m256 sign)
    {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 small =
            _mm256_cmp_ps(_mm256_and_ps(x, absMask), _mm256_set1_ps(Base::kNegligible), _CMP_LT_OS);
        return _mm256_or_ps(_mm256_and_ps(small, _mm256_set1_ps(Base::kTransparent)),
                            _mm256_andnot_ps(small, _mm256_mul_ps(sign, x)));
    }
#endif

    // The warp and rez half of a smoothing step (a coefficient step still pending goes first).
    void smoothWarpAndRez(T warpTarget, T rezTarget)
    {
        if (this->stepPending_) this->settleStep();
        T w = (this->warp_ - warpTarget) * this->warpKeep_ + warpTarget;
        if (w < T(-0.9999f)) w = T(-0.9999f);
        if (w > T(0.9999f)) w = T(0.9999f);
        this->warp_ = w;
        this->rez_ = (this->rez_ - rezTarget) * this->rezKeep_ + rezTarget;
    }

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
        if (this->stepPending_) this->settleStep();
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
