/*
 * Stores a control's value and passes user edits to the listener and, for gestures, through the
 * frame to the editor; setValue() alone reports nothing.
 */
#include "platform/gui/CControl.h"

#include "platform/gui/CFrame.h"

CControl::CControl(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag)
{
    if (background != nullptr) setBackground(background);
}

void CControl::setValue(float value)
{
    if (value != value_) {
        value_ = value;
        setDirty();
    }
}

void CControl::valueChanged()
{
    if (listener_ != nullptr) listener_->valueChanged(this);
}

void CControl::beginEdit()
{
    if (editing_++ > 0) return;
    if (listener_ != nullptr) listener_->controlBeginEdit(this);
    if (frame_ != nullptr) frame_->beginEdit(tag_);
}

void CControl::endEdit()
{
    // Only the outermost pair is reported: of begin, begin, end, end, the first and the fourth. An
    // unmatched end is ignored.
    if (editing_ == 0 || --editing_ > 0) return;
    if (listener_ != nullptr) listener_->controlEndEdit(this);
    if (frame_ != nullptr) frame_->endEdit(tag_);
}
