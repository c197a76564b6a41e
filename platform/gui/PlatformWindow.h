// The window system side of a frame (internal to the toolkit).
#pragma once

#include "platform/gui/CRect.h"

#include <memory>

struct _cairo_surface;
class CFrame;

namespace tessa::gui {

class PlatformWindow {
  public:
    virtual ~PlatformWindow() = default;
    /** Hands pending window events to the frame. */
    virtual void processEvents(CFrame& frame) = 0;
    /** Copies `region` of the frame's image to the window. */
    virtual void present(_cairo_surface* image, const CRect& region) = 0;
};

/** A child window of the X11 window `parent`, on a display connection of its own; null when
 *  no display can be opened or the window cannot be made. */
std::unique_ptr<PlatformWindow> createX11Window(void* parent, int width, int height);

} // namespace tessa::gui
