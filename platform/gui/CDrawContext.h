// Drawing operations in frame coordinates, on top of a cairo context.
//
// Lines of an odd integer width are drawn through pixel centres, so a 1-pixel line from
// (x, y0) to (x, y1) covers exactly pixel column x. Text uses cairo's simple font selection.
// Threads: [ui]. Drawing allocates nothing of its own.
#pragma once

#include "platform/gui/CColor.h"
#include "platform/gui/CRect.h"

#include <string>

struct _cairo; // cairo_t; only the toolkit's own sources see cairo's header

enum CDrawMode { kAliasing = 0, kAntiAliasing = 1 };
enum CDrawStyle { kDrawStroked = 0, kDrawFilled = 1, kDrawFilledAndStroked = 2 };
enum CLineStyle { kLineSolid = 0, kLineOnOffDash = 1 };
enum CHoriTxtAlign { kLeftText = 0, kCenterText = 1, kRightText = 2 };
enum CTxtFace { kNormalFace = 0, kBoldFace = 1, kItalicFace = 2 };

/** A font by family name, pixel size and face bits. */
struct CFontDesc {
    std::string name = "DejaVu Sans";
    CCoord size = 12;
    int style = kNormalFace;
};

class CDrawContext {
  public:
    /** Draws through `cr`, which the caller keeps and destroys. */
    explicit CDrawContext(_cairo* cr);
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    void setLineWidth(CCoord width) { lineWidth_ = width; }
    void setLineStyle(CLineStyle style) { lineStyle_ = style; }
    void setDrawMode(CDrawMode mode) { drawMode_ = mode; }
    void setFrameColor(const CColor& color) { frameColor_ = color; }
    const CColor& getFrameColor() const { return frameColor_; }
    void setFillColor(const CColor& color) { fillColor_ = color; }
    void setFontColor(const CColor& color) { fontColor_ = color; }
    const CColor& getFontColor() const { return fontColor_; }
    void setFont(const CFontDesc& font) { font_ = font; }
    const CFontDesc& getFont() const { return font_; }

    /** Rectangle outline (inside the rectangle), fill, or both. */
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    /** Moves the pen without drawing. */
    void moveTo(const CPoint& point);
    /** Draws from the pen to `point` with the frame colour and moves the pen there. */
    void lineTo(const CPoint& point);
    void drawLine(const CPoint& from, const CPoint& to);

    /** One line of UTF-8 text, vertically centred in `rect` and clipped to it. */
    void drawString(const std::string& text, const CRect& rect, CHoriTxtAlign align = kCenterText);
    CCoord getStringWidth(const std::string& text);

    /** Narrows drawing to `rect` (within the clip set when the context was made). */
    void setClipRect(const CRect& rect);
    void resetClipRect();

    /** For the toolkit's own drawing code (bitmaps). */
    _cairo* getCairo() const { return cr_; }

  private:
    void applyLine();
    void applyAntialias();
    void selectFont();

    _cairo* cr_;
    CCoord lineWidth_ = 1;
    CLineStyle lineStyle_ = kLineSolid;
    CDrawMode drawMode_ = kAntiAliasing;
    CColor frameColor_ = kBlackCColor;
    CColor fillColor_ = kBlackCColor;
    CColor fontColor_ = kWhiteCColor;
    CFontDesc font_;
    CPoint pen_;
    bool clipped_ = false;
};
