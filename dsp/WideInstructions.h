// usp::wideInstructions: the run-time choice between the baseline x86-64 code of the lattices
// and their AVX2 code.
//
// Both compute the same operations on the same values in the same order, without fused
// multiply-add (AVX2 does not bring FMA with it, and nothing contracts), so they give the same
// bits; the AVX2 code only encodes them more compactly (three-operand forms) and handles eight
// entries at a time where entries are independent. The choice is made once, when the first
// lattice is built (a constructor, never the first audio call), from the CPU and the environment
// variable TESSA_SIMD: "baseline" keeps the baseline code on any CPU (for comparisons).
#pragma once

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define USP_HAVE_WIDE 1
/** Compiles a function for AVX2 (no FMA). */
#define USP_WIDE __attribute__((target("avx2")))
#else
#define USP_HAVE_WIDE 0
#define USP_WIDE
#endif
/** Inlined even into a function compiled for another instruction set. */
#define USP_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace usp {

/** [any] True when this CPU runs AVX2 and TESSA_SIMD does not say "baseline". */
inline bool cpuHasWideInstructions()
{
#if USP_HAVE_WIDE
    const char* choice = std::getenv("TESSA_SIMD");
    if (choice != nullptr && std::strcmp(choice, "baseline") == 0) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

/** [any] cpuHasWideInstructions(), decided once per process. */
inline bool wideInstructions()
{
    static const bool wide = cpuHasWideInstructions();
    return wide;
}

} // namespace usp
