// What reset() leaves behind, and what the stereo link analyses, each against a peer instance.
#include "rig.h"
#include "signals.h"

#include "dsp/StartNoise.h"

#include <gtest/gtest.h>

#include <cmath>

// After reset() a silent start is watched as in a fresh instance: the runaway watch (the follower
// of the level ratio's change, the last ratio, the inhibitor) sees what it sees in an instance
// that never ran. The used instance is reset while code+decode has raised the watch above 1,
// where a follower left as it was would still lie above the first silent sample's change (1: from
// the cleared ratio 0 to the silent ratio 1) and show. The silent start runs in "decode td", where
// silence in is silence out exactly (code+decode would add the restarted analysers' own start
// values, which differ from instance to instance).
TEST(EngineReset, SilentStartIsWatchedAsInAFreshInstance)
{
    Rig used;
    used.setPlain("code method", 2);
    const auto voice = testsig::vowels(44100);
    std::size_t pos = 0;
    for (; pos < voice.size() && used.engine().levelRatioWatch() <= 1.5f; pos += 16) {
        const std::vector<float> part(voice.begin() + static_cast<long>(pos),
                                      voice.begin() + static_cast<long>(std::min(voice.size(), pos + 16)));
        used.runStereo(part, part, 16);
    }
    ASSERT_GT(used.engine().levelRatioWatch(), 1.5f) << "the voice never raised the watch";
    ASSERT_NE(used.engine().lastLevelRatio(), 0.f);
    used.setPlain("code method", 4);
    used.unit->reset();

    Rig fresh;
    fresh.setPlain("code method", 4);
    const std::vector<float> silence(1, 0.f);
    for (int i = 0; i < 4410; ++i) {
        used.run({&silence, &silence, &silence, &silence}, 1);
        fresh.run({&silence, &silence, &silence, &silence}, 1);
        ASSERT_EQ(used.engine().levelRatioWatch(), fresh.engine().levelRatioWatch()) << "sample " << i;
        ASSERT_EQ(used.engine().lastLevelRatio(), fresh.engine().lastLevelRatio()) << "sample " << i;
        ASSERT_EQ(used.engine().inhibitorState(), fresh.engine().inhibitorState()) << "sample " << i;
    }
}

// Linked, the analyser runs on the mid signal, the mean of the two channels: with the same signal
// on both it analyses that signal itself, so its coefficients are those of an unlinked analyser
// given the signal, bit for bit. The analysis is not blind to level (its power estimates carry a
// small absolute offset against settling on zero), so a mid of L + R, twice the signal, adapts
// differently; a quiet signal makes the offset matter.
TEST(EngineStereoLink, LinkedAnalyserSeesTheMeanOfTheChannels)
{
    auto voice = testsig::vowels(22050);
    for (float& v : voice)
        v *= 1e-3f;
    // Both draw the same coefficient start values (the restarts are drawn in the first block).
    Rig linked, unlinked;
    const std::vector<float> silence(1, 0.f);
    for (Rig* r : {&linked, &unlinked}) {
        r->setPlain("code method", 1);
        r->setPlain("order", 16);
        r->setPlain("stereo link", r == &linked ? 1.f : 0.f);
        r->unit->reset();
        asp::reseedShared(11);
        r->runStereo(silence, silence, 1);
    }
    double worst = 0;
    for (std::size_t pos = 0; pos < voice.size(); pos += 256) {
        const std::vector<float> part(voice.begin() + static_cast<long>(pos),
                                      voice.begin() + static_cast<long>(std::min(voice.size(), pos + 256)));
        linked.runStereo(part, part, 256);
        unlinked.runStereo(part, part, 256);
        for (int i = 0; i < 16; ++i)
            worst =
                std::max(worst, std::fabs(static_cast<double>(linked.engine().analyserCoefficients(0)[i]) -
                                          unlinked.engine().analyserCoefficients(0)[i]));
    }
    EXPECT_EQ(worst, 0.0);
}
