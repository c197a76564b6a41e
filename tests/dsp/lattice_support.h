// Test support for the lattice filters:
//  - probes that expose the protected state of the classes under test;
//  - reference versions of every per-sample step, written as plainly as the algorithms read (one
//    loop per step, in the written order), used as oracles for bit-exact comparisons with the
//    optimised code;
//  - a deterministic signal source and bitwise comparison helpers.
#pragma once

#include "dsp/AdaptiveLattice.h"
#include "dsp/CUnitWFIRLattice.h"
#include "dsp/CUnitWIIRLattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lattice_test {

using Analyser = AdaptiveLattice<float, 41>;
using Fir = usp::CUnitWFIRLattice<float, 41>;
using Iir = usp::CUnitWIIRLattice<float, 41>;

inline std::uint32_t bitsOf(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline float fromBits(std::uint32_t u)
{
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

/** Equal bit for bit; any two NaNs count as equal (their payloads are the compiler's business). */
inline bool sameBits(float a, float b)
{
    return (a != a && b != b) || bitsOf(a) == bitsOf(b);
}

#define EXPECT_SAME_BITS(a, b) EXPECT_PRED2(::lattice_test::sameBits, a, b)

/** Deterministic uniform and roughly normal values, the same on every platform. */
class Signal {
  public:
    explicit Signal(std::uint32_t seed) : state_(seed ? seed : 1u) {}

    /** Uniform in [-1, 1). */
    float uniform()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(static_cast<double>(state_ >> 8) / 8388608.0 - 1.0);
    }

    /** Zero mean, unit variance (sum of 12 uniforms in [-0.5, 0.5)). */
    double normal()
    {
        double sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += 0.5 * uniform();
        return sum;
    }

  private:
    std::uint32_t state_;
};

/** The analyser with its state in view. */
struct AnalyserProbe : Analyser {
    using Analyser::B_;
    using Analyser::currentWarp_;
    using Analyser::denormalOffset_;
    using Analyser::F_;
    using Analyser::K_;
    using Analyser::maxWarpStep_;
    using Analyser::mu_;
    using Analyser::order_;
    using Analyser::P_;
    using Analyser::state_;

    /** Every bit of state that a later sample can depend on (B holds the allpasses' inputs),
     *  plus the scratch F. */
    std::vector<std::uint32_t> stateBits() const
    {
        std::vector<std::uint32_t> v;
        for (int i = 0; i < kEntries; ++i) {
            v.push_back(bitsOf(state_[i]));
            v.push_back(bitsOf(K_[i]));
            v.push_back(bitsOf(F_[i]));
            v.push_back(bitsOf(B_[i]));
            v.push_back(bitsOf(P_[i]));
        }
        v.push_back(bitsOf(denormalOffset_));
        v.push_back(bitsOf(mu_));
        v.push_back(bitsOf(currentWarp_));
        v.push_back(bitsOf(maxWarpStep_));
        v.push_back(static_cast<std::uint32_t>(order_));
        v.push_back(bitsOf(lastOut()));
        v.push_back(bitsOf(sampleRate()));
        return v;
    }
};

/** The analyser's sample and warp steps exactly as the algorithm reads, on a copy of a probe's
 *  state: stage by stage, each advancing its allpass, then its power, errors and coefficient;
 *  the last section after the loop. */
struct ReferenceAnalyser {
    struct Section {
        float state, previousInput, coefficient;
    };
    float dn, mu, currentWarp, maxWarpStep, lastOut;
    Section sec[43];
    float K[43], F[43], B[43], P[43];
    int order;

    static ReferenceAnalyser of(const AnalyserProbe& a)
    {
        ReferenceAnalyser r{};
        r.dn = a.denormalOffset_;
        r.mu = a.mu_;
        r.currentWarp = a.currentWarp_;
        r.maxWarpStep = a.maxWarpStep_;
        r.lastOut = a.lastOut();
        r.order = a.order_;
        // Every allpass runs on the analyser's warp; each one's last input is the backward error
        // that last entered its stage.
        for (int i = 0; i < 43; ++i) {
            r.sec[i] = Section{a.state_[i], a.B_[i], a.currentWarp_};
            r.K[i] = a.K_[i];
            r.F[i] = a.F_[i];
            r.B[i] = a.B_[i];
            r.P[i] = a.P_[i];
        }
        return r;
    }

    float tick(float x)
    {
        const int M = order;
        F[0] = x;
        B[0] = x;
        float e = static_cast<float>(static_cast<double>(dn) * 0.01);
        for (int i = 0; i < M; ++i) {
            // The stage's allpass first, with the backward error that enters it.
            Section& q = sec[i];
            const float a = q.coefficient * (q.state - B[i]) + q.previousInput;
            q.previousInput = B[i];
            q.state = a;
            const float f = F[i];
            if (i == 0) {
                P[0] = P[0] * 0.99f + (f * f + a * a) * (1.0f - 0.99f) + dn;
            } else {
                P[i] = P[i] * 0.99f + ((f + e) * f + (a + e) * a) * (1.0f - 0.99f) - e;
                e = -e;
            }
            const float k = K[i];
            F[i + 1] = f + k * a;
            B[i + 1] = a + k * f;
            const float kn = k - ((mu + mu) / (P[i] + 1e-4f * P[0])) * (a * F[i + 1] + B[i + 1] * f);
            if (std::fabs(kn) <= 0.999f) K[i] = kn;
        }
        Section& last = sec[M];
        last.state = last.coefficient * (last.state - B[M]) + last.previousInput;
        last.previousInput = B[M];
        dn = -dn;
        lastOut = F[M];
        return F[M];
    }

    void tickWarp(float target)
    {
        const float w0 = currentWarp;
        float w = (w0 - target) * 0.9995f + target;
        const float d = w - w0;
        if (std::fabs(d) > maxWarpStep)
            w = d > 0 ? w0 + maxWarpStep : w0 - maxWarpStep;
        else if (static_cast<double>(std::fabs(d)) < 1e-7)
            w = target;
        if (w < -0.99f) w = -0.99f;
        if (w > 0.99f) w = 0.99f;
        currentWarp = w;
        for (int j = 0; j <= order; ++j)
            sec[j].coefficient = w;
    }
};

/** Compares a probe with a reference, every field. */
inline ::testing::AssertionResult sameAnalyserState(const AnalyserProbe& a, const ReferenceAnalyser& r)
{
    auto fail = [](const char* what, int i, float x, float y) {
        return ::testing::AssertionFailure() << what << "[" << i << "]: " << x << " vs " << y << " (bits "
                                             << std::hex << bitsOf(x) << " vs " << bitsOf(y) << ")";
    };
    for (int i = 0; i < 43; ++i) {
        if (!sameBits(a.state_[i], r.sec[i].state)) return fail("state", i, a.state_[i], r.sec[i].state);
        if (!sameBits(a.B_[i], r.sec[i].previousInput))
            return fail("allpass input", i, a.B_[i], r.sec[i].previousInput);
        if (i <= r.order && !sameBits(a.currentWarp_, r.sec[i].coefficient))
            return fail("allpass coefficient", i, a.currentWarp_, r.sec[i].coefficient);
        if (!sameBits(a.K_[i], r.K[i])) return fail("K", i, a.K_[i], r.K[i]);
        if (!sameBits(a.F_[i], r.F[i])) return fail("F", i, a.F_[i], r.F[i]);
        if (!sameBits(a.B_[i], r.B[i])) return fail("B", i, a.B_[i], r.B[i]);
        if (!sameBits(a.P_[i], r.P[i])) return fail("P", i, a.P_[i], r.P[i]);
    }
    if (!sameBits(a.denormalOffset_, r.dn) || !sameBits(a.currentWarp_, r.currentWarp) ||
        !sameBits(a.lastOut(), r.lastOut) || a.order_ != r.order)
        return ::testing::AssertionFailure() << "scalar state differs";
    return ::testing::AssertionSuccess();
}

/** A warped lattice with its state in view. */
template <typename L> struct LatticeProbe : L {
    using L::A_;
    using L::B_;
    using L::current_;
    using L::denormalOffset_;
    using L::g_;
    using L::G_;
    using L::interpolationFactor_;
    using L::order_;
    using L::phase_;
    using L::rez_;
    using L::sign_;
    using L::size_;
    using L::target_;
    using L::warp_;

    /** Every field, the four arrays over their whole fixed storage (deferred work done first). */
    std::vector<std::uint32_t> stateBits() const
    {
        const_cast<LatticeProbe*>(this)->settle();
        std::vector<std::uint32_t> v;
        for (int i = 0; i < L::kCapacity; ++i) {
            v.push_back(bitsOf(target_[i]));
            v.push_back(bitsOf(current_[i]));
            v.push_back(bitsOf(A_[i]));
            v.push_back(bitsOf(B_[i]));
        }
        for (float f : {denormalOffset_, this->lastOut(), this->sampleRate(), warp_, interpolationFactor_, g_,
                        G_, rez_, sign_})
            v.push_back(bitsOf(f));
        v.push_back(static_cast<std::uint32_t>(order_));
        v.push_back(static_cast<std::uint32_t>(size_));
        v.push_back(phase_ ? 1u : 0u);
        return v;
    }
};

using FirProbe = LatticeProbe<Fir>;
using IirProbe = LatticeProbe<Iir>;

/** The lattices' per-sample steps exactly as the algorithms read, on a copy of a probe's state. */
struct ReferenceLattice {
    float target[44], current[44], A[44], B[44];
    float dn, lastOut, warp, s, g, G, rez;
    int order;
    bool phase;

    template <typename L> static ReferenceLattice of(const LatticeProbe<L>& p)
    {
        const_cast<LatticeProbe<L>&>(p).settle();
        ReferenceLattice r{};
        for (int i = 0; i < 44; ++i) {
            r.target[i] = p.target_[i];
            r.current[i] = p.current_[i];
            r.A[i] = p.A_[i];
            r.B[i] = p.B_[i];
        }
        r.dn = p.denormalOffset_;
        r.lastOut = p.lastOut();
        r.warp = p.warp_;
        r.s = p.interpolationFactor_;
        r.g = p.g_;
        r.G = p.G_;
        r.rez = p.rez_;
        r.order = p.order_;
        r.phase = p.phase_;
        return r;
    }

    float firTick(float x)
    {
        const float lambda = warp;
        float f = x, b = x;
        for (int i = 0; i < order; ++i) {
            A[i] = (A[i] - b) * lambda + B[i];
            B[i] = b;
            const float a = A[i], k = current[i];
            const float fn = f + a * k;
            const float bn = k * f + a;
            f = fn;
            b = bn;
        }
        lastOut = f;
        return f;
    }

    void firSmooth(float warpTarget, float rezTarget)
    {
        warp = (warp - warpTarget) * 0.95f + warpTarget;
        if (warp < -0.9999f) warp = -0.9999f;
        if (warp > 0.9999f) warp = 0.9999f;
        rez = (rez - rezTarget) * 0.95f + rezTarget;
        for (int i = 0; i < order; ++i) {
            const float t = rez * target[i];
            current[i] = (current[i] - t) * s + t;
        }
    }

    void iirSmooth(float warpTarget, float rezTarget)
    {
        warp = (warp - warpTarget) * 0.995f + warpTarget;
        if (std::fabs(warp) < 1e-10) warp = 0;
        if (std::fabs(rez - rezTarget) < 1e-5f) rez = rezTarget;
        rez = (rez - rezTarget) * 0.95f + rezTarget;
        g = 1 - warp * warp;
        float a = 1, c = -warp, sum = 0;
        for (int i = 0; i < order; ++i) {
            current[i] = ((1 - s) * target[i]) * rez + s * current[i] + dn;
            const float k = current[i];
            const float t1 = k * a;
            const float t2 = k * c;
            a = a - t2;
            sum = sum + t2;
            c = (c - t1) * (-warp);
        }
        G = 1 / (1 - sum);
    }

    float iirTick(float x, float lambda)
    {
        const int M = order;
        float* S = phase ? A : B;
        float* T = phase ? B : A;
        const float* K = current;
        float u = g * S[0];
        float acc = K[0] * u;
        float n = -acc;
        float p = 0;
        for (int i = 1; i < M; ++i) {
            const float prev = n;
            const float v = g * S[i] - lambda * (u - p * K[i - 1]);
            const float d = K[i] * v;
            n = n - d;
            acc = acc + d;
            u = v;
            p = prev;
        }
        const float y = (acc + x) * G;
        T[0] = S[0] * lambda + y;
        float q = y;
        for (int i = 1; i < M; ++i) {
            const float w = S[i - 1] - lambda * T[i - 1];
            T[i] = (lambda * S[i] + w) - K[i - 1] * q + dn;
            q = q - w * K[i - 1];
        }
        phase = !phase;
        dn = -dn;
        const float result = std::fabs(y) < 1e-10 ? 0.0f : y;
        lastOut = result;
        return result;
    }
};

template <typename L>
::testing::AssertionResult sameLatticeState(const LatticeProbe<L>& p, const ReferenceLattice& r)
{
    const_cast<LatticeProbe<L>&>(p).settle();
    const int n = p.size_;
    for (int i = 0; i < n; ++i) {
        if (!sameBits(p.target_[i], r.target[i]) || !sameBits(p.current_[i], r.current[i]) ||
            !sameBits(p.A_[i], r.A[i]) || !sameBits(p.B_[i], r.B[i]))
            return ::testing::AssertionFailure()
                   << "arrays differ at " << i << ": current " << p.current_[i] << " vs " << r.current[i]
                   << ", A " << p.A_[i] << " vs " << r.A[i] << ", B " << p.B_[i] << " vs " << r.B[i];
    }
    const float mine[] = {p.denormalOffset_, p.lastOut(), p.warp_, p.g_, p.G_, p.rez_};
    const float theirs[] = {r.dn, r.lastOut, r.warp, r.g, r.G, r.rez};
    for (int i = 0; i < 6; ++i)
        if (!sameBits(mine[i], theirs[i]))
            return ::testing::AssertionFailure()
                   << "scalar field " << i << " differs: " << mine[i] << " vs " << theirs[i];
    if (p.phase_ != r.phase || p.order_ != r.order)
        return ::testing::AssertionFailure() << "phase or order differs";
    return ::testing::AssertionSuccess();
}

/** Random reflection coefficients of magnitude at most `magnitude`, none below 0.01. */
inline std::vector<float> randomCoefficients(Signal& rng, int n, float magnitude)
{
    std::vector<float> k(n);
    for (auto& v : k) {
        v = magnitude * rng.uniform();
        if (std::fabs(v) < 0.01f) v = v < 0 ? -0.01f : 0.01f;
    }
    return k;
}

} // namespace lattice_test
