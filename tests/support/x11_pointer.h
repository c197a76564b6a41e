// The pointer moved as a user moves it (XTest), for tests that drive an editor in a real X server.
// Include it after GoogleTest: the X11 macros (None, Bool, Status) clash with its names.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

/** The middle of the editor's order knob, in the editor window's coordinates. */
constexpr int kOrderKnobX = 338 + 32, kOrderKnobY = 215 + 32;

/** Presses button 1 at (x, y) of `window`, moves the pointer up by 10 pixels `steps` times and
 *  lets go; `pump(ms)` gives the editor time to handle the events after each move. */
template <typename Pump>
void dragUpward(Display* display, Window window, int x, int y, int steps, Pump&& pump)
{
    int rootX = 0, rootY = 0;
    Window unused = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &unused);
    const int screen = DefaultScreen(display);
    XTestFakeMotionEvent(display, screen, rootX, rootY, CurrentTime);
    XSync(display, False);
    pump(30);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    pump(30);
    for (int step = 1; step <= steps; ++step) {
        XTestFakeMotionEvent(display, screen, rootX, rootY - 10 * step, CurrentTime);
        XSync(display, False);
        pump(20);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    pump(30);
}

} // namespace testsupport
