// One knob group: the parameter's name, its knob (or two-position switch) and its value text,
// laid out inside an area of the frame.
//
// The three views are added to the frame, which owns them; the group only points to them.
// Threads: [ui].
#pragma once

#include "editor/BitmapPtr.h"
#include "platform/gui/CRect.h"

#include <string>

class CControl;
class CFrame;
class CTextLabel;

namespace tessa {

class IControlRegistrar;

class LabelKnobDisplay {
  public:
    /** Builds the group for parameter `tag` inside `area` (see the .cpp for the geometry),
     *  adds its views to `frame`, registers the control and writes one "LKD(name) at (x, y)"
     *  line to the standard error stream. */
    LabelKnobDisplay(IControlRegistrar* registrar, BitmapPtr& bitmap, CFrame* frame, long tag, CRect area);
    LabelKnobDisplay(const LabelKnobDisplay&) = delete;
    LabelKnobDisplay& operator=(const LabelKnobDisplay&) = delete;

    /** Disabled: the three views at one fifth opacity and the control deaf to the mouse.
     *  The value and its text are still updated either way. */
    void setDisabled(bool disabled);

    CTextLabel* label = nullptr;        ///< the name above the control
    CControl* control = nullptr;        ///< a CManimKnob or a CVerticalSwitch
    CTextLabel* valueDisplay = nullptr; ///< the value text below the control
    std::string name;                   ///< the parameter's name as the effect reports it
};

} // namespace tessa
