/*
 * Turns pen, colour, line and font settings into cairo calls. The setters only store values; the
 * drawing methods push the ones they need to cairo just before painting, so a cairo_restore loses
 * no setting. They also start a fresh path, because cairo's save and restore do not cover the
 * path. The context borrows cr_, and a clip set with setClipRect() has to be reset before the
 * owner restores a state it saved earlier.
 */
#include "platform/gui/CDrawContext.h"

#include <cairo.h>

#include <cmath>

namespace {

void setSource(cairo_t* cr, const CColor& c)
{
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

/** Half a pixel for lines of odd integer width, so that they fall on whole pixels. */
double pixelCentre(double width)
{
    const double w = width <= 0 ? 1.0 : width;
    // Widths 1 and 3 give 0.5; 2 gives 0, and so does 2.5, which rounds to 3 but is not whole.
    return std::fmod(std::round(w), 2.0) == 1.0 && std::round(w) == w ? 0.5 : 0.0;
}

} // namespace

CDrawContext::CDrawContext(_cairo* cr) : cr_(cr) {}

void CDrawContext::applyAntialias()
{
    cairo_set_antialias(cr_, drawMode_ == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CDrawContext::applyLine()
{
    // A width of 0 asks for the thinnest visible line.
    cairo_set_line_width(cr_, lineWidth_ <= 0 ? 1.0 : lineWidth_);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    if (lineStyle_ == kLineOnOffDash) {
        const double dash[] = {lineWidth_ <= 0 ? 1.0 : lineWidth_, lineWidth_ <= 0 ? 1.0 : lineWidth_};
        cairo_set_dash(cr_, dash, 2, 0);
    } else {
        // Clears a dash left by an earlier line; cairo keeps it until told otherwise.
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
    applyAntialias();
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    if (style == kDrawFilled || style == kDrawFilledAndStroked) {
        applyAntialias();
        cairo_new_path(cr_);
        cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
        setSource(cr_, fillColor_);
        cairo_fill(cr_);
    }
    if (style == kDrawStroked || style == kDrawFilledAndStroked) {
        applyLine();
        const double w = lineWidth_ <= 0 ? 1.0 : lineWidth_;
        cairo_new_path(cr_);
        // A stroke straddles its path, so the path is inset by half the width. For left 10, right
        // 20 and width 1 it runs from 10.5 to 19.5 and paints columns 10 to 19.
        cairo_rectangle(cr_, rect.left + w / 2, rect.top + w / 2, rect.getWidth() - w, rect.getHeight() - w);
        setSource(cr_, frameColor_);
        cairo_stroke(cr_);
    }
}

void CDrawContext::moveTo(const CPoint& point)
{
    pen_ = point;
}

void CDrawContext::lineTo(const CPoint& point)
{
    applyLine();
    const double o = pixelCentre(lineWidth_);
    cairo_new_path(cr_);
    cairo_move_to(cr_, pen_.x + o, pen_.y + o);
    cairo_line_to(cr_, point.x + o, point.y + o);
    setSource(cr_, frameColor_);
    cairo_stroke(cr_);
    pen_ = point;
}

void CDrawContext::drawLine(const CPoint& from, const CPoint& to)
{
    moveTo(from);
    lineTo(to);
}

void CDrawContext::selectFont()
{
    cairo_select_font_face(cr_, font_.name.c_str(),
                           (font_.style & kItalicFace) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           (font_.style & kBoldFace) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, font_.size);
}

void CDrawContext::drawString(const std::string& text, const CRect& rect, CHoriTxtAlign align)
{
    if (text.empty() || rect.isEmpty()) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    selectFont();
    cairo_text_extents_t te;
    cairo_text_extents(cr_, text.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    double x = rect.left;
    // Alignment uses the advance, which counts trailing spaces, not the inked width.
    if (align == kCenterText) x = rect.left + (rect.getWidth() - te.x_advance) / 2;
    if (align == kRightText) x = rect.right - te.x_advance;
    // Baseline so that the font's ascent and descent are centred; whole pixels keep it crisp.
    const double baseline =
        std::round(rect.top + (rect.getHeight() - (fe.ascent + fe.descent)) / 2 + fe.ascent);
    // With top 0, height 20, ascent 11 and descent 3 the baseline is (20 - 14) / 2 + 11 = 14.
    cairo_move_to(cr_, std::round(x), baseline);
    setSource(cr_, fontColor_);
    cairo_show_text(cr_, text.c_str());
    cairo_restore(cr_);
}

CCoord CDrawContext::getStringWidth(const std::string& text)
{
    cairo_save(cr_);
    selectFont();
    cairo_text_extents_t te;
    cairo_text_extents(cr_, text.c_str(), &te);
    cairo_restore(cr_);
    return te.x_advance;
}

void CDrawContext::setClipRect(const CRect& rect)
{
    // Clips in cairo only shrink, so the previous one is undone first: a second call replaces the
    // first instead of intersecting with it.
    resetClipRect();
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr_);
    clipped_ = true;
}

void CDrawContext::resetClipRect()
{
    // One restore matches the one save; clipped_ keeps repeated calls from popping a state the
    // caller saved.
    if (clipped_) cairo_restore(cr_);
    clipped_ = false;
}
