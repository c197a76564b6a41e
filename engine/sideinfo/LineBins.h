// Where the frequency-domain decoder reads each line, and how it turns the powers read there back
// into coefficients.
//
// Bin rule: a line of step x radians per sample (folded into 0..pi, where it sounds) lies nearest
// to the centre of bin b = round(x * N / (2 pi)) of an N-point frame (centres at b * sr / N Hz),
// rounded half away from zero in double precision. The tables name bins 0..255 only: a line whose
// b exceeds 255 gets the entry 255 and is marked unreadable, and the decoder treats its power as
// 0 rather than reading whatever else sounds in bin 255.
#pragma once

namespace tessa::lines {

/** Frame length of the engine's detectors. */
constexpr long kDetectorFrameSize = 1024;
/** Highest bin a table entry may name. */
constexpr long kHighestLineBin = 255;

/** Table entry for a line of the given step in a frameSize-point frame (rule above); readable is
 *  set to whether the line lies at or below kHighestLineBin. */
long lineBinOf(float step, long frameSize, bool* readable);

/** [control] lineBin40[j] and lineReadable40[j] for the positive lines of base frequency f0 Hz,
 *  from the very steps the oscillators are tuned to. */
void computeLineBins(float f0, double sampleRate, long frameSize, long* lineBin40, bool* lineReadable40);
/** [control] The same for the negative lines with excursion factor dev. */
void computeLineBinsNeg(float f0, double sampleRate, float dev, long frameSize, long* lineBinNeg40,
                        bool* lineReadableNeg40);

/** [audio, never allocates] Coefficients from a detector frame's power spectrum, for j < order
 *  (at most 40): p and q are the powers of coefficient j's positive and negative line (0 where the
 *  line is unreadable), v = sqrt(max(p, q)) scaled back by the sender's law order / sqrt(N / 2) so
 *  that a bin-centred line decodes to the coefficient that was sent; the value is +v when p > q,
 *  -v otherwise (silence gives -0), stored at (rotate + j) mod order. */
void decodeLines(const float* power, const long* lineBin, const long* lineBinNeg, const bool* lineReadable,
                 const bool* lineReadableNeg, long order, long rotate, long frameSize,
                 float* decodedCoefficients);

} // namespace tessa::lines
