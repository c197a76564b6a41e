// usp::lanes: two channels' values of one stage in lanes 0 and 1 of an SSE register, for the
// stereo passes of the lattices. Each lane then runs the single-channel operations in their
// order, so the results are the single-channel code's bits.
#pragma once

#include "dsp/WideInstructions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if USP_HAVE_WIDE
#include <immintrin.h>
#endif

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

#if USP_HAVE_WIDE
/** a[i..i+3] in lanes 0-3 and b[i..i+3] in lanes 4-7 of an AVX register: the four-entry steps of
 *  two lattices (or analysers) in one eight-lane step. */
USP_WIDE USP_ALWAYS_INLINE __m256 halves(const float* a, const float* b, int i)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + i)), _mm_loadu_ps(b + i), 1);
}

/** Lanes 0-3 to a[i..i+3], lanes 4-7 to b[i..i+3]. */
USP_WIDE USP_ALWAYS_INLINE void storeHalves(__m256 v, float* a, float* b, int i)
{
    _mm_storeu_ps(a + i, _mm256_castps256_ps128(v));
    _mm_storeu_ps(b + i, _mm256_extractf128_ps(v, 1));
}

/** a in lanes 0-3, b in lanes 4-7. */
USP_WIDE USP_ALWAYS_INLINE __m256 sides(float a, float b)
{
    return _mm256_setr_ps(a, a, a, a, b, b, b, b);
}
#endif

} // namespace usp::lanes
#endif
