// A picture held in memory, loaded from PNG data: by resource name or from bytes.
//
// Threads: [ui]. Loading allocates; drawing does not.
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CRect.h"

#include <cstddef>
#include <string>

struct _cairo_surface; // cairo_surface_t
class CDrawContext;

/** Where bitmaps named by a CResourceDescription come from: sets `data` and `size` to the PNG
 *  bytes of that name (kept by the caller for the life of the process) and answers true, or
 *  answers false. The module that embeds its pictures sets it once, before the first bitmap is
 *  loaded by name; until then every name is missing. [any] */
using CResourceLookup = bool (*)(const char* name, const void** data, std::size_t* size);
void setResourceLookup(CResourceLookup lookup);

/** Names a bitmap among the module's resources (the by-name kind of description). */
class CResourceDescription {
  public:
    explicit CResourceDescription(const char* name) : name_(name ? name : "") {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

class CBitmap : public CBaseObject {
  public:
    /** Loads the PNG resource of that name through the resource lookup (decoded once per process
     * and then shared). A name that is not found, or data that is not a PNG, gives an empty
     * bitmap: size 0 x 0, draws nothing. */
    explicit CBitmap(const CResourceDescription& description);
    /** Decodes PNG bytes (copied; the caller keeps `data`). */
    CBitmap(const void* data, std::size_t size);
    ~CBitmap() override;

    CCoord getWidth() const { return width_; }
    CCoord getHeight() const { return height_; }
    bool isLoaded() const { return surface_ != nullptr; }

    /** Draws the part of the picture that starts at `offset` into `dest`, clipped to `dest`. */
    void draw(CDrawContext* context, const CRect& dest, const CPoint& offset = CPoint(), float alpha = 1.f);

  private:
    void adopt(_cairo_surface* surface);

    _cairo_surface* surface_ = nullptr;
    CCoord width_ = 0;
    CCoord height_ = 0;
};
