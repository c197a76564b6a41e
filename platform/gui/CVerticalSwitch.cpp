/*
 * Turns the value into one picture of a vertical strip, and a pointer position back into a value.
 * maxPositions_ sets the steps of the value and subPixmaps_ the pictures to choose from; the two
 * may differ. pressed_ marks a running gesture, from beginEdit() on the press to endEdit() on
 * release or cancel.
 */
#include "platform/gui/CVerticalSwitch.h"

#include "platform/gui/CBitmap.h"

#include <algorithm>
#include <cmath>

CVerticalSwitch::CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                                 CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), heightOfOneImage_(size.getHeight()), offset_(offset)
{
    const CCoord h = background != nullptr ? background->getHeight() : 0;
    // A bitmap 100 high with a switch 40 high gives 2 pictures, the rest being cut off. At least 1
    // is kept, so the last index, count minus one, is not negative.
    subPixmaps_ =
        heightOfOneImage_ > 0 ? std::max<int32_t>(1, static_cast<int32_t>(h / heightOfOneImage_)) : 1;
    maxPositions_ = subPixmaps_;
}

CVerticalSwitch::CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                                 int32_t subPixmaps, CCoord heightOfOneImage, int32_t maxPositions,
                                 CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), subPixmaps_(std::max<int32_t>(1, subPixmaps)),
      heightOfOneImage_(heightOfOneImage), maxPositions_(std::max<int32_t>(1, maxPositions)), offset_(offset)
{
}

void CVerticalSwitch::draw(CDrawContext* context)
{
    if (background_ != nullptr) {
        const float v = std::clamp((value_ - min_) / (max_ - min_), 0.f, 1.f);
        // Rounds to the nearest position: with 4 positions, v = 0.4 gives 1.2 + 0.5, so position
        // 1.
        const int32_t position =
            static_cast<int32_t>(std::floor(v * static_cast<float>(maxPositions_ - 1) + 0.5f));
        // With more positions than pictures, the last picture serves for the remaining ones.
        const int32_t picture = std::min(position, subPixmaps_ - 1);
        background_->draw(context, size_, CPoint(offset_.x, offset_.y + picture * heightOfOneImage_));
    }
    setDirty(false);
}

float CVerticalSwitch::valueAt(const CPoint& where) const
{
    // A single position would make the divisor in the result zero.
    if (maxPositions_ < 2) return min_;
    const CCoord step = size_.getHeight() / maxPositions_;
    // With height 90 and 3 positions a step is 30, so 45 below the top gives position 1, the
    // middle value. A drag beyond either end is held at the end position.
    int32_t position = static_cast<int32_t>((where.y - size_.top) / step);
    position = std::clamp<int32_t>(position, 0, maxPositions_ - 1);
    return min_ + (max_ - min_) * static_cast<float>(position) / static_cast<float>(maxPositions_ - 1);
}

void CVerticalSwitch::change(float next)
{
    if (next == value_) return;
    setValue(next);
    valueChanged();
}

CMouseEventResult CVerticalSwitch::onMouseDown(const CPoint& where, CButtonState buttons)
{
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    beginEdit();
    pressed_ = true;
    // The pointer's place does not count here: a value below the middle goes to max_, any other to
    // min_.
    if (maxPositions_ == 2)
        change(value_ < (min_ + max_) / 2 ? max_ : min_);
    else
        change(valueAt(where));
    return kMouseEventHandled;
}

CMouseEventResult CVerticalSwitch::onMouseMoved(const CPoint& where, CButtonState)
{
    if (!pressed_) return kMouseEventNotHandled;
    if (maxPositions_ > 2) change(valueAt(where));
    return kMouseEventHandled;
}

CMouseEventResult CVerticalSwitch::onMouseUp(const CPoint&, CButtonState)
{
    if (!pressed_) return kMouseEventNotHandled;
    pressed_ = false;
    endEdit();
    return kMouseEventHandled;
}

void CVerticalSwitch::onMouseCancel()
{
    if (!pressed_) return;
    pressed_ = false;
    endEdit();
}
