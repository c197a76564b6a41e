// The per-sample operations run on the audio thread: none of them may reach the heap.
#include "engine/sideinfo/Coder.h"
#include "engine/sideinfo/Decoder.h"
#include "engine/sideinfo/FreqDetector.h"
#include "engine/sideinfo/LineBins.h"
#include "engine/sideinfo/LineOscillator.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

// Feeds a coder's samples straight into a decoder, and a sum of line oscillators into the power
// detector, counting heap allocations throughout; the decoded values themselves go unchecked.
TEST(AudioThread, PerSampleOperationsNeverAllocate)
{
    tessa::sideinfo::Coder<float, 2> coder;
    tessa::sideinfo::Decoder<float, 2, 40> decoder;
    kor::FreqDetector detector(tessa::lines::kDetectorFrameSize);
    tessa::lines::LineOscillator bank[40];
    long bin[40], binNeg[40];
    bool readable[40], readableNeg[40];
    tessa::lines::computeLineBins(110.0f, 44100.0, 1024, bin, readable);
    tessa::lines::computeLineBinsNeg(110.0f, 44100.0, 0.5f, 1024, binNeg, readableNeg);
    tessa::lines::tunePositive(bank, 110.0f, 44100.0);
    float k[40];
    for (int i = 0; i < 40; ++i)
        k[i] = 0.02f * static_cast<float>(i) - 0.4f;
    float decoded[41] = {};

    // Opened after all objects and tables are set up, so that allocations made while constructing
    // them stay out of the count.
    const testsupport::AllocationScope scope;
    // Growing, shrinking and growing again on the same objects exposes storage resized with the
    // order; 2048 samples complete two 1024-sample detector frames per order.
    for (long order : {2L, 40L, 7L, 40L}) {
        decoder.setOrder(order);
        for (long t = 0; t < 2048; ++t) {
            // Coefficients are replaced only once the coder's current frame is used up.
            if (coder.position >= coder.frameLength)
                coder.setCoefficients(k, static_cast<unsigned long>(order));
            decoder.pushSample(coder.nextSample());
            if (decoder.ready()) decoder.readCoefficients(decoded, order);
            float side = 0.0f;
            for (long j = 0; j < order; ++j)
                side += k[j] * bank[j].step();
            // Rotation 3 wraps at order 2: coefficient 0 lands in slot 3 % 2 = 1.
            if (detector.tick(side))
                tessa::lines::decodeLines(detector.power(), bin, binNeg, readable, readableNeg, order, 3,
                                          1024, decoded);
        }
    }
    EXPECT_EQ(scope.count(), 0);
}
