/*
 * Paints a stack of views into one cairo image and sends mouse input to them. Changes only gather
 * at first: invalidRect() and the views' dirty flags mark areas, then redrawDirty() joins them,
 * repaints that region back to front and hands it to the window if there is one. A press is
 * offered front to back; the view that handles it becomes mouseView_ and gets the moves and the
 * release. The frame owns one reference to each child and to the modal view. Handlers may change
 * the frame, so mouseView_ and modal_ are cleared before the callbacks that end their role.
 */
#include "platform/gui/CFrame.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/PlatformWindow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounds up and never answers less than 1: 100.2 gives 101, and 0 gives 1.
int pixels(CCoord v)
{
    return std::max(1, static_cast<int>(std::ceil(v)));
}

} // namespace

CFrame::CFrame(const CRect& size, void* systemWindow, CEditorInterface* editor) : CView(size), editor_(editor)
{
    image_ =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels(size.getWidth()), pixels(size.getHeight()));
    if (systemWindow != nullptr) {
        platform_ =
            tessa::gui::createX11Window(systemWindow, pixels(size.getWidth()), pixels(size.getHeight()));
        // Without a parent window open_ keeps its initial true, so a headless frame counts as
        // open.
        open_ = platform_ != nullptr;
    }
    // Everything starts invalid, so the first redraw paints the whole frame.
    invalid_ = CRect(0, 0, size.getWidth(), size.getHeight());
}

CFrame::~CFrame()
{
    if (mouseView_ != nullptr) releaseMouse(mouseView_);
    // Views first: a view that put up the modal view takes it down when it is removed.
    std::vector<CView*> views;
    // The list is emptied before the callbacks, so a removed() that calls removeView() finds
    // nothing and cannot disturb the loop or drop a reference twice.
    views.swap(views_);
    for (CView* v : views) {
        v->removed(this);
        v->forget();
    }
    if (modal_ != nullptr) {
        CView* m = modal_;
        modal_ = nullptr;
        m->removed(this);
        m->forget();
    }
    platform_.reset();
    cairo_surface_destroy(image_);
}

bool CFrame::addView(CView* view)
{
    // The modal view is refused as well: the frame would otherwise hold it in two roles on one
    // reference.
    if (view == nullptr || isChild(view) || view == modal_) return false;
    views_.push_back(view);
    view->attached(this);
    view->setDirty();
    return true;
}

bool CFrame::removeView(CView* view, bool withForget)
{
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) return false;
    // The gesture is cancelled while the view is still a child. The area is invalidated before
    // forget(), which may delete the view.
    releaseMouse(view);
    views_.erase(it);
    invalidRect(view->getViewSize());
    view->removed(this);
    if (withForget) view->forget();
    return true;
}

bool CFrame::isChild(const CView* view) const
{
    return std::find(views_.begin(), views_.end(), view) != views_.end();
}

CView* CFrame::getView(int32_t index) const
{
    if (index < 0 || index >= getNbViews()) return nullptr;
    return views_[static_cast<std::size_t>(index)];
}

void CFrame::setBackgroundColor(const CColor& color)
{
    backgroundColor_ = color;
    invalidRect(CRect(0, 0, size_.getWidth(), size_.getHeight()));
}

void CFrame::setModalView(CView* view)
{
    if (view == modal_) return;
    // A gesture in progress ends here, since the view holding the mouse may be about to lose its
    // input to the new modal view.
    if (mouseView_ != nullptr) releaseMouse(mouseView_);
    if (modal_ != nullptr) {
        CView* old = modal_;
        modal_ = nullptr;
        invalidRect(old->getViewSize());
        old->removed(this);
        old->forget();
    }
    modal_ = view;
    if (view != nullptr) {
        view->attached(this);
        view->setDirty();
    }
}

void CFrame::invalidRect(const CRect& rect)
{
    invalid_ = invalid_.united(rect);
}

void CFrame::idle()
{
    processEvents();
    redrawDirty();
}

void CFrame::processEvents()
{
    if (platform_ != nullptr) platform_->processEvents(*this);
}

CRect CFrame::dirtyRegion() const
{
    CRect region = invalid_;
    // A dirty frame means its background may have changed, so the whole area is redrawn, not just
    // the views.
    if (isDirty()) region = region.united(CRect(0, 0, size_.getWidth(), size_.getHeight()));
    for (const CView* v : views_)
        if (v->isDirty()) region = region.united(v->getViewSize());
    if (modal_ != nullptr && modal_->isDirty()) region = region.united(modal_->getViewSize());
    return region.intersected(CRect(0, 0, size_.getWidth(), size_.getHeight()));
}

void CFrame::redrawDirty()
{
    const CRect region = dirtyRegion();
    // Cleared before drawing, so an area that a view invalidates from its draw() is kept for the
    // next pass.
    invalid_ = CRect();
    if (region.isEmpty()) return;
    // Whole pixels, so that the copy to the window covers every touched pixel.
    const CRect update(std::floor(region.left), std::floor(region.top), std::ceil(region.right),
                       std::ceil(region.bottom));
    cairo_t* cr = cairo_create(image_);
    {
        // The inner scope ends the context before cairo_destroy(), because it only borrows cr.
        CDrawContext context(cr);
        drawRect(&context, update);
    }
    cairo_destroy(cr);
    // Finishes pending drawing before the pixels are read directly, as renderToImage() does after
    // this call.
    cairo_surface_flush(image_);
    if (platform_ != nullptr) platform_->present(image_, update);
}

void CFrame::draw(CDrawContext* context)
{
    drawRect(context, CRect(0, 0, size_.getWidth(), size_.getHeight()));
}

void CFrame::drawRect(CDrawContext* context, const CRect& update)
{
    cairo_t* cr = context->getCairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, update.left, update.top, update.getWidth(), update.getHeight());
    cairo_clip(cr);
    // The background replaces what was there, so repeated drawing never accumulates.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, backgroundColor_.red / 255.0, backgroundColor_.green / 255.0,
                          backgroundColor_.blue / 255.0, backgroundColor_.alpha / 255.0);
    cairo_paint(cr);
    // Back to normal blending; with SOURCE still set, translucent parts of views would replace the
    // background instead of mixing with it.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (background_ != nullptr) background_->draw(context, CRect(0, 0, size_.getWidth(), size_.getHeight()));
    for (CView* v : views_)
        drawView(context, v, update);
    if (modal_ != nullptr) drawView(context, modal_, update);
    cairo_restore(cr);
    setDirty(false);
}

void CFrame::drawView(CDrawContext* context, CView* view, const CRect& update)
{
    // Only the part inside update is painted. A view wholly outside it is skipped and keeps its
    // dirty flag.
    const CRect area = view->getViewSize().intersected(update);
    if (!view->isVisible() || area.isEmpty()) return;
    const float alpha = view->getAlphaValue();
    if (alpha <= 0.f) {
        // Nothing to paint, but the flag must go, or each later redraw would include this area
        // again.
        view->setDirty(false);
        return;
    }
    cairo_t* cr = context->getCairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, area.left, area.top, area.getWidth(), area.getHeight());
    cairo_clip(cr);
    // A translucent view is drawn into a group first and faded as one picture, so its overlapping
    // shapes do not show through each other.
    if (alpha < 1.f) cairo_push_group(cr);
    view->draw(context);
    // Undoes a clip the view left set. Its cairo_save has to be matched before the group is popped
    // and the outer state restored.
    context->resetClipRect();
    if (alpha < 1.f) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
    view->setDirty(false);
}

CImage CFrame::renderToImage()
{
    invalidRect(CRect(0, 0, size_.getWidth(), size_.getHeight()));
    redrawDirty();
    CImage out;
    out.width = cairo_image_surface_get_width(image_);
    out.height = cairo_image_surface_get_height(image_);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    const unsigned char* data = cairo_image_surface_get_data(image_);
    const int stride = cairo_image_surface_get_stride(image_);
    // Rows are copied one by one because cairo chooses the stride; only width * 4 bytes of each
    // row are pixels.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * out.width],
                    data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(out.width) * 4);
    return out;
}

bool CFrame::renderToPNG(const std::string& path)
{
    invalidRect(CRect(0, 0, size_.getWidth(), size_.getHeight()));
    redrawDirty();
    return cairo_surface_write_to_png(image_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

CMouseEventResult CFrame::onMouseDown(const CPoint& where, CButtonState buttons)
{
    if (mouseView_ != nullptr) return kMouseEventHandled; // another button during a gesture
    std::vector<CView*> candidates;
    if (modal_ != nullptr) {
        // While a modal view is up, nothing behind it is reachable.
        if (modal_->isVisible() && modal_->getMouseEnabled() && modal_->hitTest(where))
            candidates.push_back(modal_);
    } else {
        // The last view is drawn on top, so the search runs backwards. Candidates are collected
        // before any handler runs, because a handler may change views_.
        for (auto it = views_.rbegin(); it != views_.rend(); ++it)
            if ((*it)->isVisible() && (*it)->getMouseEnabled() && (*it)->hitTest(where))
                candidates.push_back(*it);
    }
    for (CView* v : candidates) {
        // The view may leave the frame while it handles the click; keep it alive meanwhile.
        v->remember();
        const CMouseEventResult r = v->onMouseDown(where, buttons);
        const bool stillHere = isChild(v) || v == modal_;
        // Capture needs kMouseEventHandled and a view that is still in the frame and enabled. Any
        // other result except kMouseEventNotHandled ends the search without capturing.
        if (r == kMouseEventHandled && stillHere && v->getMouseEnabled()) mouseView_ = v;
        v->forget();
        if (r != kMouseEventNotHandled) return r;
        if (!stillHere) break;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CFrame::onMouseMoved(const CPoint& where, CButtonState buttons)
{
    // Moves outside a gesture reach no view.
    if (mouseView_ == nullptr) return kMouseEventNotHandled;
    CView* v = mouseView_;
    v->remember();
    const CMouseEventResult r = v->onMouseMoved(where, buttons);
    v->forget();
    return r;
}

CMouseEventResult CFrame::onMouseUp(const CPoint& where, CButtonState buttons)
{
    if (mouseView_ == nullptr) return kMouseEventNotHandled;
    CView* v = mouseView_;
    // Cleared before the handler, so a view that removes itself on release does not get
    // onMouseCancel() as well.
    mouseView_ = nullptr;
    v->remember();
    const CMouseEventResult r = v->onMouseUp(where, buttons);
    v->forget();
    return r;
}

bool CFrame::onWheel(const CPoint& where, float distance, CButtonState buttons)
{
    // The wheel is ignored during a gesture and while a modal view is up; otherwise it passes down
    // the stack until a view uses it.
    if (mouseView_ != nullptr) return false;
    if (modal_ != nullptr) return false;
    for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
        CView* v = *it;
        if (!v->isVisible() || !v->getMouseEnabled() || !v->hitTest(where)) continue;
        v->remember();
        const bool used = v->onWheel(where, distance, buttons);
        v->forget();
        if (used) return true;
    }
    return false;
}

void CFrame::releaseMouse(CView* view)
{
    if (view == nullptr || view != mouseView_) return;
    // Cleared first, so a nested releaseMouse() from onMouseCancel() does nothing.
    mouseView_ = nullptr;
    view->onMouseCancel();
}

void CFrame::beginEdit(int32_t index)
{
    // index is the tag of the control whose gesture starts, as passed by CControl::beginEdit().
    if (editor_ != nullptr) editor_->beginEdit(index);
}

void CFrame::endEdit(int32_t index)
{
    if (editor_ != nullptr) editor_->endEdit(index);
}
