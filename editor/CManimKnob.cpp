#include "editor/CManimKnob.h"

#include "platform/gui/CBitmap.h"

#include <cmath>

namespace tessa {

CCoord CManimKnob::frameOffset() const
{
    const float v = getValue();
    const CCoord h = heightOfOneImage_;
    CCoord y = 0;
    if (v >= 0 && h > 0) {
        const CCoord span = h * (subPixmaps_ - 1);
        y = std::floor((inverseBitmap_ ? 1 - v : v) * span + 0.5);
        // Values above the range keep the last frame instead of drawing past the strip.
        if (y > span) y = span;
        if (y < 0) y = 0;
        y -= static_cast<long>(y) % static_cast<long>(h);
    }
    return y;
}

void CManimKnob::draw(CDrawContext* context)
{
    if (background_ != nullptr) background_->draw(context, size_, CPoint(0, frameOffset()), 1.f);
    setDirty(false);
}

} // namespace tessa
