// The editor window: layout, knob frames, coefficient views and their refresh, open and close.
#include "editor/CManimKnob.h"
#include "editor/CoefficientDisplayView.h"
#include "platform/gui/Toolkit.h"
#include "tests/editor/editor_support.h"
#include "tests/gui/png_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <map>
#include <sstream>

namespace tessa::test {
namespace {

// Builds an effect with its editor but leaves the window closed, so a test can first set the
// engine's answers and the effect's values that opening and the timer message will read. open()
// then shows the headless window and keeps what it wrote to stderr for comparison. Coefficients
// travel as text from the engine into the views, and only when a timer message arrives, so tests
// send that message themselves or move the timer's clock forward.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        takeHostCalls();
        effect = new FakeEffect;
        editor = static_cast<TessaloquinEditor*>(createEditor(effect, &engine));
    }
    void TearDown() override { delete effect; } // deletes the editor, closing it first

    // The capture is ended before the first assertion, so stderr is restored even when opening
    // fails.
    void open()
    {
        ::testing::internal::CaptureStderr();
        const bool ok = editor->open(nullptr);
        diagnostics = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        ASSERT_NE(editor->getFrame(), nullptr);
    }
    CFrame* frame() { return editor->getFrame(); }

    // Must outlive the effect, whose editor queries it; tests change the answers between messages.
    FakeEngine engine;
    FakeEffect* effect = nullptr;
    TessaloquinEditor* editor = nullptr;
    // Everything the last open() wrote to stderr.
    std::string diagnostics;
};

TEST_F(EditorTest, RegistersWithTheEffectAndAnswersItsRectangleBeforeAndAfterOpening)
{
    EXPECT_EQ(effect->getEditor(), editor);
    // The first pass asks before the window exists, the second after it has opened; both must give
    // the same rectangle.
    for (int pass = 0; pass < 2; ++pass) {
        ERect* r = nullptr;
        ASSERT_TRUE(editor->getRect(&r));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->top, 0);
        EXPECT_EQ(r->left, 0);
        EXPECT_EQ(r->bottom, 480);
        EXPECT_EQ(r->right, 644);
        if (pass == 0) open();
    }
    EXPECT_EQ(frame()->getViewSize(), CRect(0, 0, 644, 480));
    EXPECT_EQ(frame()->getBackgroundColor(), kBlackCColor);
    ASSERT_NE(frame()->getBackground(), nullptr);
    EXPECT_EQ(frame()->getBackground()->getWidth(), 644);
}

// Describes the area of a whole group, not of its control: the control is centred in the width.
// Two frames mark the vertical switch, any other number a knob.
struct Row {
    const char* name;
    int left, top, width;
    int frames;
};
// The position in the table is the tag, and so also the parameter index.
const Row kTable[14] = {
    {"order", 300, 190, 140, 39},        {"stereo link", 300, 320, 140, 2},
    {"code warp", 0, 60, 100, 201},      {"code rate", 100, 60, 100, 101},
    {"code mix", 0, 190, 100, 101},      {"code method", 300, 60, 140, 5},
    {"cfd freq", 0, 320, 100, 101},      {"cfd dev", 100, 320, 100, 101},
    {"cfd rez", 200, 320, 100, 101},     {"decode warp", 440, 60, 100, 201},
    {"decode rotate", 540, 60, 100, 41}, {"decode rez", 440, 190, 100, 101},
    {"mix", 440, 320, 100, 101},         {"out", 540, 320, 100, 101},
};

TEST_F(EditorTest, OpenBuildsTheFourteenGroupsOfTheControlTableInTagOrder)
{
    open();
    const auto& knobs = editor->getKnobs();
    ASSERT_EQ(knobs.size(), 14u);
    // Three views for each group plus the about strip and three coefficient views, 46 in all. The
    // extra four follow the groups, at 42 to 45.
    ASSERT_EQ(frame()->getNbViews(), 14 * 3 + 4);
    // Built in tag order next to the checks, so the comparison at the end also fixes the order in
    // which the groups are created.
    std::ostringstream expectedLines;
    for (int tag = 0; tag < 14; ++tag) {
        SCOPED_TRACE(kTable[tag].name);
        const Row& row = kTable[tag];
        const LabelKnobDisplay& g = *knobs[tag];
        EXPECT_EQ(g.name, row.name);
        EXPECT_EQ(g.label->getText(), row.name);
        EXPECT_EQ(g.control, editor->getControl(tag));
        EXPECT_EQ(g.control->getTag(), tag);
        // The cast gives the address of the listener base, which can differ from the address of
        // the editor itself.
        EXPECT_EQ(g.control->getListener(), static_cast<CControlListener*>(editor));
        // Back to front: label, control, value text of each group in tag order.
        EXPECT_EQ(frame()->getView(3 * tag), g.label);
        EXPECT_EQ(frame()->getView(3 * tag + 1), g.control);
        EXPECT_EQ(frame()->getView(3 * tag + 2), g.valueDisplay);

        // The switch has frames of 40 x 56 pixels, the knobs 64 x 64.
        const int bw = row.frames == 2 ? 40 : 64;
        const int fh = row.frames == 2 ? 56 : 64;
        const int x = row.left + (row.width - bw) / 2;
        EXPECT_EQ(g.label->getViewSize(), CRect(row.left, row.top, row.left + row.width, row.top + 20));
        EXPECT_EQ(g.control->getViewSize(), CRect(x, row.top + 25, x + bw, row.top + 25 + fh));
        // The value text begins where the control ends and is 20 pixels high; for order that is
        // 190 + 25 + 64 = 279 to 299.
        EXPECT_EQ(g.valueDisplay->getViewSize(),
                  CRect(row.left, row.top + fh + 25, row.left + row.width, row.top + fh + 45));
        EXPECT_EQ(g.label->getBackColor(), kTransparentCColor);
        EXPECT_EQ(g.label->getFrameColor(), kTransparentCColor);
        EXPECT_EQ(g.valueDisplay->getBackColor(), kTransparentCColor);
        EXPECT_EQ(g.valueDisplay->getFrameColor(), kTransparentCColor);
        EXPECT_EQ(g.label->getFontColor(), kWhiteCColor);
        if (row.frames == 2) {
            EXPECT_NE(dynamic_cast<CVerticalSwitch*>(g.control), nullptr);
        } else {
            auto* knob = dynamic_cast<CManimKnob*>(g.control);
            ASSERT_NE(knob, nullptr);
            EXPECT_EQ(knob->getNumSubPixmaps(), row.frames);
            EXPECT_EQ(knob->getHeightOfOneImage(), 64);
        }
        expectedLines << "LKD(" << row.name << ") at (" << row.left << ".0, " << row.top << ".0)\n";
    }
    // The 64-pixel knob of a 100-pixel area sits 18 pixels in; of a 140-pixel area, 38.
    EXPECT_EQ(editor->getControl(2)->getViewSize(), CRect(18, 85, 82, 149));
    EXPECT_EQ(editor->getControl(0)->getViewSize().left, 338);
    EXPECT_EQ(diagnostics, expectedLines.str());
    // Pins the exact wording of the first line, 29 characters with its line break, independently
    // of the text assembled above.
    EXPECT_EQ(diagnostics.substr(0, 29), "LKD(order) at (300.0, 190.0)\n");

    auto* about = dynamic_cast<CSplashScreen*>(frame()->getView(42));
    ASSERT_NE(about, nullptr);
    // The clickable strip is only 55 pixels high, while the picture it opens covers 440.
    EXPECT_EQ(about->getViewSize(), CRect(0, 0, 644, 55));
    EXPECT_EQ(about->getDisplayRect(), CRect(0, 0, 644, 440));
    // The tag lies outside 0 to 13, so the strip can't be taken for a parameter.
    EXPECT_EQ(about->getTag(), -1);
    EXPECT_EQ(frame()->getView(43), editor->getCoderLeftView());
    EXPECT_EQ(frame()->getView(44), editor->getCoderRightView());
    EXPECT_EQ(frame()->getView(45), editor->getDecoderLeftView());
    EXPECT_EQ(editor->getCoderLeftView()->getViewSize(), CRect(100, 215, 200, 270));
    EXPECT_EQ(editor->getCoderRightView()->getViewSize(), CRect(200, 215, 300, 270));
    EXPECT_EQ(editor->getDecoderLeftView()->getViewSize(), CRect(540, 215, 640, 270));
    EXPECT_EQ(editor->getCoderLeftView()->displayWidth, 80.f);
    // Opening fetches no coefficients; they arrive with the first timer message.
    EXPECT_TRUE(editor->getCoderLeftView()->coefficients.empty());
}

TEST_F(EditorTest, OpenShowsTheEffectsValuesAndDisplayTexts)
{
    // Each parameter gets a value of its own, 0 to 0.65 in steps of 0.05, so two swapped controls
    // would be noticed.
    for (int i = 0; i < 14; ++i)
        effect->values[i] = static_cast<float>(i) / 20.f;
    effect->values[5] = methodValue(1);
    open();
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(editor->getControl(i)->getValue(), effect->values[i]) << i;
        const std::string expected = i == 5 ? "code td" : effect->display(i);
        EXPECT_EQ(editor->getKnobs()[i]->valueDisplay->getText(), expected) << i;
    }
    EXPECT_EQ(effect->setCalls, 0); // opening reads the effect; it changes nothing
    EXPECT_TRUE(takeHostCalls().empty());
}

TEST_F(EditorTest, DiagnosticLinesIgnoreTheProcessLocale)
{
    // Under this locale printf-style output would write 300,0 instead of 300.0. The test is
    // skipped where the locale isn't installed.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    open();
    // The setting holds for the whole process, so it is put back before an assertion or a later
    // test can run under it.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(diagnostics.substr(0, 29), "LKD(order) at (300.0, 190.0)\n");
}

// Knob frames chosen with half a pixel of rounding, read both from the offset and from the
// rendered pixels of a strip whose frame i is red i * 6.
TEST(CManimKnob, ChoosesTheFrameWithHalfAPixelOfRounding)
{
    struct Case {
        int frames;
        float value;
        bool inverse;
        int frame;
    };
    // The rounding is half a pixel of the strip, not half a frame. With 39 frames the offset runs
    // to 38 * 64 = 2432 pixels: 0.995 / 38 gives 63.68, which with 0.5 added passes 64 and shows
    // frame 1, while 0.99 / 38 gives 63.36 and stays on frame 0. For the same reason 37.5 / 38 is
    // still frame 37. Values outside 0 to 1 end on the first or last frame, and inverse counts
    // from the far end, 38 - 1 = 37.
    const Case cases[] = {
        {39, 1.f / 38, false, 1},    {39, 0.995f / 38, false, 1},  {39, 0.99f / 38, false, 0},
        {39, -0.5f, false, 0},       {39, 0.f, false, 0},          {39, 1.f, false, 38},
        {39, 37.5f / 38, false, 37}, {39, 37.49f / 38, false, 37}, {39, 1.f / 38, true, 37},
        {5, 0.f, false, 0},          {5, 0.25f, false, 1},         {5, 0.5f, false, 2},
        {5, 0.75f, false, 3},        {5, 1.f, false, 4},           {5, 0.749f, false, 3},
        {5, 0.74f, false, 2},        {5, 1.5f, false, 4},
    };
    std::map<int, CManimKnob*> knobs;
    CFrame* frame = new CFrame(CRect(0, 0, 64, 64), nullptr, nullptr);
    for (int n : {39, 5}) {
        // A step of 6 keeps the reds distinct and within a byte: the last of 39 frames has 38 * 6
        // = 228.
        const auto png = makeStrip(8, 64, n, 6);
        CBitmap* strip = new CBitmap(png.data(), png.size());
        knobs[n] = new CManimKnob(CRect(0, 0, 8, 64), nullptr, 0, n, 64, strip);
        // The knob holds its own reference to the strip, so the creator's can go.
        strip->forget();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.frames << " frames, value " << c.value << (c.inverse ? " inverse" : ""));
        CManimKnob* knob = knobs[c.frames];
        // Only the knob under test is in the frame, since both sit at the same place and would
        // cover each other.
        frame->addView(knob);
        knob->setInverseBitmap(c.inverse);
        knob->setValue(c.value);
        EXPECT_EQ(knob->frameOffset(), 64.0 * c.frame);
        EXPECT_EQ(frame->renderToImage().red(4, 32), 6 * c.frame);
        // Passing false leaves the knob alive after removal, because later cases use it again; the
        // loop after the cases releases both.
        frame->removeView(knob, false);
    }
    for (auto& entry : knobs)
        entry.second->forget();
    frame->forget();
    // Every position i / (n - 1) of the editor's strips shows frame i.
    for (int n : {39, 41, 5, 201, 101}) {
        // No bitmap is needed, because only the computed offset is read.
        CManimKnob knob(CRect(0, 0, 64, 64), nullptr, 0, n, 64, nullptr);
        for (int i = 0; i < n; ++i) {
            // The float quotient may fall just short of the exact position; the half pixel of
            // rounding keeps it on frame i.
            knob.setValue(static_cast<float>(i) / static_cast<float>(n - 1));
            ASSERT_EQ(knob.frameOffset(), 64.0 * i) << n << " frames, position " << i;
        }
    }
}

// Joins n copies with commas, without one at the end, in the form the engine uses for its lists;
// zero copies give an empty string.
std::string repeat(const std::string& value, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + value;
    return s;
}

/** Columns of `row` between x0 and x1 whose pixel is light. */
std::vector<int> lightColumns(const CImage& img, int row, int x0, int x1)
{
    // x1 itself is not examined, matching the exclusive right edge of a view's rectangle.
    std::vector<int> xs;
    for (int x = x0; x < x1; ++x)
        if (img.red(x, row) > 128) xs.push_back(x);
    return xs;
}

TEST_F(EditorTest, CoefficientViewsDrawOneLinePerValueFromTheCentreLine)
{
    engine.answers["Kc_l"] = repeat("0.5", 16);
    // Two values share the 80 pixels, so their lines stand 40 apart, at 210 and 250.
    engine.answers["Kc_r"] = "-1,-1";
    engine.answers["Kd_l"] = "";
    open();
    // Nothing is drawn before the first timer message.
    EXPECT_TRUE(lightColumns(frame()->renderToImage(), 236, 110, 190).empty());
    // Goes straight to the editor in place of a timer event, so the test doesn't wait for the
    // clock.
    EXPECT_EQ(editor->notify(editor->getTimer(), CVSTGUITimer::kMsgTimer), kMessageNotified);
    EXPECT_EQ(editor->getCoderLeftView()->coefficients.size(), 16u);
    EXPECT_TRUE(editor->getCoderLeftView()->isDirty());
    const CImage img = frame()->renderToImage();

    // 16 values in an 80-pixel box: lines 5 pixels apart, the first on the box's left edge.
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(110 + 5 * i);
    // The scan spans the whole 100-pixel view, so a line outside the box would fail too.
    EXPECT_EQ(lightColumns(img, 236, 100, 200), expected);
    // 0.5 of the half height 27.5 reaches 13.75 above the centre line 242.5.
    EXPECT_GT(img.red(110, 230), 200);
    EXPECT_LT(img.red(110, 228), 40);
    EXPECT_GT(img.red(110, 242), 200);
    EXPECT_LT(img.red(110, 244), 40);
    // -1 runs from the box's bottom edge up to the centre line.
    EXPECT_EQ(lightColumns(img, 265, 200, 300), (std::vector<int>{210, 250}));
    // The bottom edge is at 242.5 + 27.5 = 270, so row 269 is lit, and row 240 above the centre
    // stays dark.
    EXPECT_GT(img.red(210, 269), 200);
    EXPECT_LT(img.red(210, 240), 40);
    // No values: only the black box.
    for (int y = 215; y < 270; ++y)
        for (int x = 550; x < 630; ++x)
            ASSERT_EQ(img.pixel(x, y), 0xff000000u) << x << "," << y;
}

TEST_F(EditorTest, OnlyTheTimerMessageObjectRefreshesTheDisplays)
{
    engine.answers["Kc_l"] = "0.25,-0.5";
    open();
    // Same characters at another address. The editor recognises a message by its pointer, so a
    // copy must be refused and must not query the engine.
    const std::string sameText = CVSTGUITimer::kMsgTimer;
    EXPECT_EQ(editor->notify(nullptr, sameText.c_str()), kMessageUnknown);
    EXPECT_EQ(editor->notify(nullptr, "something else"), kMessageUnknown);
    EXPECT_TRUE(engine.queries.empty());
    EXPECT_TRUE(editor->getCoderLeftView()->coefficients.empty());

    EXPECT_EQ(editor->notify(nullptr, CVSTGUITimer::kMsgTimer), kMessageNotified);
    EXPECT_EQ(editor->notify(nullptr, CVSTGUITimer::kMsgTimer), kMessageNotified);
    // One message asks for three keys in this fixed order. Kd_r has an answer in the fake engine
    // too, but is not asked for.
    const std::vector<std::string> order = {"Kc_l", "Kc_r", "Kd_l", "Kc_l", "Kc_r", "Kd_l"};
    EXPECT_EQ(engine.queries, order);
    EXPECT_EQ(editor->getCoderLeftView()->coefficients, (std::vector<float>{0.25f, -0.5f}));
}

TEST_F(EditorTest, AnEngineThatRefusesAKeyLeavesThatViewAsItWas)
{
    engine.answers["Kc_r"] = "0.5";
    open();
    editor->notify(nullptr, CVSTGUITimer::kMsgTimer);
    // Without an entry the fake engine throws a logic_error. notify() has to absorb it, keep the
    // old 0.5 in that view and still go on to the decoder key.
    engine.answers.erase("Kc_r");
    engine.answers["Kd_l"] = "0.125";
    EXPECT_EQ(editor->notify(nullptr, CVSTGUITimer::kMsgTimer), kMessageNotified);
    EXPECT_EQ(editor->getCoderRightView()->coefficients, std::vector<float>{0.5f});
    EXPECT_EQ(editor->getDecoderLeftView()->coefficients, std::vector<float>{0.125f});
}

TEST_F(EditorTest, TheTimerRunsEveryHundredMillisecondsFromIdle)
{
    using namespace std::chrono_literals;
    open();
    ASSERT_NE(editor->getTimer(), nullptr);
    EXPECT_TRUE(editor->getTimer()->isRunning());
    EXPECT_EQ(editor->getTimer()->getFireTime(), 100u);
    // Called right after opening, well within the 100 milliseconds, so the timer must stay silent.
    editor->idle();
    EXPECT_TRUE(engine.queries.empty()); // not due yet
    // Polling with a time in the future replaces a real wait.
    CVSTGUITimer::pollTimers(CVSTGUITimer::Clock::now() + 150ms);
    // Three queries are exactly one message.
    EXPECT_EQ(engine.queries.size(), 3u);
}

TEST(CommaSeparatedFloatToVector, ReadsNumbersUpToTheFirstPlaceWithoutOne)
{
    struct Case {
        const char* text;
        std::vector<float> values;
    };
    // Reading stops at the first place where no number follows and keeps what came before: an
    // empty field ends the list after 0.25, and 1;2 yields only 1. Blanks before a number are
    // skipped, and a comma at the end adds nothing.
    const Case cases[] = {
        {"0.25,-0.5,1e-05", {0.25f, -0.5f, 1e-05f}},
        {"", {}},
        {"0.25,,0.5", {0.25f}},
        {" 1, 2", {1.f, 2.f}},
        {"3", {3.f}},
        {"0.5,", {0.5f}},
        {"x,1", {}},
        {"1;2", {1.f}},
        {"-0.123457,4.5e-08,0", {-0.123457f, 4.5e-08f, 0.f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TessaloquinEditor::CommaSeparatedFloatToVector(c.text), c.values) << c.text;

    // A comma-decimal global locale changes nothing.
    try {
        // A missing locale throws in the constructor, before the global one is replaced, so there
        // is nothing to restore in the handler.
        const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
        const auto values = TessaloquinEditor::CommaSeparatedFloatToVector("0.5,0.25");
        // Put back before the comparison, so a failure is not reported under the other locale.
        std::locale::global(previous);
        EXPECT_EQ(values, (std::vector<float>{0.5f, 0.25f}));
    } catch (const std::runtime_error&) {
        // no de_DE.UTF-8 locale on this machine
    }
}

TEST_F(EditorTest, OpeningAndClosingTwoHundredTimesLeavesNothingBehind)
{
    using namespace std::chrono_literals;
    engine.answers["Kc_l"] = repeat("0.1", 40);
    // Counted with the effect and the closed editor already in place; every round must come back
    // to this number.
    const long before = CBaseObject::liveObjects();
    for (int i = 0; i < 200; ++i) {
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(editor->open(nullptr));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(editor->getKnobs().size(), 14u);
        editor->notify(nullptr, CVSTGUITimer::kMsgTimer);
        editor->idle();
        // Rounds 0, 50, 100 and 150 open the about picture first, so closing also has to release a
        // picture that is on show.
        if (i % 50 == 0) frame()->onMouseDown(CPoint(300, 20), kLButton); // close with the about picture up
        editor->close();
        ASSERT_EQ(editor->getFrame(), nullptr);
        ASSERT_TRUE(editor->getKnobs().empty());
        // Fatal checks stop at the first round that leaves something behind, not after 200
        // repeated reports.
        ASSERT_EQ(CVSTGUITimer::runningTimers(), 0u);
        ASSERT_EQ(CBaseObject::liveObjects(), before);
    }
    // No coefficient query after closing.
    const std::size_t queries = engine.queries.size();
    // An hour ahead, a timer that was still registered would certainly be due.
    CVSTGUITimer::pollTimers(CVSTGUITimer::Clock::now() + 1h);
    editor->idle();
    EXPECT_EQ(engine.queries.size(), queries);
    // A closed editor still acknowledges the message, but no longer asks the engine.
    EXPECT_EQ(editor->notify(nullptr, CVSTGUITimer::kMsgTimer), kMessageNotified);
    EXPECT_EQ(engine.queries.size(), queries);
}

TEST_F(EditorTest, OpeningWithoutADisplayFailsAndLeavesNothingBehind)
{
    const char* saved = std::getenv("DISPLAY");
    // Copied before unsetenv(), since the pointer from getenv() may not stay valid afterwards.
    const std::string display = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    const long before = CBaseObject::liveObjects();
    // A parent handle asks for a real window, which can't be had without a display. A null parent
    // opens the headless window, as the end of the test shows.
    EXPECT_FALSE(editor->open(reinterpret_cast<void*>(0x2a)));
    // Restored before the checks, so later tests find the environment as it was.
    if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(editor->getFrame(), nullptr);
    EXPECT_TRUE(editor->getKnobs().empty());
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 0u);
    EXPECT_EQ(CBaseObject::liveObjects(), before);
    editor->setParameter(0, 0.1f); // closed: nothing happens
    editor->idle();
    open(); // the headless window still opens afterwards
}

TEST(EditorLifetime, DestroyingTheEffectWithTheWindowOpenClosesItFirst)
{
    // Counted before the effect exists, unlike in the fixture, so the final comparison covers the
    // effect's whole life, including its editor.
    const long before = CBaseObject::liveObjects();
    // Declared before the effect is made and destroyed at the end of the scope, so it is still
    // there while the editor closes.
    FakeEngine engine;
    auto* effect = new FakeEffect;
    AEffEditor* editor = createEditor(effect, &engine);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(editor->open(nullptr));
    ::testing::internal::GetCapturedStderr();
    delete effect;
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 0u);
    EXPECT_EQ(CBaseObject::liveObjects(), before);
}

// The whole editor as a user sees it, checked against what it must show: the panel picture where
// no view covers it, one line per coefficient in each view (up for a positive value, down for a
// negative one, as long as the value says), and knobs that move with their values.
TEST_F(EditorTest, Screenshot)
{
    // Set TESSA_EDITOR_SCREENSHOT=file.png to look at the editor as a user sees it.
    const std::vector<std::vector<float>> values = {
        {0.6f, -0.4f, 0.3f, -0.25f, 0.2f, -0.1f, 0.12f, -0.05f, 0.04f, 0.02f, -0.03f, 0.01f, 0.02f, -0.01f,
         0.01f, 0.f},
        {0.55f, -0.45f, 0.25f, -0.2f, 0.22f, -0.12f, 0.1f, -0.06f, 0.05f, 0.01f, -0.02f, 0.02f, 0.01f, -0.02f,
         0.f, 0.01f},
        {-0.6f, 0.4f, -0.3f, 0.25f, -0.2f, 0.1f, -0.12f, 0.05f, -0.04f, -0.02f, 0.03f, -0.01f, -0.02f, 0.01f,
         -0.01f, 0.f},
    };
    const char* const keys[] = {"Kc_l", "Kc_r", "Kd_l"};
    for (int v = 0; v < 3; ++v) {
        std::ostringstream list;
        // The lists need a point as decimal sign, whatever the global locale is.
        list.imbue(std::locale::classic());
        for (std::size_t i = 0; i < values[v].size(); ++i)
            list << (i > 0 ? "," : "") << values[v][i];
        engine.answers[keys[v]] = list.str();
    }
    effect->values[5] = methodValue(0);
    effect->values[0] = 0.f;
    open();
    editor->setParameter(0, 0.f);
    editor->notify(nullptr, CVSTGUITimer::kMsgTimer);
    const CImage img = frame()->renderToImage();
    ASSERT_EQ(img.width, 644);
    ASSERT_EQ(img.height, 480);
    // Writing the picture is optional and doesn't affect the checks that follow.
    if (const char* path = std::getenv("TESSA_EDITOR_SCREENSHOT")) {
        EXPECT_TRUE(frame()->renderToPNG(path));
    }
    // Takes the weakest channel, so a strongly coloured pixel doesn't count as part of a white
    // line.
    const auto brightness = [&img](int x, int y) {
        return std::min({img.red(x, y), img.green(x, y), img.blue(x, y)});
    };

    // Below the last row of knob groups nothing covers the panel picture: it shows as drawn.
    CBitmap* panel = new CBitmap(CResourceDescription("tessaloquin_background.png"));
    ASSERT_TRUE(panel->isLoaded());
    // The same background without any views shows what the panel looks like uncovered.
    CFrame* reference = new CFrame(CRect(0, 0, 644, 480), nullptr, nullptr);
    reference->setBackground(panel);
    panel->forget();
    const CImage bare = reference->renderToImage();
    reference->forget();
    int differing = 0;
    // The lowest knob groups end at 320 + 64 + 45 = 429, so rows from 452 on hold nothing but the
    // panel.
    for (int y = 452; y < 480; ++y)
        for (int x = 0; x < 644; ++x)
            differing += img.pixel(x, y) != bare.pixel(x, y);
    EXPECT_EQ(differing, 0) << "the panel picture does not show under the views";

    // Each view is 100 x 55 with its 80-pixel box centred; line i stands i * 80 / 16 pixels from
    // the box's left edge, from the middle up by value * 27.5 pixels (down for a negative value).
    const int viewLeft[] = {100, 200, 540};
    for (int v = 0; v < 3; ++v) {
        const int boxLeft = viewLeft[v] + 10;
        const double middle = 215 + 27.5;
        for (std::size_t i = 0; i < values[v].size(); ++i) {
            const float k = values[v][i];
            // At 0.1 a line is only 2.75 pixels long.
            if (std::fabs(k) < 0.1f) continue; // lines of a few pixels: too short to measure
            const int x = boxLeft + static_cast<int>(i) * 5;
            // For 0.6 the middle of the line is at 242.5 - 8.25, row 234; the mirrored point is
            // row 250, and row 223 lies 3 pixels beyond the end at 226. For a negative value all
            // three change sides.
            const int along = static_cast<int>(middle - k * 27.5 * 0.5);  // halfway along the line
            const int across = static_cast<int>(middle + k * 27.5 * 0.5); // the other side of the middle
            const int past = static_cast<int>(middle - k * 27.5 * 1.0 - (k > 0 ? 3 : -3)); // beyond its end
            // A line at x may be drawn over the column on either side of that coordinate, so the
            // brighter of the two counts.
            const int lit = std::max(brightness(x - 1, along), brightness(x, along));
            EXPECT_GT(lit, 90) << keys[v] << " line " << i << " missing";
            EXPECT_LT(std::max(brightness(x - 1, across), brightness(x, across)), 40)
                << keys[v] << " line " << i << " on the wrong side";
            EXPECT_LT(std::max(brightness(x - 1, past), brightness(x, past)), 40)
                << keys[v] << " line " << i << " too long";
        }
    }

    // The order knob (64 x 64, centred in its 140-pixel area at 300, 190, below its name) shows
    // another frame for another value, and the same frame again for the same value.
    const auto knob = [&](float value) {
        editor->setParameter(0, value);
        const CImage shot = frame()->renderToImage();
        std::vector<uint32_t> part;
        for (int y = 215; y < 279; ++y)
            for (int x = 338; x < 402; ++x)
                part.push_back(shot.pixel(x, y));
        return part;
    };
    // The three calls run from left to right, so the knob really leaves 0 and comes back before
    // the last picture is taken.
    const std::vector<uint32_t> low = knob(0.f), high = knob(1.f), lowAgain = knob(0.f);
    EXPECT_NE(low, high) << "the order knob does not follow its value";
    EXPECT_EQ(low, lowAgain);
}

} // namespace
} // namespace tessa::test
