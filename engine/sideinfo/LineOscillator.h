// The sinusoidal lines of the frequency-domain side channel.
//
// Every coefficient index j has two lines: the positive one at (j + 1) * f0 Hz sounds when the
// coefficient is >= 0, the negative one at (j + 1 - dev) * f0 Hz when it is < 0; the line's
// amplitude carries the magnitude. The base step is computed with a fixed mix of single and
// double precision so that sender and receiver tune identically on every build.
#pragma once

namespace tessa::lines {

/** Coefficient indexes that have lines. */
constexpr long kLineCount = 40;

/** A sine oscillator by the two-term recursion out = coeff * y1 - y2. */
struct LineOscillator {
    /** Last value produced. */
    float out = 0.0f;
    /** Previous value. */
    float y1 = -0.0f;
    /** The value before it. */
    float y2 = -0.0f;
    /** 2 cos(omega). */
    float coeff = 2.0f;

    /** [audio] One step; returns the new output. */
    float step()
    {
        out = coeff * y1 - y2;
        y2 = y1;
        y1 = out;
        return out;
    }

    /** [control] Tunes to omega radians per sample, in float; the next steps produce
     *  sin(0), sin(omega), sin(2 omega), ... A non-finite omega, or one so near 0 (or pi) that
     *  2 cos omega rounds to +-2, gives a silent line. */
    void tune(float omega);
};

/** Base step in radians per sample: 2 f0 in float, times pi as float, converted to double,
 *  divided by the sample rate, converted to float. */
float lineBaseStep(float f0, double sampleRate);
/** Step of the positive line of coefficient j: (j + 1) * w0 in float. */
float positiveLineStep(long j, float w0);
/** Step of the negative line of coefficient j: positiveLineStep - dev * w0, in float. */
float negativeLineStep(long j, float w0, float dev);

/** The step moved to the centre of the detector bin (of a frameSize-point frame) it sounds in:
 *  a bin-centred line reads its whole power in that one bin, whatever its phase, and nothing in
 *  the others. Non-finite steps stay as they are. */
float binCentredStep(float step, long frameSize);

/** Frame size of the line detector; the lines sit at the centres of its bins. */
constexpr long kLineFrameSize = 1024;

/** [control] Tunes bank40[0..39] to the positive lines of base frequency f0 Hz, each at the
 *  centre of its detector bin (restarts them). */
void tunePositive(LineOscillator* bank40, float f0, double sampleRate);
/** [control] Tunes bank40[0..39] to the negative lines, dev being the excursion factor (0..1),
 *  each at the centre of its detector bin. */
void tuneNegative(LineOscillator* bank40, float f0, double sampleRate, float dev);

} // namespace tessa::lines
