// A per-sample factor written for 44.1 kHz, at another rate: the same decay per second.
#pragma once

#include <cmath>

namespace asp {

/** factor44k^(44100 / rate), rounded once; exactly factor44k at 44.1 kHz. */
inline float perSampleAt(float factor44k, double rate)
{
    if (rate == 44100.0 || !(rate > 0.0)) return factor44k;
    return static_cast<float>(std::pow(static_cast<double>(factor44k), 44100.0 / rate));
}

} // namespace asp
