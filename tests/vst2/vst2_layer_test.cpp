// The layer's own behaviour, on an effect built inside the test: bounded copies, what the base
// asks the host, and editor ownership.
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/TextCaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// These tests check the layer directly, without loading a plug-in: text copies, the base's
// questions to the host, and the lifetime of editors. Plain supplies the smallest concrete effect,
// and scriptedHost stands in for the host, answering from globals and recording automation. Those
// globals are shared between tests, so a test sets the ones it relies on before the call it
// checks.
TEST(CopyText, CutsToCapacityAndAlwaysTerminates)
{
    struct Case {
        const char* src;
        std::size_t cap;
        const char* expected;
    };
    // The capacity includes the terminator: with 8, "abcdefgh" loses its last letter while
    // "abcdefg" just fits. A null source counts as empty text.
    const Case cases[] = {
        {"decode rotate", 24, "decode rotate"},
        {"abcdefgh", 8, "abcdefg"},
        {"abcdefg", 8, "abcdefg"},
        {"abc", 1, ""},
        {nullptr, 8, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        const std::size_t n = vst2::copyText(buffer, c.src, c.cap);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(n, std::strlen(c.expected));
        // The buffer is larger than the largest capacity, 24, so this guard byte exists in each
        // case.
        EXPECT_EQ(buffer[c.cap], '#') << "wrote past the capacity";
    }
    char untouched = '#';
    // With no capacity there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(vst2::copyText(&untouched, "x", 0), 0u);
    EXPECT_EQ(untouched, '#');
}

// An effect that leaves its buffer alone must not wipe the host's text, while one that writes an
// empty string must clear it; the result of deliver tells the two apart.
TEST(ScratchText, TellsNothingWrittenFromEmptyText)
{
    char host[8] = "keep";
    vst2::ScratchText nothing;
    EXPECT_FALSE(nothing.deliver(host, sizeof host));
    EXPECT_STREQ(host, "keep");

    vst2::ScratchText empty;
    vst2::copyText(empty.data(), "");
    EXPECT_TRUE(empty.deliver(host, sizeof host));
    EXPECT_STREQ(host, "");
}

// What the base asks the host, answered from a variable.
intptr_t hostAnswer = 0;
std::string hostWrites;
int automateCalls = 0;
float automateValue = 0.0f;

// Gives the same hostAnswer to every opcode. The strcpy is unbounded, so the layer has to offer a
// buffer with room for all of hostWrites and its terminator.
intptr_t scriptedHost(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float opt)
{
    if (opcode == vst2::kHostAutomate) {
        ++automateCalls;
        automateValue = opt;
    }
    if ((opcode == vst2::kHostGetVendorString || opcode == vst2::kHostGetProductString) && ptr != nullptr)
        std::strcpy(static_cast<char*>(ptr), hostWrites.c_str());
    return hostAnswer;
}

int editorsDeleted = 0;

class CountedEditor : public AEffEditor {
  public:
    using AEffEditor::AEffEditor;
    // Makes deletions by the base countable, which shows both that an editor is freed and when.
    ~CountedEditor() override { ++editorsDeleted; }
};

class Plain : public AudioEffectX {
  public:
    explicit Plain(audioMasterCallback host) : AudioEffectX(host, 1, 1) {}
    void processReplacing(float**, float**, int32_t) override {}
    void setParameter(int32_t, float v) override { value = v; }
    float value = 0.0f;
};

TEST(AudioEffectBase, UpdateSampleRateKeepsOnlyPositiveAnswers)
{
    struct Case {
        intptr_t answer;
        double expected;
    };
    const Case cases[] = {{0, 44100.0}, {-48000, 44100.0}, {96000, 96000.0}};
    for (const Case& c : cases) {
        // A fresh effect for each case, so a rate accepted earlier cannot hide a wrongly stored
        // one.
        Plain effect(&scriptedHost);
        hostAnswer = c.answer;
        EXPECT_EQ(effect.updateSampleRate(), c.expected) << c.answer;
        EXPECT_EQ(effect.getSampleRate(), static_cast<float>(c.expected));
    }
    Plain orphan(nullptr);
    EXPECT_EQ(orphan.updateSampleRate(), 44100.0);

    // The host's later rate is stored only when it is a rate.
    Plain effect(&scriptedHost);
    AEffect* record = effect.getAeffect();
    // NaN and infinity need their own cases: NaN slips past a test for rate <= 0, and infinity
    // passes one for rate > 0.
    for (float bad :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        record->dispatcher(record, vst2::kEffSetSampleRate, 0, 0, nullptr, bad);
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
    record->dispatcher(record, vst2::kEffSetSampleRate, 0, 0, nullptr, 22050.0f);
    EXPECT_EQ(effect.getSampleRate(), 22050.0f);
}

TEST(AudioEffectBase, SetEditorOwnsTheEditorAndDrivesTheFlag)
{
    editorsDeleted = 0;
    {
        // The inner block ends the effect's life before the last count is checked.
        Plain effect(nullptr);
        EXPECT_EQ(effect.getAeffect()->flags, vst2::kFlagCanReplacing);
        effect.setEditor(new CountedEditor(&effect));
        EXPECT_EQ(effect.getAeffect()->flags & vst2::kFlagHasEditor, vst2::kFlagHasEditor);
        effect.setEditor(new CountedEditor(&effect));
        EXPECT_EQ(editorsDeleted, 1) << "the replaced editor is deleted";
        effect.setEditor(nullptr);
        EXPECT_EQ(editorsDeleted, 2);
        EXPECT_EQ(effect.getAeffect()->flags & vst2::kFlagHasEditor, 0);
        effect.setEditor(new CountedEditor(&effect));
        effect.programsAreChunks(true);
        // 0x31 is the editor flag 0x01, the replacing flag 0x10 and the chunk flag 0x20; turning
        // chunks off must clear only the last, leaving 0x11.
        EXPECT_EQ(effect.getAeffect()->flags, 0x31);
        effect.programsAreChunks(false);
        EXPECT_EQ(effect.getAeffect()->flags, 0x11);
    }
    EXPECT_EQ(editorsDeleted, 3) << "the base destructor deletes the editor";
}

TEST(AudioEffectBase, AutomationAndHostTexts)
{
    Plain effect(&scriptedHost);
    automateCalls = 0;
    hostAnswer = 1;
    effect.setParameterAutomated(0, 0.75f);
    EXPECT_EQ(effect.value, 0.75f);
    EXPECT_EQ(automateCalls, 1);
    EXPECT_EQ(automateValue, 0.75f);

    // A host that writes more than the documented 64 bytes is cut to them.
    hostWrites = std::string(200, 'h');
    char text[80];
    std::memset(text, '#', sizeof text);
    EXPECT_TRUE(effect.getHostProductString(text));
    // 63 characters and a terminator fill the 64 bytes, so text[64] must still hold its mark.
    EXPECT_EQ(std::strlen(text), 63u);
    EXPECT_EQ(text[64], '#');
    hostAnswer = 0;
    // The scripted host still writes its text here, so the result must follow the host's answer of
    // 0 and not the buffer.
    EXPECT_FALSE(effect.getHostVendorString(text));

    // Without a host the parameter is still set, while questions to the host get false or 0.
    Plain orphan(nullptr);
    orphan.setParameterAutomated(0, 0.5f);
    EXPECT_EQ(orphan.value, 0.5f);
    EXPECT_FALSE(orphan.beginEdit(0));
    EXPECT_EQ(orphan.getMasterVersion(), 0);
}

} // namespace
