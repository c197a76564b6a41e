// The embedded bitmaps: present, decodable, of the right shape, and drawn so that each frame
// shows its own position.
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The pixels of one bitmap, row after row without padding, so (x, y) is at y * width + x. A pixel
// is one native 32-bit word with alpha in bits 24 to 31 and red in bits 16 to 23. A width and
// height of 0 mean that nothing was decoded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    int red(int x, int y) const { return (at(x, y) >> 16) & 0xff; }
    int alpha(int x, int y) const { return at(x, y) >> 24; }
    // Frames are counted from 0 and lie one below the other, so frame a starts at pixel a *
    // frameHeight * width. Neither this nor at() checks bounds: a test has to assert the picture's
    // size first.
    bool framesEqual(int frameHeight, int a, int b) const
    {
        const std::size_t n = static_cast<std::size_t>(frameHeight) * width;
        return std::memcmp(&pixels[a * n], &pixels[b * n], n * 4) == 0;
    }
};

// The read position in a bitmap held in memory; pos never passes size, which readAll relies on.
struct Reader {
    const unsigned char* data;
    std::size_t size, pos;
};

cairo_status_t readAll(void* closure, unsigned char* out, unsigned int length)
{
    auto* r = static_cast<Reader*>(closure);
    // Comparing with the remainder cannot wrap because pos is at most size. A request beyond the
    // end fails as a whole, since cairo expects exactly `length` bytes.
    if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// A missing name and undecodable data both give a 0 x 0 picture, which the callers' size
// assertions then report.
Decoded decode(const char* name)
{
    Decoded d;
    const tessa::resources::Resource* r = tessa::resources::findResource(name);
    if (r == nullptr) return d;
    Reader reader{r->data, r->size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readAll, &reader);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        d.width = cairo_image_surface_get_width(s);
        d.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        d.pixels.resize(static_cast<std::size_t>(d.width) * d.height);
        // The stride counts bytes per row as cairo laid them out; copying row by row leaves
        // `pixels` packed whatever the stride is.
        for (int y = 0; y < d.height; ++y)
            std::memcpy(&d.pixels[static_cast<std::size_t>(y) * d.width], data + y * stride,
                        static_cast<std::size_t>(d.width) * 4);
    }
    cairo_surface_destroy(s);
    return d;
}

struct Strip {
    const char* name;
    int frames;
    int width;
    int frameHeight;
};

// The expected shapes. A strip's height is frames * frameHeight, 39 * 64 = 2496 for the first
// knob. The number of rows is also compared with the number of embedded resources, so adding a
// bitmap needs a row here.
const Strip kStrips[] = {
    {"tessaloquin_background.png", 1, 644, 480},     {"tessaloquin_about.png", 1, 644, 440},
    {"pos_angle_knob_64_39.png", 39, 64, 64},        {"pos_angle_knob_64_41.png", 41, 64, 64},
    {"pos_angle_knob_64_5_discrete.png", 5, 64, 64}, {"pos_neg_angle_knob_64_201.png", 201, 64, 64},
    {"pos_angle_knob_64_101.png", 101, 64, 64},      {"switch_toggle_56.png", 2, 40, 56},
};

TEST(Resources, EveryBitmapIsEmbeddedWithItsFramesStackedVertically)
{
    for (const Strip& s : kStrips) {
        SCOPED_TRACE(s.name);
        const Decoded d = decode(s.name);
        ASSERT_EQ(d.width, s.width);
        ASSERT_EQ(d.height, s.frameHeight * s.frames);
        // Every frame is a picture of its own position.
        for (int i = 0; i + 1 < s.frames; ++i)
            EXPECT_FALSE(d.framesEqual(s.frameHeight, i, i + 1)) << "frame " << i;
    }
    std::size_t count = 0;
    tessa::resources::allResources(count);
    EXPECT_EQ(count, std::size(kStrips));
}

TEST(Resources, LookupIsByExactName)
{
    EXPECT_NE(tessa::resources::findResource("switch_toggle_56.png"), nullptr);
    EXPECT_EQ(tessa::resources::findResource("Switch_toggle_56.png"), nullptr);
    EXPECT_EQ(tessa::resources::findResource("switch_toggle_56"), nullptr);
    EXPECT_EQ(tessa::resources::findResource(""), nullptr);
    EXPECT_EQ(tessa::resources::findResource(nullptr), nullptr);
}

// The pointer of frame i points at -135 + 270 * i / (n - 1) degrees from 12 o'clock: a point on
// it is light, the point opposite it on the cap is dark.
TEST(Resources, KnobPointerFollowsTheFrame)
{
    for (const Strip& s : kStrips) {
        // Only the knobs have frames 64 high; the two backgrounds and the switch drop out here.
        if (s.frameHeight != 64) continue;
        SCOPED_TRACE(s.name);
        const Decoded d = decode(s.name);
        ASSERT_EQ(d.width, 64);
        // Long strips are sampled at every tenth frame. With 101 and 201 frames the steps still
        // land on the last one, 100 and 200.
        const int stride = s.frames > 50 ? 10 : 1;
        for (int i = 0; i < s.frames; i += stride) {
            const double degrees = -135.0 + 270.0 * i / (s.frames - 1);
            const double a = degrees * 3.14159265358979 / 180.0;
            const int y0 = 64 * i;
            // Angles run clockwise from 12 o'clock and y grows downwards, hence sin for x and
            // minus cos for y. At 0 degrees the pointer is sampled at (32, 19) and the opposite
            // point at (32, 45).
            const int px = static_cast<int>(std::floor(32 + 13 * std::sin(a)));
            const int py = static_cast<int>(std::floor(32 - 13 * std::cos(a)));
            const int ox = static_cast<int>(std::floor(32 - 13 * std::sin(a)));
            const int oy = static_cast<int>(std::floor(32 + 13 * std::cos(a)));
            EXPECT_GT(d.red(px, y0 + py), 200) << "frame " << i;
            EXPECT_LT(d.red(ox, y0 + oy), 120) << "frame " << i;
        }
    }
}

TEST(Resources, BipolarKnobHasACentreMarkInEveryFrame)
{
    const Decoded d = decode("pos_neg_angle_knob_64_201.png");
    ASSERT_EQ(d.height, 64 * 201);
    for (int i = 0; i < 201; ++i) {
        EXPECT_GT(d.alpha(32, 64 * i + 1), 200) << "frame " << i;
        EXPECT_GT(d.red(32, 64 * i + 1), 200) << "frame " << i;
    }
    // The lit arc starts at the centre: the middle frame shows none of it, the ends opposite halves.
    const auto lit = [&](int frame, double degrees) {
        const double a = degrees * 3.14159265358979 / 180.0;
        const int x = static_cast<int>(std::floor(32 + 27 * std::sin(a)));
        const int y = static_cast<int>(std::floor(32 - 27 * std::cos(a)));
        return d.red(x, 64 * frame + y) > 150;
    };
    // Frame 100 of 0 to 200 is the middle position. The samples lie 60 degrees to either side of
    // the top on a radius of 27, so -60 degrees reads pixel (8, 18) of the frame.
    EXPECT_FALSE(lit(100, -60));
    EXPECT_FALSE(lit(100, 60));
    EXPECT_TRUE(lit(0, -60));
    EXPECT_FALSE(lit(0, 60));
    EXPECT_TRUE(lit(200, 60));
    EXPECT_FALSE(lit(200, -60));
}

} // namespace
