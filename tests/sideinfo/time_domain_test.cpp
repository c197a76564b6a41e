// The time-domain side channel as a wire format: coder frames through gains, polarity, delays
// and gaps into a decoder.
#include "engine/sideinfo/Coder.h"
#include "engine/sideinfo/Decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using Coder = tessa::sideinfo::Coder<float, 2>;
using Decoder = tessa::sideinfo::Decoder<float, 2, 40>;

namespace {

long frameLengthFor(long order)
{
    return 2 * order + 4;
}

/** Coefficients of frame number m (constant or moving, depending on the test). */
using FrameSource = std::function<void(long m, float* k)>;

/** A coder driven as the coder stage drives it: a new frame as soon as the last one is out. */
struct Sender {
    Sender(long order, FrameSource source) : order(order), source(std::move(source)) {}

    float next()
    {
        if (coder.position >= coder.frameLength) {
            source(frames++, k);
            coder.setCoefficients(k, static_cast<unsigned long>(order));
        }
        const float x = coder.nextSample();
        lastAt[coder.position - 1] = x;
        return x;
    }

    long order;
    FrameSource source;
    Coder coder;
    long frames = 0;
    float k[40] = {};
    /** Last sample sent at each frame position. */
    float lastAt[84] = {};
};

/** What the receiver should read for a sent value x through gain g: x * g normalised by the
 *  sync's |g|, i.e. x (or -x for an inverted channel) up to the rounding of the gain. */
float throughGain(float x, float g)
{
    return (x * g) / std::abs(1.0f * g);
}

FrameSource constant(std::vector<float> k)
{
    return [k](long, float* out) {
        for (std::size_t i = 0; i < k.size(); ++i)
            out[i] = k[i];
    };
}

std::vector<float> spread(long order, float scale, float phase)
{
    std::vector<float> k(static_cast<std::size_t>(order));
    for (long i = 0; i < order; ++i)
        k[static_cast<std::size_t>(i)] = scale * std::sin(phase + 1.3f * static_cast<float>(i));
    return k;
}

} // namespace

TEST(TimeDomainCoder, FrameLayoutAndExhaustionWithoutReallocation)
{
    Coder coder;
    EXPECT_TRUE(coder.frame.empty());
    EXPECT_EQ(coder.frameLength, 0);
    EXPECT_EQ(coder.nextSample(), 0.0f);

    const float* storage = nullptr;
    for (long order : {2L, 40L, 16L, 40L}) {
        std::vector<float> k = spread(order, 0.7f, 0.2f);
        coder.setCoefficients(k.data(), static_cast<unsigned long>(order));
        if (!storage) storage = coder.frame.data();
        EXPECT_EQ(coder.frame.data(), storage) << "frame storage moved at order " << order;

        const long length = frameLengthFor(order);
        ASSERT_EQ(coder.frameLength, length);
        std::vector<float> expected{1.0f, -1.0f, 1.0f, -1.0f};
        for (float v : k) {
            expected.push_back(v);
            expected.push_back(v);
        }
        for (long t = 0; t < length; ++t)
            EXPECT_EQ(coder.nextSample(), expected[static_cast<std::size_t>(t)])
                << "order " << order << " t " << t;
        for (int t = 0; t < 5; ++t)
            EXPECT_EQ(coder.nextSample(), 0.0f);
    }

    Coder copy(coder);
    EXPECT_GE(copy.frame.capacity(), static_cast<std::size_t>(Coder::kMaxFrameLength));
    EXPECT_EQ(copy.frame, coder.frame);
}

// Every constant gain, either polarity, every alignment of the stream against the receiver, and
// coefficient sets that put a value beyond 0.9 next to the sync run at either end of the frame:
// each frame is delivered exactly once, on the sample that completes it, with its values.
TEST(TimeDomainWire, RecoversCoefficientsThroughGainPolarityAndDelay)
{
    for (long order : {2L, 16L, 40L}) {
        const long length = frameLengthFor(order);
        std::vector<float> plain = spread(order, 0.6f, 0.4f);
        std::vector<float> lastLow = plain;
        lastLow.back() = -0.95f;
        std::vector<float> firstHigh = plain;
        firstHigh.front() = 0.95f;
        std::vector<float> bothEnds = lastLow;
        bothEnds.front() = 0.95f;
        std::vector<float> allLow(static_cast<std::size_t>(order), -0.95f);

        for (const auto& k : {plain, lastLow, firstHigh, bothEnds, allLow}) {
            for (float gain : {1.0f, 0.25f, 3.0f, -1.0f, -0.25f, -3.0f}) {
                for (long delay = 0; delay <= length + 3; ++delay) {
                    SCOPED_TRACE(::testing::Message()
                                 << "order " << order << " gain " << gain << " delay " << delay << " k0 "
                                 << k.front() << " kLast " << k.back());
                    Sender sender(order, constant(k));
                    Decoder decoder;
                    decoder.setOrder(order);
                    float got[40];
                    const long total = delay + 4 * length;
                    bool failed = false;
                    for (long t = 0; t < total && !failed; ++t) {
                        const float x = t < delay ? 0.0f : sender.next() * gain;
                        decoder.pushSample(x);
                        const bool completes = t >= delay + length - 1 && (t - delay + 1) % length == 0;
                        if (decoder.ready() != completes) {
                            ADD_FAILURE() << (completes ? "no frame" : "a frame") << " at t " << t;
                            failed = true;
                        }
                        if (!completes) continue;
                        for (long i = 0; i < order; ++i)
                            got[i] = 7.0f;
                        decoder.readCoefficients(got, order);
                        for (long i = 0; i < order && !failed; ++i) {
                            const float want = throughGain(k[static_cast<std::size_t>(i)], gain);
                            if (got[i] != want) {
                                ADD_FAILURE() << "t " << t << " coefficient " << i << " got " << got[i]
                                              << " want " << want;
                                failed = true;
                            }
                        }
                        EXPECT_EQ(decoder.syncLevel(), std::abs(gain));
                        if (decoder.received < length || decoder.received >= 2 * length) {
                            ADD_FAILURE() << "received " << decoder.received;
                            failed = true;
                        }
                    }
                }
            }
        }
    }
}

// Coefficients that move every frame, often beyond 0.9 at the ends, each frame sent at another
// level (as the coder sends the voice's level): every frame comes through with its own values and
// its own level, however far the level jumps from one frame to the next.
TEST(TimeDomainWire, LiveStreamAtChangingLevelsFollowsEveryFrame)
{
    for (long order : {2L, 16L, 40L}) {
        const long length = frameLengthFor(order);
        FrameSource moving = [order](long m, float* k) {
            for (long i = 0; i < order; ++i)
                k[i] = 0.97f * std::sin(0.7f * static_cast<float>(m) + 1.3f * static_cast<float>(i));
            if (m % 3 == 0) k[order - 1] = -0.95f;
            if (m % 4 == 1) k[0] = 0.93f;
        };
        auto levelOf = [](long m) { return std::pow(10.0f, -3.0f * std::fabs(std::sin(0.9f * m))); };
        for (float gain : {1.0f, -3.0f, 0.25f}) {
            for (long delay : {0L, 1L, 3L, length / 2 + 1, length - 1, length + 2}) {
                SCOPED_TRACE(::testing::Message()
                             << "order " << order << " gain " << gain << " delay " << delay);
                Sender sender(order, moving);
                Decoder decoder;
                decoder.setOrder(order);
                float got[40];
                long delivered = 0;
                bool failed = false;
                for (long t = 0; t < delay + 40 * length && !failed; ++t) {
                    float x = 0.0f;
                    if (t >= delay) {
                        x = sender.next();
                        x = (x * levelOf(sender.frames - 1)) * gain;
                    }
                    decoder.pushSample(x);
                    if (!decoder.ready()) continue;
                    ++delivered;
                    decoder.readCoefficients(got, order);
                    const float level = levelOf(sender.frames - 1);
                    EXPECT_FLOAT_EQ(decoder.syncLevel(), level * std::abs(gain)) << "t " << t;
                    for (long i = 0; i < order && !failed; ++i) {
                        const float want = sender.lastAt[4 + 2 * i] * (gain < 0 ? -1.0f : 1.0f);
                        if (std::fabs(got[i] - want) > 1e-6f) {
                            ADD_FAILURE()
                                << "t " << t << " coefficient " << i << " got " << got[i] << " want " << want;
                            failed = true;
                        }
                    }
                }
                EXPECT_EQ(delivered, 40) << "one delivery per frame";
            }
        }
    }
}

// Gaps of silence, either between frames (the coder not asked for a new frame) or cutting a frame:
// only whole frames are ever delivered, the cut one never, and the first whole frame after the gap
// brings the new values.
TEST(TimeDomainWire, SilenceGapsThenRecovery)
{
    for (long order : {2L, 16L, 40L}) {
        const long length = frameLengthFor(order);
        const std::vector<float> before = spread(order, 0.5f, 0.1f);
        std::vector<float> after = spread(order, 0.8f, 2.0f);
        after.back() = -0.95f;
        for (bool atBoundary : {true, false}) {
            for (long gap : {1L, 2L, 5L, length - 1, length, length + 1, 3 * length}) {
                SCOPED_TRACE(::testing::Message() << "order " << order << " gap " << gap
                                                  << (atBoundary ? " between frames" : " inside a frame"));
                Coder coder;
                Decoder decoder;
                decoder.setOrder(order);
                std::vector<float> stream;
                // Three frames of "before", then the gap, then frames of "after".
                for (int f = 0; f < 3; ++f) {
                    coder.setCoefficients(before.data(), static_cast<unsigned long>(order));
                    for (long t = 0; t < length; ++t)
                        stream.push_back(coder.nextSample());
                }
                const long cut = atBoundary ? static_cast<long>(stream.size())
                                            : static_cast<long>(stream.size()) - length / 2 - 1;
                stream.resize(static_cast<std::size_t>(cut));
                stream.insert(stream.end(), static_cast<std::size_t>(gap), 0.0f);
                const long gapEnd = static_cast<long>(stream.size());
                for (int f = 0; f < 4; ++f) {
                    coder.setCoefficients(after.data(), static_cast<unsigned long>(order));
                    for (long t = 0; t < length; ++t)
                        stream.push_back(coder.nextSample());
                }

                float got[40];
                long beforeFrames = 0, afterFrames = 0;
                bool failed = false;
                for (long t = 0; t < static_cast<long>(stream.size()) && !failed; ++t) {
                    decoder.pushSample(stream[static_cast<std::size_t>(t)]);
                    if (!decoder.ready()) continue;
                    decoder.readCoefficients(got, order);
                    const std::vector<float>& want = t < gapEnd ? before : after;
                    (t < gapEnd ? beforeFrames : afterFrames) += 1;
                    for (long i = 0; i < order && !failed; ++i) {
                        if (got[i] != want[static_cast<std::size_t>(i)]) {
                            ADD_FAILURE() << "t " << t << " coefficient " << i << " got " << got[i];
                            failed = true;
                        }
                    }
                }
                EXPECT_EQ(beforeFrames, atBoundary ? 3 : 2);
                EXPECT_EQ(afterFrames, 4);
            }
        }
    }
}

TEST(TimeDomainDecoder, SilenceAndSynclessInputNeverLock)
{
    Decoder decoder;
    decoder.setOrder(16);
    float got[40] = {};
    for (long t = 0; t < 1000; ++t) {
        decoder.pushSample(0.0f);
        EXPECT_FALSE(decoder.ready());
        EXPECT_LT(decoder.received, 2 * frameLengthFor(16));
    }
    // Full-scale input with no alternating run of four.
    for (long t = 0; t < 1000; ++t) {
        decoder.pushSample((t / 2) % 2 ? 0.9f : -0.9f);
        EXPECT_FALSE(decoder.ready());
    }
    // Alternating full scale everywhere: a run of four, but nothing below it.
    for (long t = 0; t < 1000; ++t) {
        decoder.pushSample(t % 2 ? 0.9f : -0.9f);
        EXPECT_FALSE(decoder.ready());
    }
    decoder.readCoefficients(got, 16);
    EXPECT_EQ(got[0], 0.0f);
}

TEST(TimeDomainDecoder, OrderChangeRestartsTheSearch)
{
    Sender sender(8, constant(spread(8, 0.5f, 0.3f)));
    Decoder decoder;
    decoder.setOrder(8);
    bool found = false;
    for (long t = 0; t < 100; ++t) {
        decoder.pushSample(sender.next());
        found = decoder.ready() || found;
    }
    ASSERT_TRUE(found);
    decoder.setOrder(12);
    EXPECT_EQ(decoder.order, 12);
    EXPECT_EQ(decoder.frameLength, 28);
    EXPECT_EQ(decoder.received, 0);
    EXPECT_FALSE(decoder.ready());
}
