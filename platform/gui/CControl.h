// A view with a value from its minimum to its maximum (0 to 1 by default), a tag, and a
// listener that hears about changes the user makes.
//
// Threads: [ui].
#pragma once

#include "platform/gui/CView.h"

class CControl;

/** Receives the changes a user makes on controls. */
class CControlListener {
  public:
    virtual ~CControlListener() = default;
    /** The control's value was changed through the mouse. */
    virtual void valueChanged(CControl* control) = 0;
    /** A gesture on the control starts (mouse down) and ends (mouse up). */
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
};

class CControl : public CView {
  public:
    CControl(const CRect& size, CControlListener* listener = nullptr, int32_t tag = 0,
             CBitmap* background = nullptr);

    /** Stores the value as given (drawing decides what an out-of-range value shows); marks the
     *  control dirty when it changes. Does not tell the listener. */
    virtual void setValue(float value);
    float getValue() const { return value_; }
    void setMin(float v) { min_ = v; }
    float getMin() const { return min_; }
    void setMax(float v) { max_ = v; }
    float getMax() const { return max_; }

    /** Tells the listener that the user changed the value. */
    virtual void valueChanged();
    /** Brackets a user gesture: the first beginEdit and the matching last endEdit reach the
     *  listener and, through the frame, the editor (and so the host). */
    virtual void beginEdit();
    virtual void endEdit();

    int32_t getTag() const { return tag_; }
    CControlListener* getListener() const { return listener_; }

  protected:
    /** The value kept inside the range. */
    float bounded(float v) const { return v < min_ ? min_ : (v > max_ ? max_ : v); }

    CControlListener* listener_;
    int32_t tag_;
    float value_ = 0.f;
    float min_ = 0.f;
    float max_ = 1.f;
    int editing_ = 0;
};
