/*
 * Gives views their default behaviour: draw the background bitmap, refuse mouse and wheel input,
 * and note changes as a dirty mark. The view holds one reference to its bitmap, taken in
 * setBackground() and given back there or in the destructor. frame_ is null outside a frame, so
 * calls to it are guarded.
 */
#include "platform/gui/CView.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"

CView::CView(const CRect& size) : size_(size) {}

CView::~CView()
{
    if (background_ != nullptr) background_->forget();
}

void CView::draw(CDrawContext* context)
{
    if (background_ != nullptr) background_->draw(context, size_);
    setDirty(false);
}

CMouseEventResult CView::onMouseDown(const CPoint&, CButtonState)
{
    return kMouseEventNotHandled;
}
CMouseEventResult CView::onMouseUp(const CPoint&, CButtonState)
{
    return kMouseEventNotHandled;
}
CMouseEventResult CView::onMouseMoved(const CPoint&, CButtonState)
{
    return kMouseEventNotHandled;
}
bool CView::onWheel(const CPoint&, float, CButtonState)
{
    return false;
}

void CView::setAlphaValue(float alpha)
{
    // Limited before the comparison, so 1.5 on an opaque view changes nothing and causes no
    // redraw.
    alpha = alpha < 0.f ? 0.f : (alpha > 1.f ? 1.f : alpha);
    if (alpha != alpha_) {
        alpha_ = alpha;
        setDirty();
    }
}

void CView::setMouseEnabled(bool enabled)
{
    mouseEnabled_ = enabled;
    if (!enabled && frame_ != nullptr) frame_->releaseMouse(this);
}

void CView::setVisible(bool visible)
{
    if (visible == visible_) return;
    visible_ = visible;
    if (frame_ != nullptr) {
        frame_->invalidRect(size_);
        if (!visible) frame_->releaseMouse(this);
    }
    setDirty();
}

void CView::setViewSize(const CRect& size)
{
    if (size == size_) return;
    // The old rectangle must be reported before size_ is overwritten; the dirty mark covers the
    // new one.
    if (frame_ != nullptr) frame_->invalidRect(size_);
    size_ = size;
    setDirty();
}

void CView::setBackground(CBitmap* bitmap)
{
    if (bitmap == background_) return;
    if (bitmap != nullptr) bitmap->remember();
    if (background_ != nullptr) background_->forget();
    background_ = bitmap;
    setDirty();
}

void CView::removed(CFrame*)
{
    frame_ = nullptr;
}
