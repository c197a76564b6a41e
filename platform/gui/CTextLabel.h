// A parameter display that shows a text of its own instead of a value.
// Threads: [ui].
#pragma once

#include "platform/gui/CParamDisplay.h"

#include <string>

class CTextLabel : public CParamDisplay {
  public:
    explicit CTextLabel(const CRect& size, const char* text = nullptr, CBitmap* background = nullptr,
                        int32_t style = 0);

    /** Marks the label dirty when the text changes; null is the empty text. */
    void setText(const char* text);
    void setText(const std::string& text);
    const std::string& getText() const { return text_; }

    std::string getDisplayText() const override { return text_; }

  private:
    std::string text_;
};
