// The editor's window: owns its views, draws them back to front over a background colour and
// bitmap, and routes mouse input to them.
//
// Two back ends share one drawing path (a cairo image the size of the frame):
//  - headless, when the parent window is null: nothing is shown; tests and screenshots read
//    the image (renderToImage, renderToPNG) and feed mouse events by calling onMouseDown etc.;
//  - X11, when the parent is an X11 Window id: a child window of it on a display connection of
//    our own. Its events are read and the dirty parts copied to it when idle() is called.
// Threads: [ui]. Every X call happens inside the constructor, idle() and the destructor.
#pragma once

#include "platform/gui/CColor.h"
#include "platform/gui/CView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _cairo_surface;

/** What the frame tells its editor: the edit gestures of controls, by tag. */
class CEditorInterface {
  public:
    virtual ~CEditorInterface() = default;
    virtual void beginEdit(int32_t index) { (void)index; }
    virtual void endEdit(int32_t index) { (void)index; }
};

/** A copy of the frame's pixels: 0xAARRGGBB words (alpha premultiplied), row by row. */
struct CImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    int red(int x, int y) const { return (pixel(x, y) >> 16) & 0xff; }
    int green(int x, int y) const { return (pixel(x, y) >> 8) & 0xff; }
    int blue(int x, int y) const { return pixel(x, y) & 0xff; }
    int alpha(int x, int y) const { return pixel(x, y) >> 24; }
};

namespace tessa::gui {
class PlatformWindow;
}

class CFrame : public CView {
  public:
    /** `systemWindow`: null for the headless back end, else the parent X11 Window id. When
     *  the window cannot be made (no display, bad parent) the frame is not open (isOpen). */
    CFrame(const CRect& size, void* systemWindow, CEditorInterface* editor);
    /** Ends a mouse gesture in progress, then releases every view and the window. */
    ~CFrame() override;

    /** False only when the X11 window could not be made. */
    bool isOpen() const { return open_; }
    CEditorInterface* getEditor() const { return editor_; }

    /** Adds `view` on top and takes over the caller's reference (the frame forgets it when it
     *  is removed or the frame goes). Answers false, and forgets nothing, for null or a view
     *  already in the frame. */
    bool addView(CView* view);
    /** Takes `view` out; with `withForget` the frame's reference is dropped. */
    bool removeView(CView* view, bool withForget = true);
    bool isChild(const CView* view) const;
    int32_t getNbViews() const { return static_cast<int32_t>(views_.size()); }
    /** Back to front; null past the end. */
    CView* getView(int32_t index) const;

    void setBackgroundColor(const CColor& color);
    const CColor& getBackgroundColor() const { return backgroundColor_; }

    /** A view drawn above all others that alone receives clicks while set; the frame takes
     *  over the reference. Null removes (and forgets) the current one. */
    void setModalView(CView* view);
    CView* getModalView() const { return modal_; }

    /** Asks for a redraw of part of the frame at the next idle. */
    void invalidRect(const CRect& rect);
    /** Reads window events, then redraws what became dirty. */
    void idle();
    void processEvents();
    void redrawDirty();

    /** Draws everything now and answers the pixels. */
    CImage renderToImage();
    /** Draws everything now and writes a PNG file; false when it cannot be written. */
    bool renderToPNG(const std::string& path);
    /** Draws background, views and modal view, clipped to `update`. */
    void drawRect(CDrawContext* context, const CRect& update);
    void draw(CDrawContext* context) override;

    /** Mouse input in frame coordinates: the topmost visible, mouse-enabled view under the
     *  pointer that handles the press receives the moves and the release that follow. */
    CMouseEventResult onMouseDown(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseUp(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseMoved(const CPoint& where, CButtonState buttons) override;
    bool onWheel(const CPoint& where, float distance, CButtonState buttons) override;
    /** Ends the gesture of `view` if it has the mouse (onMouseCancel). */
    void releaseMouse(CView* view);
    CView* getMouseDownView() const { return mouseView_; }

    /** Forwarded to the editor. */
    void beginEdit(int32_t index);
    void endEdit(int32_t index);

  private:
    void drawView(CDrawContext* context, CView* view, const CRect& update);
    CRect dirtyRegion() const;

    std::vector<CView*> views_;
    CView* modal_ = nullptr;
    CView* mouseView_ = nullptr;
    CColor backgroundColor_ = kBlackCColor;
    CEditorInterface* editor_;
    _cairo_surface* image_ = nullptr;
    std::unique_ptr<tessa::gui::PlatformWindow> platform_;
    bool open_ = true;
    CRect invalid_;
};
