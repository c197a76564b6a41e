// A process-wide source of tiny start values for adaptive coefficients.
#pragma once

#include <cstdint>

namespace asp {

/** [any thread] The next draw of a process-wide uniform generator, in [0, 32768).
 *  Lock-free and allocation-free, so it may run on the audio thread (glibc's rand() takes a
 *  lock). All users share one sequence; the values depend on who drew before. */
std::uint32_t drawShared() noexcept;

/** [any thread] Restarts the shared sequence, so that a run can be repeated draw for draw (two
 *  engines built and driven alike after the same seed start from the same values). */
void reseedShared(std::uint32_t seed) noexcept;

/** [any thread] One of 2048 evenly spaced values in [-5e-8, 5e-8): the start value of an
 *  adaptive reflection coefficient, small enough to leave a lattice transparent. */
inline double startNoise() noexcept
{
    const std::uint32_t r = drawShared();
    return (static_cast<double>(r % 2048u) / 2048.0 - 0.5) * 1e-7;
}

} // namespace asp
