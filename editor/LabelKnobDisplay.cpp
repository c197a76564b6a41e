/*
 * Builds a knob group in one pass: geometry from the bitmap strip, then three views, then the name
 * from the effect, and last the hand-over to the frame and the registrar. Until a view is in the
 * frame a guard holds its reference, so an exception midway leaks nothing. After construction the
 * group keeps plain pointers, which are valid only as long as the frame keeps the views.
 */
#include "editor/LabelKnobDisplay.h"

#include "editor/CManimKnob.h"
#include "editor/IControlRegistrar.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CTextLabel.h"
#include "platform/gui/CVerticalSwitch.h"
#include "platform/gui/CView.h"
#include "platform/vst2/AudioEffect.h"
#include "resources/EditorLayout.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessa {
namespace {

/** "%0.1f" without the process locale (hosts may set a comma as decimal point). */
std::string oneDecimal(double v)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
    return std::string(text, r.ptr);
}

/** Drops the reference of a view that has not reached the frame when building fails. */
struct PendingView {
    CView* view = nullptr;
    ~PendingView()
    {
        if (view != nullptr) view->forget();
    }
    // Takes over the reference and returns the same pointer with its concrete type, so that
    // creation and guarding fit in one expression.
    template <typename T> T* hand(T* v)
    {
        view = v;
        return v;
    }
    // Called once addView has returned: the frame then holds the reference, and a second forget
    // from here would release it twice.
    void handedOver() { view = nullptr; }
};

} // namespace

LabelKnobDisplay::LabelKnobDisplay(IControlRegistrar* registrar, BitmapPtr& bitmap, CFrame* frame, long tag,
                                   CRect area)
{
    const CCoord width = area.getWidth();
    const CCoord bw = bitmap.bitmap->getWidth();
    const CCoord bh = bitmap.bitmap->getHeight();
    // A count of zero or less becomes one, which keeps the division below defined. A strip 200
    // high with 4 frames gives a control 50 high.
    const long n = bitmap.frameCount > 0 ? bitmap.frameCount : 1;
    const CCoord fh = std::trunc(bh / n);

    // Name: the top of the area.
    const CRect labelRect(area.left, area.top, area.left + width, area.top + layout::kLabelHeight);
    // Declared before the first view is created, so that each view is covered from the moment it
    // exists.
    PendingView labelGuard, controlGuard, valueGuard;
    CTextLabel* newLabel = labelGuard.hand(new CTextLabel(labelRect, nullptr, nullptr, 0));

    // Control: centred across the area (fractions dropped), a small gap below the name.
    const CCoord x = std::trunc(area.left + (width - std::trunc(bw)) * 0.5);
    const CCoord y = std::trunc(labelRect.bottom + layout::kControlGap);
    const CRect controlRect(x, y, x + std::trunc(bw), y + fh);
    CControlListener* listener = registrar->getControlListener();
    CControl* newControl = nullptr;
    if (n == 2)
        newControl = controlGuard.hand(new CVerticalSwitch(controlRect, listener, static_cast<int32_t>(tag),
                                                           bitmap.bitmap, CPoint(0, 0)));
    else
        newControl =
            controlGuard.hand(new CManimKnob(controlRect, listener, static_cast<int32_t>(tag),
                                             static_cast<int32_t>(n), fh, bitmap.bitmap, CPoint(0, 0)));

    // Value: 20 pixels where the control ends.
    CRect valueRect = labelRect;
    // Same size as the name's rectangle, moved down: by 75 for a frame 50 high.
    valueRect.offset(0, fh + 20 + 5);
    CTextLabel* newValue = valueGuard.hand(new CTextLabel(valueRect, nullptr, nullptr, 0));

    char text[1024] = {0};
    if (AudioEffect* effect = registrar->getAudioEffect())
        effect->getParameterName(static_cast<int32_t>(tag), text);
    // Guarantees a terminator even if the effect filled the whole buffer.
    text[sizeof text - 1] = 0;
    name = text;

    const std::string line =
        "LKD(" + name + ") at (" + oneDecimal(area.left) + ", " + oneDecimal(area.top) + ")\n";
    std::fputs(line.c_str(), stderr);

    newLabel->setText(name);
    newLabel->setBackColor(kTransparentCColor);
    newLabel->setFrameColor(kTransparentCColor);
    newValue->setBackColor(kTransparentCColor);
    newValue->setFrameColor(kTransparentCColor);

    // Each guard is released, and each member set, only after its addView has succeeded.
    frame->addView(newLabel);
    labelGuard.handedOver();
    label = newLabel;
    frame->addView(newControl);
    controlGuard.handedOver();
    control = newControl;
    frame->addView(newValue);
    valueGuard.handedOver();
    valueDisplay = newValue;

    // Comes last, so the registrar sees only a control that is already in the frame.
    registrar->registerControl(control, tag, nullptr);
}

void LabelKnobDisplay::setDisabled(bool disabled)
{
    const float alpha = disabled ? 0.2f : 1.0f;
    label->setAlphaValue(alpha);
    control->setAlphaValue(alpha);
    valueDisplay->setAlphaValue(alpha);
    control->setMouseEnabled(!disabled);
}

} // namespace tessa
