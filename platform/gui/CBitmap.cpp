/*
 * Decodes PNG bytes into cairo image surfaces and paints a clipped part of one into a draw
 * context. A bitmap built by name gets its surface from one shared cache, which asks the
 * registered lookup for the bytes on a miss; a bitmap built from bytes decodes its own. Either way
 * adopt() takes over one reference, which the destructor drops. A failed load leaves surface_
 * null, and draw() then does nothing.
 */
#include "platform/gui/CBitmap.h"

#include "platform/gui/CDrawContext.h"

#include <cairo.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length)
{
    auto* r = static_cast<PngReader*>(closure);
    // position never passes size, so the subtraction cannot wrap. With 100 bytes and position 90,
    // a request for 20 fails because only 10 remain.
    if (r->size - r->position < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->position, length);
    r->position += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decodePng(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0) return nullptr;
    PngReader reader{static_cast<const unsigned char*>(data), size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // cairo reports failure through an error surface rather than null; it is released here so
        // that callers need only test for null.
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

/** Decoded resources, kept for the life of the module. The editor loads the same eight
 *  pictures on every open and in every instance; decoding them takes far longer than drawing.
 *  Surfaces are only read once decoded, so instances may share them. */
class ResourceCache {
  public:
    ~ResourceCache()
    {
        for (auto& entry : surfaces_)
            cairo_surface_destroy(entry.second);
    }
    /** A new reference to the decoded picture, or null. [ui] */
    cairo_surface_t* get(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = surfaces_.find(name);
        if (it == surfaces_.end()) {
            const void* data = nullptr;
            std::size_t size = 0;
            // Runs with mutex_ held, so the lookup must not load a bitmap by name itself. Failures
            // are not stored: the next request asks again.
            const bool found = lookup_ != nullptr && lookup_(name.c_str(), &data, &size);
            cairo_surface_t* s = found ? decodePng(data, size) : nullptr;
            if (s == nullptr) return nullptr;
            it = surfaces_.emplace(name, s).first;
        }
        // The cache keeps its own reference; the caller must destroy the one it gets.
        return cairo_surface_reference(it->second);
    }

    void setLookup(CResourceLookup lookup)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lookup_ = lookup;
    }

  private:
    std::mutex mutex_;
    CResourceLookup lookup_ = nullptr;
    std::map<std::string, cairo_surface_t*> surfaces_;
};

ResourceCache& resourceCache()
{
    static ResourceCache cache;
    return cache;
}

} // namespace

void setResourceLookup(CResourceLookup lookup)
{
    resourceCache().setLookup(lookup);
}

CBitmap::CBitmap(const CResourceDescription& description)
{
    adopt(resourceCache().get(description.name()));
}

CBitmap::CBitmap(const void* data, std::size_t size)
{
    adopt(decodePng(data, size));
}

CBitmap::~CBitmap()
{
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void CBitmap::adopt(_cairo_surface* surface)
{
    if (surface == nullptr) return;
    surface_ = surface;
    width_ = cairo_image_surface_get_width(surface);
    height_ = cairo_image_surface_get_height(surface);
}

void CBitmap::draw(CDrawContext* context, const CRect& dest, const CPoint& offset, float alpha)
{
    if (surface_ == nullptr || context == nullptr || dest.isEmpty() || alpha <= 0.f) return;
    cairo_t* cr = context->getCairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr);
    // Places the picture's origin so that offset lands on the corner of dest: dest.left 100 and
    // offset.x 40 put the origin at 60.
    cairo_set_source_surface(cr, surface_, dest.left - offset.x, dest.top - offset.y);
    if (alpha >= 1.f)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}
