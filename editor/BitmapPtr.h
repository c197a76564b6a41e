// One bitmap loaded by resource name, with the number of frames stacked in it.
// Threads: [ui].
#pragma once

#include "platform/gui/CBitmap.h"

namespace tessa {

class BitmapPtr {
  public:
    /** Loads `fileName` from the module's resources; the holder owns one reference. */
    BitmapPtr(const char* fileName, long frameCount)
        : bitmap(new CBitmap(CResourceDescription(fileName))), frameCount(frameCount)
    {
    }
    /** Drops the holder's reference; views that use the bitmap keep theirs. */
    virtual ~BitmapPtr() { bitmap->forget(); }
    BitmapPtr(const BitmapPtr&) = delete;
    BitmapPtr& operator=(const BitmapPtr&) = delete;

    CBitmap* bitmap;
    long frameCount;
};

} // namespace tessa
