// A small view that draws one set of reflection coefficients as vertical lines from a centre
// line: up for positive values, down for negative ones, a value of magnitude 1 reaching the
// edge of the box.
// Threads: [ui].
#pragma once

#include "platform/gui/CView.h"
#include "resources/EditorLayout.h"

#include <vector>

namespace tessa {

class CoefficientDisplayView : public CView {
  public:
    explicit CoefficientDisplayView(const CRect& size) : CView(size) {}
    ~CoefficientDisplayView() override = default;

    /** A black box `displayWidth` wide, centred in the view, and one white line per value,
     *  displayWidth / n apart, the first on the box's left edge. */
    void draw(CDrawContext* context) override;

    /** Width in pixels of the drawn box. */
    float displayWidth = static_cast<float>(layout::kCoefficientBoxWidth);
    /** The values to draw, in lattice-stage order. */
    std::vector<float> coefficients;
};

} // namespace tessa
