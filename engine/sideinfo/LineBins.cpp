#include "engine/sideinfo/LineBins.h"

#include "engine/sideinfo/LineOscillator.h"

#include <cmath>

namespace tessa::lines {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Power of a line, or 0 when its bin cannot be read in this frame. */
float linePower(const float* power, long bin, bool readable, long frameSize)
{
    if (!readable || bin < 0 || bin > frameSize / 2) return 0.0f;
    return power[bin];
}

} // namespace

long lineBinOf(float step, long frameSize, bool* readable)
{
    if (!std::isfinite(step)) {
        // A silent line (see LineOscillator::tune) cannot be read either.
        *readable = false;
        return 0;
    }
    // The recursion sounds at |x| folded into 0..pi.
    double x = std::fmod(std::fabs(static_cast<double>(step)), kTwoPi);
    if (x > kTwoPi / 2) x = kTwoPi - x;
    const long bin = std::lround(x * static_cast<double>(frameSize) / kTwoPi);
    *readable = bin <= kHighestLineBin;
    return bin <= kHighestLineBin ? bin : kHighestLineBin;
}

void computeLineBins(float f0, double sampleRate, long frameSize, long* lineBin40, bool* lineReadable40)
{
    const float w0 = lineBaseStep(f0, sampleRate);
    for (long j = 0; j < kLineCount; ++j)
        lineBin40[j] = lineBinOf(positiveLineStep(j, w0), frameSize, &lineReadable40[j]);
}

void computeLineBinsNeg(float f0, double sampleRate, float dev, long frameSize, long* lineBinNeg40,
                        bool* lineReadableNeg40)
{
    const float w0 = lineBaseStep(f0, sampleRate);
    for (long j = 0; j < kLineCount; ++j)
        lineBinNeg40[j] = lineBinOf(negativeLineStep(j, w0, dev), frameSize, &lineReadableNeg40[j]);
}

void decodeLines(const float* power, const long* lineBin, const long* lineBinNeg, const bool* lineReadable,
                 const bool* lineReadableNeg, long order, long rotate, long frameSize,
                 float* decodedCoefficients)
{
    if (order > kLineCount) order = kLineCount;
    if (order <= 0) return;
    // The sender gives coefficient a the amplitude |a| / order; a bin-centred line of amplitude A
    // reads A^2 N / 2 in the detector. The scale and its product stay in double and are rounded
    // once: a scale rounded to float first is off by up to half an ulp of its own, which the
    // synthesis magnifies where |a| comes near 1.
    const double scale = static_cast<double>(order) / std::sqrt(static_cast<double>(frameSize) * 0.5);
    const long shift = ((rotate % order) + order) % order;
    for (long j = 0; j < order; ++j) {
        const float p = linePower(power, lineBin[j], lineReadable[j], frameSize);
        const float q = linePower(power, lineBinNeg[j], lineReadableNeg[j], frameSize);
        const float v = static_cast<float>(static_cast<double>(std::sqrt(p > q ? p : q)) * scale);
        decodedCoefficients[(shift + j) % order] = p > q ? v : -v;
    }
}

} // namespace tessa::lines
