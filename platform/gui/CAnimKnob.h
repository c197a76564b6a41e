// A knob drawn from a vertical strip of equally tall pictures, one per position.
//
// Mouse: press, then drag up to raise and down to lower the value; `dragRange` pixels cover
// the whole range (ten times as many with Shift held). The wheel moves one picture per notch,
// at least 1 % of the range. A gesture is bracketed by beginEdit and endEdit.
// Threads: [ui].
#pragma once

#include "platform/gui/CControl.h"

class CAnimKnob : public CControl {
  public:
    CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
              CCoord heightOfOneImage, CBitmap* background, const CPoint& offset = CPoint());

    /** Shows picture trunc(value * (subPixmaps - 1)), the value kept within 0 to 1. */
    void draw(CDrawContext* context) override;

    CMouseEventResult onMouseDown(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseUp(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseMoved(const CPoint& where, CButtonState buttons) override;
    void onMouseCancel() override;
    bool onWheel(const CPoint& where, float distance, CButtonState buttons) override;

    /** Pictures run from the last to the first as the value rises. */
    void setInverseBitmap(bool inverse)
    {
        inverseBitmap_ = inverse;
        setDirty();
    }
    int32_t getNumSubPixmaps() const { return subPixmaps_; }
    CCoord getHeightOfOneImage() const { return heightOfOneImage_; }

    static constexpr CCoord kDefaultDragRange = 200;

  protected:
    int32_t subPixmaps_;
    CCoord heightOfOneImage_;
    CPoint offset_;
    bool inverseBitmap_ = false;

  private:
    CCoord dragRange_ = kDefaultDragRange;
    bool dragging_ = false;
    bool fine_ = false;
    CPoint anchor_;
    float anchorValue_ = 0.f;
};
