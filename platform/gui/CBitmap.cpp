#include "platform/gui/CBitmap.h"

#include "platform/gui/CDrawContext.h"
#include "resources/resources.h"

#include <cairo.h>

#include <cstring>

namespace {

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length)
{
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->position < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->position, length);
    r->position += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

CBitmap::CBitmap(const CResourceDescription& description)
{
    if (const tessa::resources::Resource* r = tessa::resources::findResource(description.name().c_str()))
        load(r->data, r->size);
}

CBitmap::CBitmap(const void* data, std::size_t size) { load(data, size); }

CBitmap::~CBitmap()
{
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void CBitmap::load(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0) return;
    PngReader reader{static_cast<const unsigned char*>(data), size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    surface_ = s;
    width_ = cairo_image_surface_get_width(s);
    height_ = cairo_image_surface_get_height(s);
}

void CBitmap::draw(CDrawContext* context, const CRect& dest, const CPoint& offset, float alpha)
{
    if (surface_ == nullptr || context == nullptr || dest.isEmpty() || alpha <= 0.f) return;
    cairo_t* cr = context->getCairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr);
    cairo_set_source_surface(cr, surface_, dest.left - offset.x, dest.top - offset.y);
    if (alpha >= 1.f)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}
