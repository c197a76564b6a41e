// Measures of signals and spectra that tests compare with each other.
#pragma once

#include <cmath>
#include <vector>

namespace testsupport {

/** Pearson correlation of two equally long series: 1 when one is a rising straight-line function
 *  of the other, 0 when they are unrelated. Two flat series answer 0. */
inline double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb + 1e-30);
}

} // namespace testsupport
