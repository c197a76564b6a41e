/*
 * Paints the picture that matches the value and turns left-button drags and wheel turns into new
 * values. A press stores an anchor point and value, and each move works from that anchor, so
 * rounding does not build up along a drag. Moves, release and cancel do nothing without a press,
 * and whichever of release or cancel comes first ends the edit.
 */
#include "platform/gui/CAnimKnob.h"

#include "platform/gui/CBitmap.h"

#include <algorithm>

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag, int32_t subPixmaps,
                     CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), subPixmaps_(subPixmaps), heightOfOneImage_(heightOfOneImage),
      offset_(offset)
{
}

void CAnimKnob::draw(CDrawContext* context)
{
    if (background_ != nullptr && subPixmaps_ > 0) {
        float v = inverseBitmap_ ? 1.f - value_ : value_;
        v = std::clamp(v, 0.f, 1.f);
        // With 64 pictures, 0.5 gives 31.5 and so picture 31; the last one shows only at 1.
        const int32_t picture = static_cast<int32_t>(v * static_cast<float>(subPixmaps_ - 1));
        background_->draw(context, size_, CPoint(offset_.x, offset_.y + picture * heightOfOneImage_));
    }
    setDirty(false);
}

CMouseEventResult CAnimKnob::onMouseDown(const CPoint& where, CButtonState buttons)
{
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    beginEdit();
    dragging_ = true;
    fine_ = (buttons & kShift) != 0;
    anchor_ = where;
    anchorValue_ = bounded(value_);
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseMoved(const CPoint& where, CButtonState buttons)
{
    if (!dragging_) return kMouseEventNotHandled;
    const bool fine = (buttons & kShift) != 0;
    if (fine != fine_) {
        // Changing speed mid-gesture continues from where the knob is now.
        fine_ = fine;
        anchor_ = where;
        anchorValue_ = bounded(value_);
    }
    // At the default 200 pixels, 50 up adds a quarter of the range; with Shift, a fortieth.
    const CCoord range = dragRange_ * (fine_ ? 10.0 : 1.0);
    const float next =
        bounded(anchorValue_ + static_cast<float>((anchor_.y - where.y) / range) * (max_ - min_));
    if (next != value_) {
        setValue(next);
        valueChanged();
    }
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseUp(const CPoint&, CButtonState)
{
    if (!dragging_) return kMouseEventNotHandled;
    dragging_ = false;
    endEdit();
    return kMouseEventHandled;
}

void CAnimKnob::onMouseCancel()
{
    if (!dragging_) return;
    dragging_ = false;
    endEdit();
}

bool CAnimKnob::onWheel(const CPoint&, float distance, CButtonState buttons)
{
    float step = subPixmaps_ > 1 ? 1.f / static_cast<float>(subPixmaps_ - 1) : 0.01f;
    // 128 pictures would give 1/127, so the 0.01 floor applies; Shift then cuts it to 0.001.
    step = std::max(step, 0.01f) * (max_ - min_);
    if (buttons & kShift) step *= 0.1f;
    const float next = bounded(value_ + distance * step);
    // At a limit the wheel is still consumed, but no empty edit is sent.
    if (next == value_) return true;
    beginEdit();
    setValue(next);
    valueChanged();
    endEdit();
    return true;
}
