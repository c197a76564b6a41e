// Level followers and the runaway inhibitor of the decoder.
// The engine gives each its per-sample factors for the host's sample rate.
#pragma once

#include <cmath>

namespace tessa {

/** One-channel peak follower: jumps up to its input, decays towards it by `release`. */
struct Follower1ch {
    float envelope = 0.f;
    float release = 0.f;

    void tick(float d)
    {
        if (d > envelope)
            envelope = d;
        else
            envelope = (envelope - d) * release + d;
    }
};

/** One-channel power follower: a one-pole average of x^2; level() is sqrt(2 power), the
 *  amplitude of a sine of that power. */
struct PowerFollower {
    float power = 0.f;
    float keep = 0.f;

    void tick(float x)
    {
        const float q = x * x;
        power = (power - q) * keep + q;
    }
    float level() const { return std::sqrt(power + power); }
};

} // namespace tessa

namespace kor {

/** Two-channel peak follower whose output is the larger envelope. */
template <typename T> struct Follower2ch {
    T envelope0 = 0;
    T release0 = 0;
    T envelope1 = 0;
    T release1 = 0;
    T output = 0;

    void tick(T a, T b)
    {
        const T ma = std::fabs(a);
        if (ma > envelope0)
            envelope0 = ma;
        else
            envelope0 = (envelope0 - ma) * release0 + ma;
        const T mb = std::fabs(b);
        if (mb > envelope1)
            envelope1 = mb;
        else
            envelope1 = (envelope1 - mb) * release1 + mb;
        output = envelope0 > envelope1 ? envelope0 : envelope1;
    }
};

/** Rises towards |x| with `attack`, falls with `release`, never above 1. */
template <typename T> struct Inhibitor {
    T state = 0;
    T release = 0;
    T attack = 0;

    T tick(T x)
    {
        const T a = std::fabs(x);
        if (a > state)
            state = (state - a) * attack + a;
        else
            state = (state - a) * release + a;
        state = state < T(1) ? state : T(1); // std::fmin(state, 1), NaN included, without a call
        return T(1) - state;
    }
};

} // namespace kor
