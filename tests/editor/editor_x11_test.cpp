// The editor in a real X11 window: a private Xvfb server (started here when the machine has
// one), a parent window standing in for the host's, events delivered through the idle call.
#include "platform/gui/Toolkit.h"
#include "tests/editor/editor_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessa::test {
namespace {

/** An Xvfb of our own for the duration of one test; DISPLAY points at it meanwhile. */
class PrivateXServer {
  public:
    PrivateXServer()
    {
        const char* saved = std::getenv("DISPLAY");
        hadDisplay_ = saved != nullptr;
        if (hadDisplay_) savedDisplay_ = saved;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Xvfb picks a free display and writes its number to the pipe once it accepts clients.
            const std::string fd = std::to_string(fds[1]);
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive the test, however it ends
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                  "800x600x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 5000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~PrivateXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (hadDisplay_)
            setenv("DISPLAY", savedDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    bool ready() const { return !display_.empty(); }

  private:
    pid_t pid_ = -1;
    std::string display_;
    bool hadDisplay_ = false;
    std::string savedDisplay_;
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
    PrivateXServer server;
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
