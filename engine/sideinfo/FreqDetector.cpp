/*
 * Gathers samples one at a time and, on the call that fills a frame, transforms it into powers
 * that stay readable until the next frame completes.
 */
#include "engine/sideinfo/FreqDetector.h"

#include <new>
#include <stdexcept>
#include <type_traits>

namespace kor {

static_assert(std::is_same<kiss_fft_scalar, float>::value, "needs the single-precision KISS FFT");

void FreqDetector::PlanRelease::operator()(kiss_fftr_state* plan) const
{
    // The plan is allocated by KISS FFT itself, so it must go back through the library, not
    // delete.
    kiss_fftr_free(plan);
}

FreqDetector::FreqDetector(long frameSize) : frameSize_(frameSize)
{
    if (frameSize < 2 || frameSize % 2 != 0)
        throw std::invalid_argument("FreqDetector: frame size must be even and at least 2");
    plan_.reset(kiss_fftr_alloc(static_cast<int>(frameSize), 0, nullptr, nullptr));
    if (!plan_) throw std::bad_alloc();
    input_.reset(new float[frameSize]());
    // The real FFT writes bins 0..N/2 only; tick() squares all N entries, so the rest must start
    // at zero.
    spectrum_.reset(new kiss_fft_cpx[frameSize]());
    power_.reset(new float[frameSize]());
}

FreqDetector::~FreqDetector() = default;

bool FreqDetector::tick(float x)
{
    const long n = frameSize_;
    if (count_ < n) {
        input_[count_] = x;
        ++count_;
    }
    if (count_ == n) {
        kiss_fftr(plan_.get(), input_.get(), spectrum_.get());
        for (long i = 0; i < n; ++i)
            power_[i] = spectrum_[i].r * spectrum_[i].r + spectrum_[i].i * spectrum_[i].i;
        // With N = 1024, a bin-centred sine of amplitude 1 gives re^2 + im^2 = 512^2, hence 512
        // after the division.
        const float half = static_cast<float>(n) * 0.5f;
        for (long i = 0; i < n; ++i)
            power_[i] = power_[i] / half;
    }
    if (count_ >= n) {
        count_ = 0;
        return true;
    }
    return false;
}

} // namespace kor
