// Rotation of a coefficient set round the order ("decode rotate").
#pragma once

namespace tessa {

/** Rotation by r places entry j at (j + r) mod n, the mathematical modulo: a negative rotation
 *  (a host value below 0 or a program that stores one) turns the other way round the order.
 *  n > 0. */
inline long rotationShift(long rotate, long order)
{
    return ((rotate % order) + order) % order;
}

/** to[(j + shift) mod order] = from[j] for j in 0..order-1, with 0 <= shift < order: two plain
 *  copies, no division per coefficient (this runs on every sample). from and to do not overlap. */
template <typename T> inline void rotateCopy(const T* from, T* to, long order, long shift)
{
    const long head = order - shift;
    for (long j = 0; j < head; ++j)
        to[j + shift] = from[j];
    for (long j = head; j < order; ++j)
        to[j - head] = from[j];
}

} // namespace tessa
