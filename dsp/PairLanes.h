// usp::lanes: two channels' values of one stage in lanes 0 and 1 of an SSE register, for the
// stereo passes of the lattices. Each lane then runs the single-channel operations in their
// order, so the results are the single-channel code's bits.
#pragma once

#include "dsp/WideInstructions.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace usp::lanes {

/** a in lane 0, b in lane 1, zeros above. */
USP_ALWAYS_INLINE __m128 pair(const float& a, const float& b)
{
    return _mm_unpacklo_ps(_mm_load_ss(&a), _mm_load_ss(&b));
}

/** Lane 0 to a, lane 1 to b. */
USP_ALWAYS_INLINE void store(__m128 v, float& a, float& b)
{
    _mm_store_ss(&a, v);
    _mm_store_ss(&b, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
}

} // namespace usp::lanes
#endif
