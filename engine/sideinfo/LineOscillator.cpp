#include "engine/sideinfo/LineOscillator.h"

#include <cmath>

namespace tessa::lines {

void LineOscillator::tune(float omega)
{
    if (!std::isfinite(omega)) {
        // A step that overflowed (a frequency or deviation far outside its range) names no
        // frequency: the line stays silent instead of filling the side channel with NaN.
        coeff = 2.0f;
        y1 = 0.0f;
        y2 = 0.0f;
        out = 0.0f;
        return;
    }
    coeff = 2.0f * std::cos(omega);
    if (omega != 0.0f && (coeff >= 2.0f || coeff <= -2.0f)) {
        // Below 2^-12 = 2.44e-4 rad per sample of 0 (1.7 Hz at 44.1 kHz; also as near pi, far above
        // any line) 2 cos omega = 2 - omega^2 lies within half a float step (2^-24) of 2 and rounds
        // to exactly +-2 in single precision, and the recursion is no longer a sine but a
        // ramp that grows by omega every sample. Such a line lies in the detector's lowest bin,
        // where no coefficient can be read anyway: it stays silent, as a line at 0 Hz does.
        y1 = 0.0f;
        y2 = 0.0f;
        out = 0.0f;
        return;
    }
    y1 = std::sin(-omega);
    y2 = std::sin(-2.0f * omega);
    out = 0.0f;
}

float lineBaseStep(float f0, double sampleRate)
{
    const float twoF0Pi = (2.0f * f0) * 3.1415927f;
    return static_cast<float>(static_cast<double>(twoF0Pi) / sampleRate);
}

float positiveLineStep(long j, float w0)
{
    return static_cast<float>(j + 1) * w0;
}

float negativeLineStep(long j, float w0, float dev)
{
    return positiveLineStep(j, w0) - dev * w0;
}

float binCentredStep(float step, long frameSize)
{
    if (!std::isfinite(step) || frameSize <= 0) return step;
    // The recursion sounds at |step| folded into 0..pi; the line moves to the centre of the
    // detector bin it lies in.
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    double x = std::fmod(std::fabs(static_cast<double>(step)), kTwoPi);
    if (x > kTwoPi / 2) x = kTwoPi - x;
    const double n = static_cast<double>(frameSize);
    return static_cast<float>(static_cast<double>(std::lround(x * n / kTwoPi)) * kTwoPi / n);
}

void tunePositive(LineOscillator* bank40, float f0, double sampleRate)
{
    const float w0 = lineBaseStep(f0, sampleRate);
    for (long j = 0; j < kLineCount; ++j)
        bank40[j].tune(binCentredStep(positiveLineStep(j, w0), kLineFrameSize));
}

void tuneNegative(LineOscillator* bank40, float f0, double sampleRate, float dev)
{
    const float w0 = lineBaseStep(f0, sampleRate);
    for (long j = 0; j < kLineCount; ++j)
        bank40[j].tune(binCentredStep(negativeLineStep(j, w0, dev), kLineFrameSize));
}

} // namespace tessa::lines
