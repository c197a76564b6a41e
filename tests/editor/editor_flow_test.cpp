// Parameter values between the editor, the effect and the host, and the enable rules of the
// coding method.
#include "platform/gui/Toolkit.h"
#include "tests/editor/editor_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessa::test {
namespace {

class EditorFlowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The host log is a global shared by every test in the process; emptying it keeps an
        // earlier test's calls out of this one's exact comparisons.
        takeHostCalls();
        effect = new FakeEffect;
        editor = static_cast<TessaloquinEditor*>(createEditor(effect, &engine));
        open();
    }
    void TearDown() override { delete effect; }

    // Opening writes a line per group to stderr, which is captured and dropped here. The function
    // returns void because ASSERT_TRUE needs that, and a failure during SetUp() keeps the test
    // body from running.
    void open()
    {
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(editor->open(nullptr));
        ::testing::internal::GetCapturedStderr();
    }
    CFrame* frame() { return editor->getFrame(); }
    // Works only while the window is open, because closing empties the list of knobs.
    const LabelKnobDisplay& group(int tag) { return *editor->getKnobs()[tag]; }
    // Middle of the control in frame coordinates, ready for a mouse event; tag 2 at (18, 85, 82,
    // 149) gives (50, 117).
    CPoint centreOf(int tag)
    {
        const CRect& r = editor->getControl(tag)->getViewSize();
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Sends one press, one move and one release, so a knob reports a single change. Y grows
    // downwards, hence the subtraction: a positive distance raises the value, a negative one
    // lowers it.
    void drag(int tag, CCoord upwards)
    {
        const CPoint p = centreOf(tag);
        frame()->onMouseDown(p, kLButton);
        frame()->onMouseMoved(CPoint(p.x, p.y - upwards), kLButton);
        frame()->onMouseUp(CPoint(p.x, p.y - upwards), kLButton);
    }
    // Reads the state from the control's opacity and, on the way, checks that label, value text
    // and mouse handling agree with it. The checks are non-fatal, so a result still comes back
    // when one of them fails.
    bool disabled(int tag)
    {
        const LabelKnobDisplay& g = group(tag);
        const float a = g.control->getAlphaValue();
        EXPECT_EQ(g.label->getAlphaValue(), a) << tag;
        EXPECT_EQ(g.valueDisplay->getAlphaValue(), a) << tag;
        EXPECT_TRUE(a == 1.f || a == 0.2f) << tag;
        EXPECT_EQ(g.control->getMouseEnabled(), a == 1.f) << tag;
        return a == 0.2f;
    }
    /** Brightest red in the group's name. */
    int labelBrightness(const CImage& img, int tag)
    {
        const CRect& r = group(tag).label->getViewSize();
        int best = 0;
        for (int y = static_cast<int>(r.top); y < r.bottom; ++y)
            for (int x = static_cast<int>(r.left); x < r.right; ++x)
                best = std::max(best, img.red(x, y));
        return best;
    }

    // The editor keeps using this engine, so it must outlive the effect; TearDown() deletes the
    // effect before the members go.
    FakeEngine engine;
    FakeEffect* effect = nullptr;
    TessaloquinEditor* editor = nullptr;
};

TEST_F(EditorFlowTest, DraggingAKnobAutomatesItsParameterThroughTheEffect)
{
    // Writing the array directly bypasses setParameter(), so the editor has to be told separately.
    effect->values[3] = 0.5f;
    editor->setParameter(3, 0.5f);
    drag(3, 20); // a tenth of the 200-pixel range
    EXPECT_FLOAT_EQ(effect->values[3], 0.6f);
    EXPECT_FLOAT_EQ(editor->getControl(3)->getValue(), 0.6f);
    EXPECT_EQ(group(3).valueDisplay->getText(), effect->display(3));
    // The automate value is compared with what the effect stored, not with 0.6, since the operator
    // compares floats exactly.
    const std::vector<HostCall> expected = {{vst2::kHostBeginEdit, 3, 0.f},
                                            {vst2::kHostAutomate, 3, effect->values[3]},
                                            {vst2::kHostEndEdit, 3, 0.f}};
    EXPECT_EQ(takeHostCalls(), expected);
}

TEST_F(EditorFlowTest, TheOutKnobReachesTheHostUnderIndexThirteen)
{
    // 30 pixels down is 0.15 of the range, which takes 0.5 to 0.35.
    drag(13, -30);
    EXPECT_FLOAT_EQ(effect->values[13], 0.35f);
    const auto calls = takeHostCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (HostCall{vst2::kHostAutomate, 13, effect->values[13]}));
}

TEST_F(EditorFlowTest, ClickingTheStereoLinkSwitchTogglesIt)
{
    // The switch starts fully on, because the default 0.5 is neither of its two positions.
    effect->values[1] = 1.f;
    editor->setParameter(1, 1.f);
    frame()->onMouseDown(centreOf(1), kLButton);
    frame()->onMouseUp(centreOf(1), kLButton);
    EXPECT_EQ(effect->values[1], 0.f);
    const std::vector<HostCall> expected = {
        {vst2::kHostBeginEdit, 1, 0.f}, {vst2::kHostAutomate, 1, 0.f}, {vst2::kHostEndEdit, 1, 0.f}};
    EXPECT_EQ(takeHostCalls(), expected);
}

TEST_F(EditorFlowTest, TheCodingMethodEnablesTheGroupsItUses)
{
    struct Case {
        const char* text;
        bool coder, lineFrequency, decoder; // enabled?
    };
    // An unknown text enables the same sets as code+decode: coder and decoder, but not the line
    // frequency.
    const Case cases[] = {
        {"code fd", true, true, false},     {"code td", true, false, false},
        {"code+decode", true, false, true}, {"decode fd", false, true, true},
        {"decode td", false, false, true},  {"no such method", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The override changes the display text only. Parameter 5 gets 0.3 in every case, which by
        // number alone would be method 1, code td (0.3 * 4 + 0.5 = 1.7), so the cases pass only if
        // the text decides.
        effect->methodOverride = c.text;
        effect->setParameter(5, 0.3f);
        EXPECT_EQ(group(5).valueDisplay->getText(), c.text);
        for (int tag = 0; tag < 14; ++tag) {
            bool enabled = true;
            // Tags 0, 1, 5, 12 and 13 belong to no set and stay enabled for every method.
            if (tag >= 2 && tag <= 4) enabled = c.coder;
            if (tag >= 6 && tag <= 8) enabled = c.lineFrequency;
            if (tag >= 9 && tag <= 11) enabled = c.decoder;
            EXPECT_EQ(disabled(tag), !enabled) << tag;
            // A disabled group ignores the mouse; an enabled one starts an edit.
            takeHostCalls();
            frame()->onMouseDown(centreOf(tag), kLButton);
            frame()->onMouseUp(centreOf(tag), kLButton);
            const auto calls = takeHostCalls();
            if (enabled) {
                ASSERT_FALSE(calls.empty()) << tag;
                // Only the first call is compared, since what follows depends on the control: a
                // click on the switch also automates its parameter.
                EXPECT_EQ(calls.front(), (HostCall{vst2::kHostBeginEdit, tag, 0.f})) << tag;
            } else {
                EXPECT_TRUE(calls.empty()) << tag;
            }
        }
        // Drawn at one fifth opacity: the white name text turns dark grey.
        const CImage img = frame()->renderToImage();
        // White at 0.2 adds 51 to four fifths of the red behind it, so a limit of 110 allows a
        // panel red of up to about 73. Tag 9 stands for the decoder set, tag 6 for the line
        // frequency, and tag 0 is the control that never dims.
        EXPECT_EQ(labelBrightness(img, 9) < 110, !c.decoder);
        EXPECT_EQ(labelBrightness(img, 6) < 110, !c.lineFrequency);
        EXPECT_GT(labelBrightness(img, 0), 200);
    }
}

TEST_F(EditorFlowTest, ADisabledGroupStillFollowsItsParameter)
{
    effect->setParameter(5, methodValue(1)); // code td: decoder set disabled
    ASSERT_TRUE(disabled(9));
    effect->setParameter(9, 0.8f);
    EXPECT_EQ(editor->getControl(9)->getValue(), 0.8f);
    EXPECT_EQ(group(9).valueDisplay->getText(), effect->display(9));
    // disabled() accepts 0.2 only, so an opacity multiplied a second time, to 0.04, would be
    // reported.
    effect->setParameter(5, methodValue(1));
    EXPECT_TRUE(disabled(9)); // disabling twice keeps it disabled
    effect->setParameter(5, methodValue(2));
    EXPECT_FALSE(disabled(9));
}

TEST_F(EditorFlowTest, TurningTheMethodKnobSwitchesTheSets)
{
    ASSERT_EQ(editor->getControl(5)->getValue(), 0.5f); // code+decode
    // 100 pixels are half the range, from 0.5 to 1. The knob's new value goes to the effect, whose
    // display text then picks the sets.
    drag(5, 100);                                       // to 1: decode td
    EXPECT_EQ(group(5).valueDisplay->getText(), "decode td");
    EXPECT_TRUE(disabled(2));
    EXPECT_TRUE(disabled(6));
    EXPECT_FALSE(disabled(9));
    drag(5, -200); // to 0: code fd
    EXPECT_EQ(group(5).valueDisplay->getText(), "code fd");
    EXPECT_FALSE(disabled(2));
    EXPECT_FALSE(disabled(6));
    EXPECT_TRUE(disabled(9));
}

TEST_F(EditorFlowTest, OutOfRangeIndexesAndAClosedEditorChangeNothing)
{
    const CImage before = frame()->renderToImage();
    // 14 is the first index past the end; 0.9 differs from the 0.5 in the views, so a write to a
    // wrong control would show.
    for (int index : {14, 15, 100, -1, -100})
        editor->setParameter(index, 0.9f);
    EXPECT_EQ(frame()->renderToImage().pixels, before.pixels);
    for (int tag = 0; tag < 14; ++tag)
        EXPECT_EQ(editor->getControl(tag)->getValue(), effect->values[tag]);

    editor->close();
    effect->setParameter(0, 0.9f); // reaches the closed editor, which ignores it
    EXPECT_EQ(editor->getControl(0), nullptr);
    // The effect kept the 0.9 while the window was closed, and opening reads the values from it
    // again.
    open();
    EXPECT_EQ(editor->getControl(0)->getValue(), 0.9f);
}

TEST_F(EditorFlowTest, TheValueTextIsTheEffectsDisplayAtThatMoment)
{
    // The text must come out as p0=0.123 while the knob stands at 0.7.
    effect->values[0] = 0.123f;
    editor->setParameter(0, 0.7f); // the effect says something else than the value passed
    EXPECT_EQ(editor->getControl(0)->getValue(), 0.7f);
    EXPECT_EQ(group(0).valueDisplay->getText(), effect->display(0));
    EXPECT_TRUE(group(0).valueDisplay->isDirty());
}

TEST_F(EditorFlowTest, TheAboutStripShowsThePictureAndChangesNoParameter)
{
    CBitmap* about = new CBitmap(CResourceDescription("tessaloquin_about.png"));
    // A frame without views, as large as the area the picture covers, gives the pixels to compare
    // with.
    CFrame* reference = new CFrame(CRect(0, 0, 644, 440), nullptr, nullptr);
    reference->setBackground(about);
    about->forget();
    const CImage picture = reference->renderToImage();
    reference->forget();

    const int setCalls = effect->setCalls;
    const CImage closed = frame()->renderToImage();
    frame()->onMouseDown(CPoint(300, 20), kLButton);
    const CImage shown = frame()->renderToImage();
    // (150, 240) lies inside the left coder view and (600, 430) close to the picture's lower edge,
    // so the picture must cover the views and not just the strip.
    for (const CPoint p : {CPoint(100, 300), CPoint(150, 240), CPoint(600, 430), CPoint(5, 5)})
        EXPECT_EQ(shown.pixel(p.x, p.y), picture.pixel(p.x, p.y)) << p.x << "," << p.y;
    // The panel below the picture stays visible.
    EXPECT_EQ(shown.pixel(300, 470), closed.pixel(300, 470));

    // The knob's centre, (150, 117), is below the 55-pixel strip but under the open picture.
    frame()->onMouseDown(centreOf(3), kLButton); // a click on the picture hides it ...
    frame()->onMouseUp(centreOf(3), kLButton);
    EXPECT_EQ(frame()->renderToImage().pixels, closed.pixels);
    EXPECT_EQ(effect->setCalls, setCalls); // ... and neither reaches the knob below
    EXPECT_TRUE(takeHostCalls().empty());  // no automate, no edit gesture
}

TEST_F(EditorFlowTest, ChangesFromAnotherThreadWaitForTheNextIdle)
{
    ASSERT_FALSE(disabled(9));
    std::thread automation([this] {
        effect->setParameter(5, methodValue(4)); // decode td
        effect->setParameter(0, 0.25f);
        effect->setParameter(5, methodValue(0)); // then code fd: the last value counts
        effect->setParameter(3, 0.1f);
    });
    // Joining first makes the checks below free of races and fixes the order of the four changes.
    automation.join();
    // Views are untouched until the user-interface thread comes by.
    EXPECT_TRUE(editor->hasPendingParameters());
    EXPECT_EQ(editor->getControl(5)->getValue(), methodValue(2));
    EXPECT_EQ(editor->getControl(0)->getValue(), 0.5f);
    EXPECT_FALSE(disabled(9));

    // Nothing is pending after this call, even before idle(). The recorded 0.1 for the same
    // parameter must not come back later and replace 0.9.
    effect->setParameter(3, 0.9f); // a later change on the user-interface thread wins
    EXPECT_FALSE(editor->hasPendingParameters());
    EXPECT_EQ(editor->getControl(3)->getValue(), 0.9f);
    editor->idle();
    EXPECT_EQ(editor->getControl(5)->getValue(), methodValue(0));
    EXPECT_EQ(group(5).valueDisplay->getText(), "code fd");
    EXPECT_TRUE(disabled(9));
    EXPECT_FALSE(disabled(6));
    EXPECT_EQ(editor->getControl(0)->getValue(), 0.25f);
    EXPECT_EQ(group(0).valueDisplay->getText(), effect->display(0));
    EXPECT_EQ(editor->getControl(3)->getValue(), 0.9f);

    // The timer message applies them too.
    std::thread([this] { effect->setParameter(5, methodValue(3)); }).join();
    // The message is accepted without a sender, so no timer has to fire.
    editor->notify(nullptr, CVSTGUITimer::kMsgTimer);
    EXPECT_EQ(group(5).valueDisplay->getText(), "decode fd");
    EXPECT_FALSE(editor->hasPendingParameters());

    // Recorded changes do not outlive the window.
    std::thread([this] { effect->setParameter(0, 0.75f); }).join();
    editor->close();
    EXPECT_FALSE(editor->hasPendingParameters());
    // While the window is closed, a change from another thread is not recorded at all; the effect
    // alone keeps it.
    std::thread([this] { effect->setParameter(0, 0.8f); }).join();
    EXPECT_FALSE(editor->hasPendingParameters());
}

} // namespace
} // namespace tessa::test
