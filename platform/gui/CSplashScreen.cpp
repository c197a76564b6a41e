/*
 * Puts the bitmap up as the frame's modal view on a left click and takes it down on the next.
 * Control and picture view point at each other through shown_ and owner_, and whichever goes first
 * clears the other's pointer, so neither calls into a deleted object. Hiding clears both links
 * before the frame is asked to drop the view.
 */
#include "platform/gui/CSplashScreen.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"

/** The picture itself, put up as the frame's modal view. */
class CSplashScreen::PictureView : public CView {
  public:
    PictureView(const CRect& size, CBitmap* picture, const CPoint& offset, CSplashScreen* owner)
        : CView(size), offset_(offset), owner_(owner)
    {
        setBackground(picture);
    }
    ~PictureView() override
    {
        // Reached with an owner when the frame drops the view by itself; the control then counts
        // as hidden and can splash again.
        if (owner_ != nullptr) owner_->shown_ = nullptr;
    }
    void draw(CDrawContext* context) override
    {
        if (background_ != nullptr) background_->draw(context, size_, offset_);
        setDirty(false);
    }
    CMouseEventResult onMouseDown(const CPoint&, CButtonState buttons) override
    {
        if (!(buttons & kLButton)) return kMouseEventNotHandled;
        // This takes the view off the frame that owns it, so no member is used afterwards.
        if (owner_ != nullptr) owner_->unSplash();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    void disown() { owner_ = nullptr; }

  private:
    CPoint offset_;
    CSplashScreen* owner_;
};

CSplashScreen::CSplashScreen(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
                             const CRect& toDisplay, const CPoint& offset)
    : CControl(size, listener, tag, background), toDisplay_(toDisplay), offset_(offset)
{
}

CSplashScreen::~CSplashScreen()
{
    if (shown_ != nullptr) static_cast<PictureView*>(shown_)->disown();
}

void CSplashScreen::draw(CDrawContext*)
{
    // background_ is the picture meant for toDisplay_, so it is not painted in the control's own
    // rectangle.
    setDirty(false);
}

CMouseEventResult CSplashScreen::onMouseDown(const CPoint&, CButtonState buttons)
{
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (isShowing())
        unSplash();
    else
        splash();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void CSplashScreen::splash()
{
    if (isShowing() || frame_ == nullptr) return;
    shown_ = new PictureView(toDisplay_, background_, offset_, this);
    frame_->setModalView(shown_);
    // Set once the view is up, so a listener asking isShowing() gets true.
    setValue(max_);
    valueChanged();
}

void CSplashScreen::unSplash()
{
    if (!isShowing()) return;
    CView* view = shown_;
    // Cleared before the frame and the listener are called, so a nested unSplash() returns at
    // once.
    shown_ = nullptr;
    static_cast<PictureView*>(view)->disown();
    // Another modal view may have taken the place of ours; that one stays.
    if (frame_ != nullptr && frame_->getModalView() == view) frame_->setModalView(nullptr);
    setValue(min_);
    valueChanged();
}

void CSplashScreen::removed(CFrame* frame)
{
    // Leaving the frame takes the picture down with it, silently.
    if (shown_ != nullptr) {
        CView* view = shown_;
        shown_ = nullptr;
        static_cast<PictureView*>(view)->disown();
        if (frame != nullptr && frame->getModalView() == view) frame->setModalView(nullptr);
    }
    CControl::removed(frame);
}
