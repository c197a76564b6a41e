/*
 * Paints a black box and then one line per coefficient, rebuilt in full from the public fields at
 * each draw.
 */
#include "editor/CoefficientDisplayView.h"

#include "platform/gui/CDrawContext.h"

namespace tessa {

void CoefficientDisplayView::draw(CDrawContext* context)
{
    CRect box = size_;
    box.left += (size_.getWidth() - displayWidth) * 0.5;
    box.right = box.left + displayWidth;

    context->setLineWidth(0);
    context->setLineStyle(kLineSolid);
    context->setDrawMode(kAliasing);
    context->setFrameColor(kBlackCColor);
    context->setFillColor(kBlackCColor);
    context->drawRect(box, kDrawFilled);

    context->setDrawMode(kAntiAliasing);
    context->setFrameColor(kWhiteCColor);
    context->setFillColor(kWhiteCColor);
    context->setLineWidth(1);

    // With no coefficients the loop does not run, so the division by n is not reached and the
    // empty box remains.
    const std::size_t n = coefficients.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float fraction = static_cast<float>(i) / static_cast<float>(n);
        const CCoord x = box.left + fraction * (box.right - box.left);
        const CCoord half = (box.bottom - box.top) * 0.5;
        const CCoord ymid = box.top + half;
        // In a box 40 high, half is 20: 0.5 draws 10 pixels up from the centre line, -1 reaches
        // the bottom edge.
        const float dy = static_cast<float>(coefficients[i] * half);
        context->moveTo(CPoint(x, ymid - dy));
        context->lineTo(CPoint(x, ymid));
    }
    setDirty(false);
}

} // namespace tessa
