// A switch drawn from a vertical strip of pictures, one per position, top to bottom.
//
// Mouse: with two positions a click toggles; with more, the position under the pointer is
// taken and follows a drag. A gesture is bracketed by beginEdit and endEdit.
// Threads: [ui].
#pragma once

#include "platform/gui/CControl.h"

class CVerticalSwitch : public CControl {
  public:
    /** One picture per position, each as tall as the switch; the bitmap's height tells how many. */
    CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
                    const CPoint& offset = CPoint());
    CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
                    CCoord heightOfOneImage, int32_t maxPositions, CBitmap* background,
                    const CPoint& offset = CPoint());

    /** Shows the picture of the nearest position. */
    void draw(CDrawContext* context) override;

    CMouseEventResult onMouseDown(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseUp(const CPoint& where, CButtonState buttons) override;
    CMouseEventResult onMouseMoved(const CPoint& where, CButtonState buttons) override;
    void onMouseCancel() override;

    int32_t getNumPositions() const { return maxPositions_; }
    int32_t getNumSubPixmaps() const { return subPixmaps_; }
    CCoord getHeightOfOneImage() const { return heightOfOneImage_; }

  private:
    float valueAt(const CPoint& where) const;
    void change(float next);

    int32_t subPixmaps_;
    CCoord heightOfOneImage_;
    int32_t maxPositions_;
    CPoint offset_;
    bool pressed_ = false;
};
