/*
 * Paints the control in layers, bitmap or fill first, then the frame line, then the text, so that
 * each later layer lies on top. The text comes from the virtual getDisplayText(), so a subclass
 * changes what is shown without a draw() of its own. The setters store an attribute and mark the
 * view dirty; draw() clears that mark.
 */
#include "platform/gui/CParamDisplay.h"

#include "platform/gui/CBitmap.h"

#include <charconv>

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, int32_t style)
    : CControl(size, nullptr, -1, background), style_(style)
{
}

std::string CParamDisplay::getDisplayText() const
{
    char text[64];
    // The widest float has 39 digits before the point; with sign, point and two decimals that
    // makes 43 characters, so 64 hold any value. Nothing terminates the text, hence the length
    // from r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, value_, std::chars_format::fixed, 2);
    return std::string(text, r.ptr);
}

void CParamDisplay::draw(CDrawContext* context)
{
    if (!(style_ & kNoDrawStyle)) {
        if (background_ != nullptr) {
            // A bitmap replaces the back colour; kTransparentStyle stops only the fill.
            background_->draw(context, size_);
        } else if (!(style_ & kTransparentStyle) && backColor_.alpha != 0) {
            context->setDrawMode(kAliasing);
            context->setFillColor(backColor_);
            context->drawRect(size_, kDrawFilled);
        }
        if (!(style_ & kNoFrame) && frameColor_.alpha != 0) {
            context->setDrawMode(kAliasing);
            context->setLineWidth(1);
            context->setLineStyle(kLineSolid);
            context->setFrameColor(frameColor_);
            context->drawRect(size_, kDrawStroked);
        }
        if (!(style_ & kNoTextStyle)) {
            context->setFont(font_);
            context->setFontColor(fontColor_);
            context->drawString(getDisplayText(), size_, align_);
        }
    }
    setDirty(false);
}

void CParamDisplay::setFont(const CFontDesc& font)
{
    font_ = font;
    setDirty();
}

void CParamDisplay::setFontColor(const CColor& color)
{
    if (color != fontColor_) setDirty();
    fontColor_ = color;
}

void CParamDisplay::setBackColor(const CColor& color)
{
    if (color != backColor_) setDirty();
    backColor_ = color;
}

void CParamDisplay::setFrameColor(const CColor& color)
{
    if (color != frameColor_) setDirty();
    frameColor_ = color;
}

void CParamDisplay::setHoriAlign(CHoriTxtAlign align)
{
    if (align != align_) setDirty();
    align_ = align;
}

void CParamDisplay::setStyle(int32_t style)
{
    if (style != style_) setDirty();
    style_ = style;
}
