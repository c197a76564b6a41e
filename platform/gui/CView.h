// A rectangle of the frame that draws itself and may take mouse input.
//
// Coordinates are the frame's. A view becomes dirty when something it shows changes; the
// frame redraws dirty views when the host next gives the editor idle time.
// Threads: [ui].
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CRect.h"

class CBitmap;
class CDrawContext;
class CFrame;

/** Mouse buttons and modifier keys of a mouse event. */
enum CButton : int32_t {
    kLButton = 1 << 0,
    kMButton = 1 << 1,
    kRButton = 1 << 2,
    kShift = 1 << 3,
    kControl = 1 << 4,
    kAlt = 1 << 5,
    kDoubleClick = 1 << 6,
};
using CButtonState = int32_t;

enum CMouseEventResult {
    kMouseEventNotHandled = 0,
    kMouseEventHandled = 1,                               ///< and send me the moves and the release
    kMouseDownEventHandledButDontNeedMovedOrUpEvents = 2, ///< a click, nothing more
};

class CView : public CBaseObject {
  public:
    explicit CView(const CRect& size);
    /** Releases the background bitmap. */
    ~CView() override;

    /** Draws the background bitmap, if any, into the view's rectangle. */
    virtual void draw(CDrawContext* context);

    virtual CMouseEventResult onMouseDown(const CPoint& where, CButtonState buttons);
    virtual CMouseEventResult onMouseUp(const CPoint& where, CButtonState buttons);
    virtual CMouseEventResult onMouseMoved(const CPoint& where, CButtonState buttons);
    /** The frame takes the mouse away during a gesture (view disabled, removed, window
     *  closed): finish what onMouseDown started without changing anything. */
    virtual void onMouseCancel() {}
    /** Wheel turned by `distance` notches (positive away from the user). */
    virtual bool onWheel(const CPoint& where, float distance, CButtonState buttons);

    virtual void setDirty(bool dirty = true) { dirty_ = dirty; }
    virtual bool isDirty() const { return dirty_; }
    /** Asks for a redraw of the whole view. */
    void invalid() { setDirty(true); }

    /** Opacity of everything the view draws, 0 to 1. */
    virtual void setAlphaValue(float alpha);
    float getAlphaValue() const { return alpha_; }
    virtual void setMouseEnabled(bool enabled);
    bool getMouseEnabled() const { return mouseEnabled_; }
    virtual void setVisible(bool visible);
    bool isVisible() const { return visible_; }

    const CRect& getViewSize() const { return size_; }
    virtual void setViewSize(const CRect& size);
    virtual bool hitTest(const CPoint& where) const { return size_.pointInside(where); }

    /** The view keeps its own reference to `bitmap` (null for none). */
    virtual void setBackground(CBitmap* bitmap);
    CBitmap* getBackground() const { return background_; }

    CFrame* getFrame() const { return frame_; }
    /** Called by the frame when the view is added to it and when it is taken out. */
    virtual void attached(CFrame* frame) { frame_ = frame; }
    virtual void removed(CFrame* frame);

  protected:
    CRect size_;
    CFrame* frame_ = nullptr;
    CBitmap* background_ = nullptr;
    float alpha_ = 1.f;
    bool mouseEnabled_ = true;
    bool visible_ = true;
    bool dirty_ = true;
};
