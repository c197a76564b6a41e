// A control that shows its value as text, over a back colour or bitmap, inside a frame line.
//
// Defaults: DejaVu Sans 12 px, white text centred, black back and frame. It takes no mouse input.
// Threads: [ui].
#pragma once

#include "platform/gui/CColor.h"
#include "platform/gui/CControl.h"
#include "platform/gui/CDrawContext.h"

#include <string>

/** Style bits of a parameter display or text label; 0 draws back, frame and text. */
enum CParamDisplayStyle : int32_t {
    kNoTextStyle = 1 << 0,      ///< no text
    kNoDrawStyle = 1 << 1,      ///< nothing at all
    kNoFrame = 1 << 2,          ///< no frame line
    kTransparentStyle = 1 << 3, ///< no back colour
};

class CParamDisplay : public CControl {
  public:
    explicit CParamDisplay(const CRect& size, CBitmap* background = nullptr, int32_t style = 0);

    void draw(CDrawContext* context) override;

    /** The value as text with two decimals, independent of the process locale. */
    virtual std::string getDisplayText() const;

    void setFont(const CFontDesc& font);
    const CFontDesc& getFont() const { return font_; }
    void setFontColor(const CColor& color);
    const CColor& getFontColor() const { return fontColor_; }
    void setBackColor(const CColor& color);
    const CColor& getBackColor() const { return backColor_; }
    void setFrameColor(const CColor& color);
    const CColor& getFrameColor() const { return frameColor_; }
    void setHoriAlign(CHoriTxtAlign align);
    void setStyle(int32_t style);
    int32_t getStyle() const { return style_; }

  protected:
    CFontDesc font_;
    CColor fontColor_ = kWhiteCColor;
    CColor backColor_ = kBlackCColor;
    CColor frameColor_ = kBlackCColor;
    CHoriTxtAlign align_ = kCenterText;
    int32_t style_;
};
