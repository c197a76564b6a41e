// The editor in a real X11 window: a private Xvfb server (started here when the machine has
// one), a parent window standing in for the host's, events delivered through the idle call.
#include "platform/gui/Toolkit.h"
#include "tests/editor/editor_support.h"
#include "tests/support/private_x_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

namespace tessa::test {
namespace {

/** An Xvfb of our own for the duration of one test; DISPLAY points at it meanwhile. */
struct ServerAndDisplay {
    testsupport::PrivateXServer server{"800x600x24", 5000};
    testsupport::ScopedDisplay display{server.name()};
    bool ready() const { return server.ready(); }
};

Window onlyChild(Display* d, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, parent, &root, &up, &children, &n);
    const Window child = n == 1 ? children[0] : 0;
    if (children != nullptr) XFree(children);
    return n == 1 ? child : (n == 0 ? 0 : static_cast<Window>(-1));
}

void idleFor(AEffEditor* editor, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        editor->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void sendButton(Display* d, Window w, int type, int x, int y)
{
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    XSendEvent(d, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(d);
}

TEST(EditorX11, OpensAsAChildOfTheHostWindowDrawsAndTakesClicks)
{
    ServerAndDisplay server;
    if (!server.ready()) GTEST_SKIP() << "no Xvfb on this machine";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 644, 480, 0, 0, 0);
    XMapWindow(d, parent);
    XSync(d, False);

    takeHostCalls();
    FakeEngine engine;
    auto* effect = new FakeEffect;
    effect->values[1] = 0.f;
    AEffEditor* editor = createEditor(effect, &engine);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(editor->open(reinterpret_cast<void*>(parent)));
    ::testing::internal::GetCapturedStderr();
    idleFor(editor, 10);

    const Window child = onlyChild(d, parent);
    ASSERT_NE(child, 0u);
    ASSERT_NE(child, static_cast<Window>(-1));
    XWindowAttributes a;
    XGetWindowAttributes(d, child, &a);
    EXPECT_EQ(a.width, 644);
    EXPECT_EQ(a.height, 480);
    EXPECT_EQ(a.map_state, IsViewable);

    // The window shows what the headless drawing path draws.
    const CImage expected = static_cast<tessa::TessaloquinEditor*>(editor)->getFrame()->renderToImage();
    idleFor(editor, 2);
    XImage* shown = XGetImage(d, child, 0, 0, 644, 480, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    for (const CPoint p :
         {CPoint(5, 5), CPoint(50, 117), CPoint(370, 117), CPoint(320, 470), CPoint(150, 240)}) {
        const unsigned long px = XGetPixel(shown, static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_EQ(px & 0xffffff, expected.pixel(static_cast<int>(p.x), static_cast<int>(p.y)) & 0xffffff)
            << p.x << "," << p.y;
    }
    XDestroyImage(shown);

    // A click on the stereo-link switch toggles it, bracketed by an edit gesture.
    const CRect sw = static_cast<tessa::TessaloquinEditor*>(editor)->getControl(1)->getViewSize();
    const int x = static_cast<int>((sw.left + sw.right) / 2), y = static_cast<int>((sw.top + sw.bottom) / 2);
    sendButton(d, child, ButtonPress, x, y);
    sendButton(d, child, ButtonRelease, x, y);
    idleFor(editor, 10);
    EXPECT_EQ(effect->values[1], 1.f);
    const std::vector<HostCall> calls = {
        {vst2::kHostBeginEdit, 1, 0.f}, {vst2::kHostAutomate, 1, 1.f}, {vst2::kHostEndEdit, 1, 0.f}};
    EXPECT_EQ(takeHostCalls(), calls);

    editor->close();
    XSync(d, False);
    EXPECT_EQ(onlyChild(d, parent), 0u);

    // A host that destroys its window before closing the editor does not bring the process down.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(editor->open(reinterpret_cast<void*>(parent)));
    ::testing::internal::GetCapturedStderr();
    XDestroyWindow(d, parent);
    XSync(d, False);
    idleFor(editor, 5);
    editor->close();
    // Nor does a parent id that is no window at all.
    EXPECT_FALSE(editor->open(reinterpret_cast<void*>(parent)));

    delete effect;
    XCloseDisplay(d);
}

} // namespace
} // namespace tessa::test
