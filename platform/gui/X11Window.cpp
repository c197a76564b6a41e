// The X11 back end: a child window of the host's window on a display connection of our own.
//
// Everything runs on the thread that opens the frame and calls its idle(); no Xlib call is
// made anywhere else, so the process need not have called XInitThreads. Frames of several
// instances may live on several threads, each on its own connection; the one thing they share,
// the process's X error handler, is managed under a lock (ErrorTrap). The frame's image is
// copied to the window with XPutImage: our pixels are 32-bit 0xAARRGGBB words, which is what a
// 24-bit TrueColor visual with 8-bit channels takes.
#include "platform/gui/CFrame.h"
#include "platform/gui/PlatformWindow.h"

#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace tessa::gui {
namespace {

// X reports protocol errors (a parent id that is not a window, a parent the host already
// destroyed) through one process-wide handler whose default ends the process. Around our own
// requests that may fail, a handler of ours records the error instead.
//
// The handler is the process's, and editors of several instances may open and close on several
// threads at once: the traps share one installation. The first trap to start installs our
// handler and keeps the one it replaced (the host's); the last to finish puts that back. Each
// trap watches its own display connection; an error on any other connection (the host's own)
// goes on to the host's handler as if we were not there.
using ErrorHandler = int (*)(Display*, XErrorEvent*);

struct TrapState {
    std::mutex mutex;
    int active = 0;                  // traps started and not finished
    ErrorHandler previous = nullptr; // the handler our installation replaced
    struct Watch {
        Display* display;
        bool* failed;
    };
    std::vector<Watch> watches;
};

TrapState& trapState()
{
    static TrapState state;
    return state;
}

int trapError(Display* display, XErrorEvent* event)
{
    ErrorHandler forward = nullptr;
    {
        TrapState& s = trapState();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const TrapState::Watch& w : s.watches)
            if (w.display == display) {
                *w.failed = true;
                return 0;
            }
        forward = s.previous;
    }
    return forward != nullptr ? forward(display, event) : 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* d) : display_(d)
    {
        XSync(display_, False); // errors of earlier requests are not ours to catch
        TrapState& s = trapState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.watches.push_back({display_, &failed_});
        if (s.active++ == 0) s.previous = XSetErrorHandler(trapError);
    }
    ~ErrorTrap() { finish(); }
    /** Waits for the server's answers; true when any request since the start failed. */
    bool finish()
    {
        if (!done_) {
            XSync(display_, False);
            TrapState& s = trapState();
            std::lock_guard<std::mutex> lock(s.mutex);
            for (auto it = s.watches.begin(); it != s.watches.end(); ++it)
                if (it->failed == &failed_) {
                    s.watches.erase(it);
                    break;
                }
            if (--s.active == 0) {
                // Put the replaced handler back, unless someone installed another meanwhile.
                const ErrorHandler current = XSetErrorHandler(s.previous);
                if (current != trapError) XSetErrorHandler(current);
                s.previous = nullptr;
            }
            done_ = true;
        }
        return failed_;
    }

  private:
    Display* display_;
    bool failed_ = false;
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
    case Button1:
        return kLButton;
    case Button2:
        return kMButton;
    case Button3:
        return kRButton;
    default:
        return 0;
    }
}

class X11Window final : public PlatformWindow {
  public:
    X11Window(Display* display, Window window, GC gc) : display_(display), window_(window), gc_(gc) {}

    ~X11Window() override
    {
        {
            ErrorTrap trap(display_); // the host may have destroyed its window already
            XFreeGC(display_, gc_);
            if (alive_) XDestroyWindow(display_, window_);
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
            case DestroyNotify:
                // The host destroyed its window, and ours with it, before closing the editor.
                if (e.xdestroywindow.window == window_) alive_ = false;
                break;
            case Expose:
                frame.invalidRect(CRect(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                        e.xexpose.y + e.xexpose.height));
                break;
            case ButtonPress: {
                const CPoint where(e.xbutton.x, e.xbutton.y);
                if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                    frame.onWheel(where, e.xbutton.button == Button4 ? 1.f : -1.f,
                                  modifiers(e.xbutton.state));
                    break;
                }
                CButtonState b = pressedButton(e.xbutton.button) | modifiers(e.xbutton.state);
                if (e.xbutton.button == Button1 && e.xbutton.time >= lastClickTime_ &&
                    e.xbutton.time - lastClickTime_ < 300)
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
            case MotionNotify:
                // Only the latest position matters.
                while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &e)) {
                }
                frame.onMouseMoved(CPoint(e.xmotion.x, e.xmotion.y), heldButtons(e.xmotion.state));
                break;
            default:
                break;
            }
        }
    }

    void present(cairo_surface_t* image, const CRect& region) override
    {
        if (!alive_ || region.isEmpty()) return;
        // Our window may go with the host's at any moment; a failed copy must not end the process.
        ErrorTrap trap(display_);
        XImage ximage{};
        ximage.width = cairo_image_surface_get_width(image);
        ximage.height = cairo_image_surface_get_height(image);
        ximage.xoffset = 0;
        ximage.format = ZPixmap;
        ximage.data = reinterpret_cast<char*>(cairo_image_surface_get_data(image));
        const uint32_t probe = 1;
        ximage.byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
        ximage.bitmap_unit = 32;
        ximage.bitmap_bit_order = ximage.byte_order;
        ximage.bitmap_pad = 32;
        ximage.depth = 24;
        ximage.bytes_per_line = cairo_image_surface_get_stride(image);
        ximage.bits_per_pixel = 32;
        ximage.red_mask = 0xff0000;
        ximage.green_mask = 0x00ff00;
        ximage.blue_mask = 0x0000ff;
        if (XInitImage(&ximage) != 0) {
            const int x = static_cast<int>(region.left), y = static_cast<int>(region.top);
            XPutImage(display_, window_, gc_, &ximage, x, y, x, y, static_cast<unsigned>(region.getWidth()),
                      static_cast<unsigned>(region.getHeight()));
        }
        if (trap.finish()) alive_ = false;
    }

  private:
    Display* display_;
    Window window_;
    GC gc_;
    Time lastClickTime_ = 0;
    bool alive_ = true;
};

} // namespace

std::unique_ptr<PlatformWindow> createX11Window(void* parent, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    const Window parentWindow = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));

    // Our pixels are 8-bit RGB: a 24-bit TrueColor visual with the usual masks takes them as is.
    XVisualInfo visual{};
    if (XMatchVisualInfo(display, DefaultScreen(display), 24, TrueColor, &visual) == 0 ||
        visual.red_mask != 0xff0000 || visual.green_mask != 0x00ff00 || visual.blue_mask != 0x0000ff) {
        XCloseDisplay(display);
        return nullptr;
    }

    Window window = 0;
    GC gc = nullptr;
    bool failed = false;
    {
        ErrorTrap query(display);
        XWindowAttributes parentAttributes{};
        if (XGetWindowAttributes(display, parentWindow, &parentAttributes) == 0) failed = true;
        failed = query.finish() || failed;
        if (!failed) {
            ErrorTrap create(display);
            XSetWindowAttributes attributes{};
            unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
            attributes.background_pixel = 0;
            attributes.border_pixel = 0;
            attributes.event_mask =
                ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
            // A parent of another visual (an ARGB window, say) takes a child of ours when the
            // child brings its own colormap.
            if (parentAttributes.visual != visual.visual || parentAttributes.depth != 24) {
                attributes.colormap = XCreateColormap(display, parentWindow, visual.visual, AllocNone);
                mask |= CWColormap;
            }
            window = XCreateWindow(display, parentWindow, 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 24, InputOutput, visual.visual, mask,
                                   &attributes);
            gc = XCreateGC(display, window, 0, nullptr);
            XMapWindow(display, window);
            failed = create.finish();
        }
    }
    if (failed || window == 0 || gc == nullptr) {
        XCloseDisplay(display); // also frees what was made on this connection
        return nullptr;
    }
    XFlush(display);
    return std::make_unique<X11Window>(display, window, gc);
}

} // namespace tessa::gui
