// A clickable area that shows a picture over a larger part of the frame until the next click.
//
// The picture is shown by a modal view of the frame, drawn above every other view; while it
// is shown, clicks reach only that view. Showing and hiding each set the value (maximum when
// shown, minimum when hidden) and tell the listener; no edit gesture is reported.
// Threads: [ui].
#pragma once

#include "platform/gui/CControl.h"

class CSplashScreen : public CControl {
  public:
    CSplashScreen(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
                  const CRect& toDisplay, const CPoint& offset = CPoint());
    ~CSplashScreen() override;

    /** Draws nothing: the strip shows what lies behind it. */
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(const CPoint& where, CButtonState buttons) override;
    void removed(CFrame* frame) override;

    /** Shows the picture (does nothing when it is shown or the control is not in a frame). */
    void splash();
    /** Hides the picture again. */
    void unSplash();
    bool isShowing() const { return shown_ != nullptr; }
    const CRect& getDisplayRect() const { return toDisplay_; }

  private:
    class PictureView;
    friend class PictureView;

    CRect toDisplay_;
    CPoint offset_;
    CView* shown_ = nullptr; // the frame's modal view while shown; the frame owns it
};
