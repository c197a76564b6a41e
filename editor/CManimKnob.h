// The animated knob of the editor: as CAnimKnob, but the frame is chosen with half a pixel of
// rounding, so that a value i / (n - 1) that floating-point error puts a hair below the whole
// number still shows frame i.
// Threads: [ui].
#pragma once

#include "platform/gui/CAnimKnob.h"

namespace tessa {

class CManimKnob : public CAnimKnob {
  public:
    using CAnimKnob::CAnimKnob;

    /** Frame offset y = floor(v * h * (n - 1) + 0.5), moved down to the top of its frame
     *  (from 1 - v with the inverse flag); a negative value shows frame 0. */
    void draw(CDrawContext* context) override;

    /** The source offset draw() uses for the current value (for tests). */
    CCoord frameOffset() const;
};

} // namespace tessa
