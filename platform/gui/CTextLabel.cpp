/*
 * Keeps the label's text, turning a null pointer into the empty string, and asks for a redraw only
 * when it differs.
 */
#include "platform/gui/CTextLabel.h"

CTextLabel::CTextLabel(const CRect& size, const char* text, CBitmap* background, int32_t style)
    : CParamDisplay(size, background, style), text_(text != nullptr ? text : "")
{
}

void CTextLabel::setText(const char* text)
{
    setText(std::string(text != nullptr ? text : ""));
}

void CTextLabel::setText(const std::string& text)
{
    if (text == text_) return;
    text_ = text;
    setDirty();
}
