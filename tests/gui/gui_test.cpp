// Our GUI toolkit on its headless back end: ownership, drawing, dirty marking, mouse, timers.
#include "platform/gui/Toolkit.h"
#include "tests/gui/png_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tessa::test::makePng;
using tessa::test::makeStrip;

/** Counts the listener and editor notifications the toolkit sends. */
struct Recorder : CControlListener, CEditorInterface {
    // One list for both interfaces, so tests can check the order of listener and editor messages
    // against each other.
    std::vector<std::string> events;
    void valueChanged(CControl* c) override { events.push_back("value " + std::to_string(c->getTag())); }
    void controlBeginEdit(CControl* c) override
    {
        events.push_back("listener begin " + std::to_string(c->getTag()));
    }
    void controlEndEdit(CControl* c) override
    {
        events.push_back("listener end " + std::to_string(c->getTag()));
    }
    void beginEdit(int32_t index) override { events.push_back("editor begin " + std::to_string(index)); }
    void endEdit(int32_t index) override { events.push_back("editor end " + std::to_string(index)); }
};

/** A view that fills its rectangle with one colour. */
struct Fill : CView {
    CColor color;
    Fill(const CRect& r, CColor c) : CView(r), color(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColor(color);
        context->drawRect(size_, kDrawFilled);
        // This draw replaces the base version without calling it, so it has to clear the dirty
        // mark itself.
        setDirty(false);
    }
};

struct ClickCounter : CView {
    int clicks = 0;
    using CView::CView;
    CMouseEventResult onMouseDown(const CPoint&, CButtonState) override
    {
        ++clicks;
        // Each press is complete in itself, so the tests using this view need not send a matching
        // mouse-up.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
};

TEST(Gui, FrameOwnsItsViewsAndViewsKeepTheirBitmaps)
{
    // The count of live toolkit objects must return to this value, which shows that each object
    // made below was deleted.
    const long before = CBaseObject::liveObjects();
    {
        // Two pictures of 8 by 8 stacked vertically, hence the bitmap height of 16.
        const auto png = makeStrip(8, 8, 2, 100);
        CBitmap* bitmap = new CBitmap(png.data(), png.size());
        ASSERT_TRUE(bitmap->isLoaded());
        EXPECT_EQ(bitmap->getWidth(), 8);
        EXPECT_EQ(bitmap->getHeight(), 16);

        CFrame* frame = new CFrame(CRect(0, 0, 50, 50), nullptr, nullptr);
        CView* view = new CView(CRect(0, 0, 10, 10));
        view->setBackground(bitmap);
        // One reference belongs to the creator and one to the view.
        EXPECT_EQ(bitmap->getNbReference(), 2);
        bitmap->forget(); // the creator's reference; the view keeps its own
        EXPECT_TRUE(frame->addView(view));
        // Adding the same view twice is refused, so the frame does not hold it twice.
        EXPECT_FALSE(frame->addView(view));
        EXPECT_EQ(view->getFrame(), frame);
        EXPECT_EQ(view->getNbReference(), 1); // the frame took over the creator's reference
        frame->forget();                      // deletes the view, which releases the bitmap
    }
    EXPECT_EQ(CBaseObject::liveObjects(), before);
}

TEST(Gui, BadPngGivesAnEmptyBitmapThatDrawsNothing)
{
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    CBitmap* b = new CBitmap(junk, sizeof junk);
    EXPECT_FALSE(b->isLoaded());
    EXPECT_EQ(b->getWidth(), 0);
    // A missing resource must give an unloaded bitmap object too, not a null pointer or an
    // exception.
    CBitmap* missing = new CBitmap(CResourceDescription("no such file.png"));
    EXPECT_FALSE(missing->isLoaded());
    CFrame* frame = new CFrame(CRect(0, 0, 10, 10), nullptr, nullptr);
    frame->setBackground(b);
    // Opaque black: an empty bitmap as background adds nothing to the picture.
    EXPECT_EQ(frame->renderToImage().pixel(5, 5), 0xff000000u);
    frame->forget();
    b->forget();
    missing->forget();
}

TEST(Gui, DrawsBackgroundThenViewsBackToFrontWithTheirAlpha)
{
    CFrame* frame = new CFrame(CRect(0, 0, 40, 20), nullptr, nullptr);
    frame->setBackgroundColor(CColor{0, 0, 100, 255});
    frame->addView(new Fill(CRect(0, 0, 20, 20), CColor{200, 0, 0, 255}));
    Fill* top = new Fill(CRect(10, 0, 30, 20), CColor{0, 250, 0, 255});
    frame->addView(top);
    top->setAlphaValue(0.2f);

    const CImage img = frame->renderToImage();
    // Pixels read as alpha, red, green, blue from the high byte down; 0x64 is the blue value of
    // 100.
    EXPECT_EQ(img.pixel(35, 5), 0xff000064u); // background colour only
    EXPECT_EQ(img.red(5, 5), 200);            // first view alone
    // The second view at one fifth over the first: 0.8 * 200 red, 0.2 * 250 green.
    EXPECT_NEAR(img.red(15, 5), 160, 1);
    // The tolerance of 1 allows for rounding in the blend.
    EXPECT_NEAR(img.green(15, 5), 50, 1);
    // ... and over the background.
    EXPECT_NEAR(img.green(25, 5), 50, 1);
    // Four fifths of the background's blue remain: 0.8 * 100 = 80.
    EXPECT_NEAR(img.blue(25, 5), 80, 1);
    frame->forget();
}

TEST(Gui, BitmapBlitUsesTheSourceOffset)
{
    const auto png = makeStrip(4, 4, 3, 100); // frames red 0, 100, 200
    CBitmap* strip = new CBitmap(png.data(), png.size());
    CFrame* frame = new CFrame(CRect(0, 0, 10, 10), nullptr, nullptr);
    // Three pictures of height 4, chosen by the knob's value.
    CAnimKnob* knob = new CAnimKnob(CRect(2, 2, 6, 6), nullptr, 0, 3, 4, strip);
    strip->forget();
    frame->addView(knob);
    const float values[] = {0.f, 0.49f, 0.5f, 0.99f, 1.f, -3.f, 7.f};
    // The picture index is the value times 2, cut to a whole number: 0.49 gives 0, 0.5 and 0.99
    // give 1, and only 1 gives 2. Red is the index times 100. The values -3 and 7 are held at 0
    // and 1.
    const int reds[] = {0, 0, 100, 100, 200, 0, 200}; // truncating choice, value kept in range
    for (std::size_t i = 0; i < std::size(values); ++i) {
        knob->setValue(values[i]);
        const CImage img = frame->renderToImage();
        EXPECT_EQ(img.red(3, 3), reds[i]) << values[i];
        EXPECT_EQ(img.red(1, 1), 0); // nothing outside the control
    }
    frame->forget();
}

TEST(Gui, DirtyViewsAreRedrawnAtIdleAndThenClean)
{
    CFrame* frame = new CFrame(CRect(0, 0, 20, 20), nullptr, nullptr);
    CTextLabel* label = new CTextLabel(CRect(0, 0, 20, 20), "a");
    frame->addView(label);
    // A first idle draws the newly added label, so the checks below start from a clean state.
    frame->idle();
    EXPECT_FALSE(label->isDirty());
    // Setting the same text again must not cause a redraw.
    label->setText("a");
    EXPECT_FALSE(label->isDirty());
    label->setText("b");
    EXPECT_TRUE(label->isDirty());
    frame->idle();
    EXPECT_FALSE(label->isDirty());
    // A change of opacity alters the picture as much as new text does, so it marks the view too.
    label->setAlphaValue(0.5f);
    EXPECT_TRUE(label->isDirty());
    frame->forget();
}

TEST(Gui, TextLabelDrawsItsTextInTheFontColour)
{
    CFrame* frame = new CFrame(CRect(0, 0, 100, 20), nullptr, nullptr);
    CTextLabel* label = new CTextLabel(CRect(0, 0, 100, 20), "code warp");
    // With background and outline transparent, red can come only from the letters.
    label->setBackColor(kTransparentCColor);
    label->setFrameColor(kTransparentCColor);
    frame->addView(label);
    // Takes the brightest red value over the whole frame, so the check does not depend on where
    // the letters fall or on their shapes.
    auto brightest = [&] {
        const CImage img = frame->renderToImage();
        int best = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                best = std::max(best, img.red(x, y));
        return best;
    };
    EXPECT_GT(brightest(), 200);
    // The counterpart check: without text nothing is left that is bright.
    label->setText("");
    EXPECT_EQ(brightest(), 0);
    frame->forget();
}

TEST(Gui, LinesOfWidthOneCoverExactlyOnePixelColumn)
{
    CFrame* frame = new CFrame(CRect(0, 0, 20, 20), nullptr, nullptr);
    struct Lines : CView {
        using CView::CView;
        void draw(CDrawContext* c) override
        {
            c->setDrawMode(kAntiAliasing);
            c->setLineWidth(1);
            c->setFrameColor(kWhiteCColor);
            c->moveTo(CPoint(5, 2));
            // Both ends have x = 5, so the line is vertical and row 7, sampled below, lies well
            // inside it.
            c->lineTo(CPoint(5, 12));
            setDirty(false);
        }
    };
    frame->addView(new Lines(CRect(0, 0, 20, 20)));
    const CImage img = frame->renderToImage();
    // An antialiased stroke centred on coordinate 5 would cover half of column 4 and half of
    // column 5. Full white in column 5 alone shows that the toolkit moves the line to the middle
    // of the pixel.
    EXPECT_EQ(img.red(5, 7), 255);
    EXPECT_EQ(img.red(4, 7), 0);
    EXPECT_EQ(img.red(6, 7), 0);
    frame->forget();
}

TEST(Gui, KnobDragIsVerticalOverItsRangeAndBracketedByEdits)
{
    Recorder rec;
    CFrame* frame = new CFrame(CRect(0, 0, 100, 100), nullptr, &rec);
    CAnimKnob* knob = new CAnimKnob(CRect(10, 10, 74, 74), &rec, 7, 101, 64, nullptr);
    frame->addView(knob);
    // Setting the value from code sends no message: the expected list below has no entry for it.
    knob->setValue(0.25f);

    EXPECT_EQ(frame->onMouseDown(CPoint(40, 40), kLButton), kMouseEventHandled);
    frame->onMouseMoved(CPoint(40, 0), kLButton); // 40 of the 200 pixels up
    // 40 / 200 = 0.2 is added to the starting 0.25.
    EXPECT_FLOAT_EQ(knob->getValue(), 0.45f);
    frame->onMouseMoved(CPoint(41, -400), kLButton); // far past the top: stays at the maximum
    EXPECT_FLOAT_EQ(knob->getValue(), 1.f);
    frame->onMouseMoved(CPoint(41, -400), kLButton); // no change, no message
    frame->onMouseUp(CPoint(41, -400), kLButton);
    // The listener hears of the beginning and the end before the editor does, and value changes go
    // to the listener. Three moves give two value messages, because the last one changed nothing.
    const std::vector<std::string> expected = {"listener begin 7", "editor begin 7", "value 7",
                                               "value 7",          "listener end 7", "editor end 7"};
    EXPECT_EQ(rec.events, expected);

    // Shift makes the drag ten times finer.
    rec.events.clear();
    knob->setValue(0.5f);
    frame->onMouseDown(CPoint(40, 40), kLButton | kShift);
    // Moving down lowers the value: 20 / 200 is 0.1, a tenth of that is 0.01, and 0.5 becomes
    // 0.49.
    frame->onMouseMoved(CPoint(40, 60), kLButton | kShift);
    frame->onMouseUp(CPoint(40, 60), kLButton | kShift);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.49f);

    // The wheel moves one picture per notch (1 % here), as its own short gesture.
    rec.events.clear();
    // Two notches of 0.01 each bring 0.49 to 0.51. With 101 pictures there are 100 steps between
    // them.
    EXPECT_TRUE(frame->onWheel(CPoint(40, 40), 2.f, 0));
    EXPECT_FLOAT_EQ(knob->getValue(), 0.51f);
    EXPECT_EQ(rec.events.front(), "listener begin 7");
    EXPECT_EQ(rec.events.back(), "editor end 7");
    frame->forget();
}

TEST(Gui, MouseGoesToTheTopmostEnabledVisibleView)
{
    CFrame* frame = new CFrame(CRect(0, 0, 100, 100), nullptr, nullptr);
    // Both views cover the same rectangle, so only the order of adding and their state decide who
    // gets the click.
    ClickCounter* below = new ClickCounter(CRect(0, 0, 50, 50));
    ClickCounter* above = new ClickCounter(CRect(0, 0, 50, 50));
    frame->addView(below);
    frame->addView(above);
    frame->onMouseDown(CPoint(10, 10), kLButton);
    EXPECT_EQ(above->clicks, 1);
    // A disabled view does not block the one beneath it; the next click passes through.
    above->setMouseEnabled(false);
    frame->onMouseDown(CPoint(10, 10), kLButton);
    EXPECT_EQ(below->clicks, 1);
    below->setVisible(false);
    // One view is disabled and the other hidden, so nobody takes the click and the frame says so.
    EXPECT_EQ(frame->onMouseDown(CPoint(10, 10), kLButton), kMouseEventNotHandled);
    EXPECT_EQ(above->clicks, 1);
    frame->forget();
}

TEST(Gui, DisablingAControlMidDragEndsTheGesture)
{
    Recorder rec;
    CFrame* frame = new CFrame(CRect(0, 0, 100, 100), nullptr, &rec);
    CAnimKnob* knob = new CAnimKnob(CRect(0, 0, 64, 64), &rec, 3, 101, 64, nullptr);
    frame->addView(knob);
    frame->onMouseDown(CPoint(30, 30), kLButton);
    // Disabling has to finish the gesture at once: the frame lets go of the view, and the end
    // messages go out so that the edit does not stay open.
    knob->setMouseEnabled(false);
    EXPECT_EQ(frame->getMouseDownView(), nullptr);
    // The rest of the drag finds no view holding the mouse, so it changes no value and sends no
    // second end.
    frame->onMouseMoved(CPoint(30, 0), kLButton);
    frame->onMouseUp(CPoint(30, 0), kLButton);
    EXPECT_EQ(knob->getValue(), 0.f);
    const std::vector<std::string> expected = {"listener begin 3", "editor begin 3", "listener end 3",
                                               "editor end 3"};
    EXPECT_EQ(rec.events, expected);
    frame->forget();
}

TEST(Gui, TwoPositionSwitchTogglesOnEachClick)
{
    Recorder rec;
    const auto png = makeStrip(10, 20, 2, 200);
    CBitmap* strip = new CBitmap(png.data(), png.size());
    CFrame* frame = new CFrame(CRect(0, 0, 30, 30), nullptr, &rec);
    // No count of positions is passed; it follows from the strip's height of 40 and the control's
    // height of 20.
    CVerticalSwitch* sw = new CVerticalSwitch(CRect(0, 0, 10, 20), &rec, 1, strip);
    strip->forget();
    frame->addView(sw);
    EXPECT_EQ(sw->getNumPositions(), 2);
    EXPECT_EQ(frame->renderToImage().red(5, 5), 0);
    // The first click is near the top and the second near the bottom. Turning on and then off
    // shows that a click toggles the switch, wherever it lands.
    frame->onMouseDown(CPoint(5, 2), kLButton);
    frame->onMouseUp(CPoint(5, 2), kLButton);
    EXPECT_EQ(sw->getValue(), 1.f);
    EXPECT_EQ(frame->renderToImage().red(5, 5), 200);
    frame->onMouseDown(CPoint(5, 18), kLButton);
    frame->onMouseUp(CPoint(5, 18), kLButton);
    EXPECT_EQ(sw->getValue(), 0.f);
    // Each click is a full gesture of its own, with one value message between its begin and end.
    const std::vector<std::string> expected = {
        "listener begin 1", "editor begin 1", "value 1", "listener end 1", "editor end 1",
        "listener begin 1", "editor begin 1", "value 1", "listener end 1", "editor end 1"};
    EXPECT_EQ(rec.events, expected);
    frame->forget();
}

TEST(Gui, SplashScreenShowsItsPictureAboveEverythingUntilTheNextClick)
{
    Recorder rec;
    const auto png = makePng(40, 30, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_paint(cr);
    });
    CBitmap* picture = new CBitmap(png.data(), png.size());
    CFrame* frame = new CFrame(CRect(0, 0, 40, 40), nullptr, &rec);
    // Lies partly under the picture, which covers rows 0 to 29, and partly below it, so clicks in
    // both areas can be tested.
    ClickCounter* under = new ClickCounter(CRect(0, 10, 40, 40));
    // The first rectangle is the area that reacts to a click, the last one where the picture
    // appears.
    frame->addView(new CSplashScreen(CRect(0, 0, 40, 10), &rec, -1, picture, CRect(0, 0, 40, 30)));
    frame->addView(under);
    picture->forget();

    EXPECT_EQ(frame->renderToImage().green(20, 20), 0);
    frame->onMouseDown(CPoint(20, 5), kLButton);
    // While the picture is up it is the frame's modal view, which is what keeps clicks from the
    // views behind it.
    ASSERT_NE(frame->getModalView(), nullptr);
    const CImage shown = frame->renderToImage();
    EXPECT_EQ(shown.green(20, 20), 255);          // over the view added after the splash control
    EXPECT_EQ(shown.green(20, 35), 0);            // only inside the display rectangle
    frame->onMouseDown(CPoint(20, 35), kLButton); // outside the picture: nothing reacts
    EXPECT_EQ(under->clicks, 0);
    frame->onMouseDown(CPoint(20, 20), kLButton); // on the picture: hides it
    EXPECT_EQ(frame->getModalView(), nullptr);
    // The click that closes the picture is used up by it and does not reach the view behind.
    EXPECT_EQ(under->clicks, 0);
    EXPECT_EQ(frame->renderToImage().green(20, 20), 0);
    // One message for showing the picture and one for hiding it.
    const std::vector<std::string> expected = {"value -1", "value -1"}; // no edit gestures
    EXPECT_EQ(rec.events, expected);

    // Closing the frame while the picture is up leaves nothing behind.
    const long alive = CBaseObject::liveObjects();
    frame->onMouseDown(CPoint(20, 5), kLButton);
    // Showing the picture adds exactly one object.
    EXPECT_EQ(CBaseObject::liveObjects(), alive + 1);
    frame->forget();
}

struct TimerTarget : CBaseObject {
    int fired = 0;
    // When set, the target gives up this timer reference during the next message.
    CVSTGUITimer* stopOnFire = nullptr;
    CMessageResult notify(CBaseObject*, const char* message) override
    {
        // Compares the pointer, not the text, so a message counts only if it is the same string
        // object.
        if (message != CVSTGUITimer::kMsgTimer) return kMessageUnknown;
        ++fired;
        if (stopOnFire != nullptr) {
            stopOnFire->forget();
            // Cleared after the release, so a later message cannot release the timer a second
            // time.
            stopOnFire = nullptr;
        }
        return kMessageNotified;
    }
};

TEST(Gui, TimerFiresOnThePollAtOrAfterItsDueTimeWithoutCatchingUp)
{
    using namespace std::chrono_literals;
    TimerTarget target;
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 0u);
    CVSTGUITimer* timer = new CVSTGUITimer(&target, 100);
    EXPECT_FALSE(timer->isRunning());
    // The test passes its own times to pollTimers instead of sleeping. t0 is taken before start,
    // so the timer falls due slightly after t0 + 100 ms, and the poll at 132 ms leaves room for
    // that delay.
    const auto t0 = CVSTGUITimer::Clock::now();
    timer->start();
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 1u);
    CVSTGUITimer::pollTimers(t0 + 66ms); // a host idling at 15 Hz
    EXPECT_EQ(target.fired, 0);
    CVSTGUITimer::pollTimers(t0 + 132ms);
    EXPECT_EQ(target.fired, 1);
    // Only 66 ms after the last message, so nothing is due yet.
    CVSTGUITimer::pollTimers(t0 + 198ms);
    EXPECT_EQ(target.fired, 1);
    CVSTGUITimer::pollTimers(t0 + 264ms);
    EXPECT_EQ(target.fired, 2);
    CVSTGUITimer::pollTimers(t0 + 5s); // a long pause: one message, not fifty
    EXPECT_EQ(target.fired, 3);
    CVSTGUITimer::pollTimers(t0 + 5s + 50ms);
    EXPECT_EQ(target.fired, 3);
    EXPECT_TRUE(timer->stop());
    // A stopped timer stays silent however much time passes.
    CVSTGUITimer::pollTimers(t0 + 60s);
    EXPECT_EQ(target.fired, 3);
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 0u);

    // A target may release the timer from inside its own message.
    timer->start();
    // The target now gives up the test's only reference, so there is no forget at the end. The
    // release happens inside pollTimers, which must cope with a timer vanishing while its message
    // is being delivered.
    target.stopOnFire = timer;
    CVSTGUITimer::pollTimers(t0 + 120s);
    EXPECT_EQ(target.fired, 4);
    EXPECT_EQ(CVSTGUITimer::runningTimers(), 0u);
}

TEST(Gui, TimerMessageIsTheSameStringObjectEverywhere)
{
    // EXPECT_EQ on two char pointers compares addresses, which is the comparison TimerTarget
    // relies on.
    EXPECT_EQ(::kMsgTimer, CVSTGUITimer::kMsgTimer);
    const std::string copy = CVSTGUITimer::kMsgTimer;
    // Equal text in another buffer has another address and must not pass for the message.
    EXPECT_NE(copy.c_str(), CVSTGUITimer::kMsgTimer);
}

TEST(Gui, X11BackEndFailsCleanlyWithoutADisplay)
{
    const char* saved = std::getenv("DISPLAY");
    // Copied before unsetenv, which may invalidate the pointer from getenv. After that, saved
    // serves only to tell whether the variable was set.
    const std::string display = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    const long before = CBaseObject::liveObjects();
    // The parent handle is a made-up number; opening has to fail for want of a display.
    CFrame* frame = new CFrame(CRect(0, 0, 64, 64), reinterpret_cast<void*>(0x1234), nullptr);
    // A failed opening still leaves a usable frame object, which is simply closed and has to be
    // released as usual.
    EXPECT_FALSE(frame->isOpen());
    frame->idle(); // harmless
    frame->forget();
    EXPECT_EQ(CBaseObject::liveObjects(), before);
    if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

} // namespace
