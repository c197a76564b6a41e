// Test helper: PNG bytes drawn with cairo, for bitmaps whose pixels a test knows.
#pragma once

#include <cairo.h>

#include <functional>
#include <vector>

namespace tessa::test {

inline cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

/** A width x height ARGB picture painted by `paint`, as PNG bytes. */
inline std::vector<unsigned char> makePng(int width, int height, const std::function<void(cairo_t*)>& paint)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(s, appendPng, &png);
    cairo_surface_destroy(s);
    return png;
}

/** A vertical strip of `frames` opaque frames, frame i filled with red = i * step. */
inline std::vector<unsigned char> makeStrip(int width, int frameHeight, int frames, int step)
{
    return makePng(width, frameHeight * frames, [&](cairo_t* cr) {
        for (int i = 0; i < frames; ++i) {
            cairo_set_source_rgb(cr, (i * step) / 255.0, 0, 1);
            cairo_rectangle(cr, 0, i * frameHeight, width, frameHeight);
            cairo_fill(cr);
        }
    });
}

} // namespace tessa::test
