// The X11 back end: a child window of the host's window on a display connection of our own.
//
// Everything runs on the thread that opens the frame and calls its idle(); no Xlib call is
// made anywhere else, so the process need not have called XInitThreads.
#include "platform/gui/CFrame.h"
#include "platform/gui/PlatformWindow.h"

#include <cairo-xlib.h>
#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace tessa::gui {
namespace {

// X reports protocol errors (a parent id that is not a window, a parent the host already
// destroyed) through one process-wide handler whose default ends the process. Around our own
// requests that may fail, a handler of ours records the error instead.
bool g_trapped = false;
int trapError(Display*, XErrorEvent*)
{
    g_trapped = true;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : display_(d)
    {
        XSync(display_, False);
        g_trapped = false;
        previous_ = XSetErrorHandler(trapError);
    }
    ~ErrorTrap() { finish(); }
    /** Waits for the server's answers; true when any request failed. */
    bool finish()
    {
        if (!done_) {
            XSync(display_, False);
            XSetErrorHandler(previous_);
            done_ = true;
            previous_ = nullptr;
        }
        return g_trapped;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    bool done_ = false;
};

CButtonState modifiers(unsigned int state)
{
    CButtonState b = 0;
    if (state & ShiftMask) b |= kShift;
    if (state & ControlMask) b |= kControl;
    if (state & Mod1Mask) b |= kAlt;
    return b;
}

CButtonState heldButtons(unsigned int state)
{
    CButtonState b = modifiers(state);
    if (state & Button1Mask) b |= kLButton;
    if (state & Button2Mask) b |= kMButton;
    if (state & Button3Mask) b |= kRButton;
    return b;
}

CButtonState pressedButton(unsigned int button)
{
    switch (button) {
    case Button1: return kLButton;
    case Button2: return kMButton;
    case Button3: return kRButton;
    default: return 0;
    }
}

class X11Window final : public PlatformWindow {
public:
    X11Window(Display* display, Window window, cairo_surface_t* surface)
        : display_(display), window_(window), surface_(surface)
    {
    }

    ~X11Window() override
    {
        cairo_surface_destroy(surface_);
        {
            ErrorTrap trap(display_); // the host may have destroyed its window already
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    }

    void processEvents(CFrame& frame) override
    {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.xany.window != window_) continue;
            switch (e.type) {
            case Expose:
                frame.invalidRect(CRect(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                        e.xexpose.y + e.xexpose.height));
                break;
            case ButtonPress: {
                const CPoint where(e.xbutton.x, e.xbutton.y);
                if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                    frame.onWheel(where, e.xbutton.button == Button4 ? 1.f : -1.f, modifiers(e.xbutton.state));
                    break;
                }
                CButtonState b = pressedButton(e.xbutton.button) | modifiers(e.xbutton.state);
                if (e.xbutton.button == Button1 && e.xbutton.time - lastClickTime_ < 300 &&
                    e.xbutton.time >= lastClickTime_)
                    b |= kDoubleClick;
                if (e.xbutton.button == Button1) lastClickTime_ = e.xbutton.time;
                if (b & (kLButton | kMButton | kRButton)) frame.onMouseDown(where, b);
                break;
            }
            case ButtonRelease:
                if (e.xbutton.button >= Button1 && e.xbutton.button <= Button3)
                    frame.onMouseUp(CPoint(e.xbutton.x, e.xbutton.y),
                                    pressedButton(e.xbutton.button) | modifiers(e.xbutton.state));
                break;
            case MotionNotify: {
                // Only the latest position matters.
                while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &e)) {
                }
                frame.onMouseMoved(CPoint(e.xmotion.x, e.xmotion.y), heldButtons(e.xmotion.state));
                break;
            }
            default: break;
            }
        }
    }

    void present(cairo_surface_t* image, const CRect& region) override
    {
        cairo_t* cr = cairo_create(surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_rectangle(cr, region.left, region.top, region.getWidth(), region.getHeight());
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        XFlush(display_);
    }

private:
    Display* display_;
    Window window_;
    cairo_surface_t* surface_;
    Time lastClickTime_ = 0;
};

} // namespace

std::unique_ptr<PlatformWindow> createX11Window(void* parent, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    const Window parentWindow = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));

    Window window = 0;
    XWindowAttributes parentAttributes{};
    bool failed = false;
    {
        ErrorTrap trap(display);
        if (XGetWindowAttributes(display, parentWindow, &parentAttributes) == 0) failed = true;
        failed = trap.finish() || failed;
        if (!failed) {
            ErrorTrap create(display);
            // Same depth and visual as the parent, so any parent visual is accepted.
            XSetWindowAttributes attributes{};
            attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
            attributes.border_pixel = 0;
            attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                    StructureNotifyMask;
            window = XCreateWindow(display, parentWindow, 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
            XMapWindow(display, window);
            failed = create.finish();
        }
    }
    if (failed || window == 0) {
        XCloseDisplay(display); // also destroys a window that was made
        return nullptr;
    }
    cairo_surface_t* surface = cairo_xlib_surface_create(display, window, parentAttributes.visual, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        XCloseDisplay(display);
        return nullptr;
    }
    XFlush(display);
    return std::make_unique<X11Window>(display, window, surface);
}

} // namespace tessa::gui
