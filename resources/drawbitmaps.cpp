// Build tool: draws the editor's bitmaps with cairo and writes them as PNG files.
//
// usage: tessa_drawbitmaps OUTPUT_DIRECTORY
//
// Every control picture is a vertical strip of equally tall frames: 64 x 64 for the knobs,
// 40 x 56 for the toggle switch. The knob pointer sweeps 270 degrees, from 7:30 (frame 0) to
// 4:30 (last frame). The panel picture carries the section captions and the wells under the
// knobs, from the editor's own layout table.
#include "resources/EditorLayout.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Widths are measured with whatever font cairo picks for this name, so centred and right-aligned
// captions keep their anchor if the font changes; left-aligned ones may grow to the right.
const char* const kFont = "DejaVu Sans";

// Channels run from 0 to 1, as cairo expects, not from 0 to 255.
struct Rgb {
    double r, g, b;
};

// Takes 0xRRGGBB and ignores bits above the lower 24. hex(0xf2a43a) gives 242/255, 164/255 and
// 58/255, about 0.949, 0.643 and 0.227. Being constexpr, it lets the palette be computed at
// compile time.
constexpr Rgb hex(unsigned v)
{
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

// Palette.
constexpr Rgb kPanelTop = hex(0x1b1e23);
constexpr Rgb kPanelBottom = hex(0x111316);
constexpr Rgb kSection = hex(0x22262c);
constexpr Rgb kSectionEdge = hex(0x31363e);
constexpr Rgb kText = hex(0xd9dde3);
constexpr Rgb kTextDim = hex(0x7d848e);
constexpr Rgb kKnobArc = hex(0xf2a43a);
constexpr Rgb kCoder = hex(0x3cc8b4);
constexpr Rgb kLineFreq = hex(0x52a8f0);
constexpr Rgb kGlobal = hex(0xf2a43a);
constexpr Rgb kDecoder = hex(0xa688f0);
constexpr Rgb kOutput = hex(0xe0728a);

// Replaces the context's current source, gradients included. The colour stays until the next
// source is set, so it has to be set before the fill, stroke or text that uses it.
void setColor(cairo_t* cr, Rgb c, double a = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

// Only adds a path; the caller fills, strokes or clips it. cairo joins the four corner arcs with
// straight edges by itself. `r` should be at most half the shorter side: the switch slot, 8 wide
// with r = 4, gets fully round ends.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Without a new sub-path, cairo would draw a line from a leftover current point, such as the
    // one text() leaves behind, to the first corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

/** Angle in cairo's radians for a knob angle in degrees measured clockwise from 12 o'clock. */
double knobRadians(double degrees)
{
    // cairo measures from 3 o'clock and, with y pointing down, clockwise; taking off 90 moves zero
    // to 12 o'clock. For -135 this gives -225 degrees, whose cosine is negative and sine positive:
    // left and down, at 7:30.
    return (degrees - 90.0) * kPi / 180.0;
}

enum class Align { Left, Center, Right };

/** The UTF-8 sequences of a text, one character each. */
std::vector<std::string> characters(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        // UTF-8 continuation bytes have the form 10xxxxxx and stay with their lead byte, so the
        // middle dot c2 b7 becomes one element of two bytes. As `n` starts at 1, a stray
        // continuation byte still moves the loop forward.
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80)
            ++n;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

/** Text with extra spacing between characters; `y` is the baseline. */
void text(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, Align align,
          double spacing = 0.0)
{
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    const std::vector<std::string> chars = characters(s);
    // First pass: the total width, needed before drawing for Center and Right. Spacing counts only
    // between characters: two advances of 10 and 12 with spacing 3 give 25, so a right-aligned
    // text ends at `x` without a trailing gap.
    double width = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, chars[i].c_str(), &e);
        width += e.x_advance + (i + 1 < chars.size() ? spacing : 0.0);
    }
    double pen = x;
    if (align == Align::Center) pen = x - width / 2;
    if (align == Align::Right) pen = x - width;
    // Second pass: each character is placed at its own pen position, which is how the extra
    // spacing gets in. Characters are drawn singly, so no kerning applies between them. An empty
    // string draws nothing.
    for (const std::string& c : chars) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, c.c_str(), &e);
        cairo_move_to(cr, pen, y);
        cairo_show_text(cr, c.c_str());
        pen += e.x_advance + spacing;
    }
}

/** Destroys the context; false (with a message) when any drawing call on it failed. */
bool finish(cairo_t* cr)
{
    // An error on a cairo context sticks and turns later drawing calls into no-ops, so one check
    // at the end covers the whole picture. The status must be read before cairo_destroy gives up
    // the context. The surface remains the caller's to destroy.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tessa_drawbitmaps: %s\n", cairo_status_to_string(status));
        return false;
    }
    return true;
}

// Writes dir/name and reports failures on stderr. The directory is not created here, so a missing
// one ends as a write error. The surface stays with the caller, also on failure.
bool writePng(cairo_surface_t* surface, const std::string& dir, const char* name)
{
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tessa_drawbitmaps: drawing %s failed\n", name);
        return false;
    }
    const std::string path = dir + "/" + name;
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "tessa_drawbitmaps: cannot write %s: %s\n", path.c_str(),
                     cairo_status_to_string(status));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Knobs

enum class KnobKind { Unipolar, Bipolar, Discrete };

/** One 64 x 64 knob frame with its top-left corner at (0, y0); `position` runs from 0 to 1. */
void drawKnobFrame(cairo_t* cr, double y0, double position, KnobKind kind, int steps)
{
    const double cx = 32.0, cy = y0 + 32.0;
    // Position 0 gives -135 degrees, 0.5 gives 0 (straight up) and 1 gives 135.
    const double angle = -135.0 + 270.0 * position;
    const double track = 27.0;

    // Butt caps end the lit arc exactly at the value's angle; round ones would carry the 6-pixel
    // glow 3 pixels past it. The pointer switches to round caps further down.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (kind == KnobKind::Discrete) {
        // One dot per position; the chosen one is lit.
        for (int i = 0; i < steps; ++i) {
            // `steps` dots span steps - 1 intervals, so `steps` must be at least 2. Five steps
            // land on -135, -67.5, 0, 67.5 and 135 degrees.
            const double a = knobRadians(-135.0 + 270.0 * i / (steps - 1));
            const double x = cx + track * std::cos(a), y = cy + track * std::sin(a);
            // The tolerance absorbs rounding in the quotients and is far below the distance
            // between dots, 0.25 with five steps, so no neighbour lights up too.
            const bool lit = std::fabs(static_cast<double>(i) / (steps - 1) - position) < 1e-9;
            if (lit) {
                setColor(cr, kKnobArc, 0.25);
                cairo_arc(cr, x, y, 4.5, 0, 2 * kPi);
                cairo_fill(cr);
            }
            setColor(cr, lit ? kKnobArc : hex(0x3c424b));
            cairo_arc(cr, x, y, 2.4, 0, 2 * kPi);
            cairo_fill(cr);
        }
    } else {
        // The scale's groove, then the lit part from the rest position to the value.
        cairo_set_line_width(cr, 3.5);
        setColor(cr, hex(0x0a0b0d));
        cairo_arc(cr, cx, cy, track, knobRadians(-135.0), knobRadians(135.0));
        cairo_stroke(cr);
        const double from = kind == KnobKind::Bipolar ? 0.0 : -135.0;
        // cairo_arc runs from the first angle to a larger second one, adding full turns if
        // necessary, so the two must be sorted. A bipolar knob at position 0.25 has the angle
        // -67.5 and lights from -67.5 to 0; unsorted, the arc would go the long way round.
        const double a0 = std::min(from, angle), a1 = std::max(from, angle);
        // Leaves the arc out at the rest position: the middle frame of a bipolar strip, the first
        // of a unipolar one. The next frame is already well above the limit, 1.35 degrees away
        // with 201 frames and 2.7 with 101.
        if (a1 - a0 > 0.2) {
            // A wide, faint stroke goes down first as a glow, then the narrow solid one over it.
            cairo_set_line_width(cr, 6.0);
            setColor(cr, kKnobArc, 0.18);
            cairo_arc(cr, cx, cy, track, knobRadians(a0), knobRadians(a1));
            cairo_stroke(cr);
            cairo_set_line_width(cr, 2.5);
            setColor(cr, kKnobArc);
            cairo_arc(cr, cx, cy, track, knobRadians(a0), knobRadians(a1));
            cairo_stroke(cr);
        }
        // End marks of the scale.
        cairo_set_line_width(cr, 1.2);
        setColor(cr, hex(0x59606a));
        for (double a : {-135.0, 135.0}) {
            const double r = knobRadians(a);
            // The marks lie between radius 29.5 and 31.5, outside the groove, whose outer edge is
            // at 27 + 1.75 = 28.75, and just inside the frame's half width of 32.
            cairo_move_to(cr, cx + 29.5 * std::cos(r), cy + 29.5 * std::sin(r));
            cairo_line_to(cr, cx + 31.5 * std::cos(r), cy + 31.5 * std::sin(r));
            cairo_stroke(cr);
        }
        if (kind == KnobKind::Bipolar) {
            // Centre mark at 12 o'clock: the zero of a bipolar parameter.
            cairo_set_line_width(cr, 2.0);
            setColor(cr, hex(0xe6e9ee));
            cairo_move_to(cr, cx, cy - 29.0);
            cairo_line_to(cr, cx, cy - 32.0);
            cairo_stroke(cr);
        }
    }

    // Soft shadow under the body.
    for (int i = 0; i < 4; ++i) {
        // Four discs with radii from 20.5 to 23.5 overlap, so the darkness builds up inwards: 0.16
        // at the outer ring, about 0.5 (1 - 0.84^4) where all four lie. The body then covers the
        // middle and leaves a soft edge, heavier below because of the 1.8-pixel offset.
        cairo_set_source_rgba(cr, 0, 0, 0, 0.16);
        cairo_arc(cr, cx, cy + 1.8, 20.5 + i, 0, 2 * kPi);
        cairo_fill(cr);
    }

    // Body: a dark metal cap with a light from the upper left.
    cairo_pattern_t* body = cairo_pattern_create_radial(cx - 6, cy - 8, 2, cx, cy, 22);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.38, 0.40, 0.44);
    cairo_pattern_add_color_stop_rgb(body, 0.7, 0.18, 0.19, 0.22);
    cairo_pattern_add_color_stop_rgb(body, 1.0, 0.11, 0.12, 0.14);
    cairo_set_source(cr, body);
    cairo_arc(cr, cx, cy, 21.0, 0, 2 * kPi);
    cairo_fill(cr);
    // The context holds its own reference once the pattern is set as source; this call gives up
    // the one from creation, and each pattern created here needs it.
    cairo_pattern_destroy(body);

    cairo_set_line_width(cr, 1.0);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, cy - 21, 0, cy + 21);
    cairo_pattern_add_color_stop_rgba(rim, 0.0, 1, 1, 1, 0.30);
    cairo_pattern_add_color_stop_rgba(rim, 0.5, 1, 1, 1, 0.02);
    cairo_pattern_add_color_stop_rgba(rim, 1.0, 0, 0, 0, 0.40);
    cairo_set_source(cr, rim);
    // A one-pixel line at radius 20.5 covers 20 to 21, exactly the outermost pixel of the body.
    cairo_arc(cr, cx, cy, 20.5, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);

    // Inner cap.
    cairo_pattern_t* cap = cairo_pattern_create_linear(0, cy - 14, 0, cy + 14);
    cairo_pattern_add_color_stop_rgb(cap, 0.0, 0.27, 0.29, 0.32);
    cairo_pattern_add_color_stop_rgb(cap, 1.0, 0.15, 0.16, 0.18);
    cairo_set_source(cr, cap);
    cairo_arc(cr, cx, cy, 14.0, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_arc(cr, cx, cy, 14.0, 0, 2 * kPi);
    // Uses the line width of 1.0 set for the rim.
    cairo_stroke(cr);

    // Pointer, with a dark outline so that it reads on every part of the cap.
    const double a = knobRadians(angle);
    const double c = std::cos(a), s = std::sin(a);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The dark line is 4.6 wide and the light one over it 2.8, which leaves an outline of 0.9
    // pixels on each side. Even with its round cap the dark line ends at 18.5 + 2.3 = 20.8, within
    // the body's radius of 21.
    cairo_set_line_width(cr, 4.6);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_move_to(cr, cx + 6.0 * c, cy + 6.0 * s);
    cairo_line_to(cr, cx + 18.5 * c, cy + 18.5 * s);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.8);
    setColor(cr, hex(0xf6f7f9));
    cairo_move_to(cr, cx + 6.0 * c, cy + 6.0 * s);
    cairo_line_to(cr, cx + 18.5 * c, cy + 18.5 * s);
    cairo_stroke(cr);
}

// Draws `frames` knobs from position 0 to 1 into one transparent strip, where frame i stands for i
// / (frames - 1): frame 50 of 101 is 0.5. `frames` must be at least 2. The same number is passed
// on as the dot count of a discrete knob. Returns false if drawing or writing failed; the surface
// is released either way.
bool drawKnobStrip(const std::string& dir, const char* name, int frames, KnobKind kind)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64 * frames);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < frames; ++i) {
        // Clipping keeps a frame's drawing out of its neighbours. A clip can only shrink by
        // intersection, so without save and restore the second frame would be clipped to nothing.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 64.0 * i, 64, 64);
        cairo_clip(cr);
        drawKnobFrame(cr, 64.0 * i, static_cast<double>(i) / (frames - 1), kind, frames);
        cairo_restore(cr);
    }
    const bool drawn = finish(cr);
    const bool ok = drawn && writePng(surface, dir, name);
    cairo_surface_destroy(surface);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Toggle switch: frame 0 off (lever down, lamp dark), frame 1 on (lever up, lamp lit).

using tessa::layout::kSwitchHeight;
using tessa::layout::kSwitchWidth;

// Draws one frame with its top at `y0`, back to front: plate, slot, lever shadow, lever, grip
// lines, lamp. Nothing is clipped, so each shape has to keep to its own frame.
void drawSwitchFrame(cairo_t* cr, double y0, bool on)
{
    const double cx = kSwitchWidth / 2.0;
    // Plate.
    cairo_pattern_t* plate = cairo_pattern_create_linear(0, y0 + 2, 0, y0 + 42);
    cairo_pattern_add_color_stop_rgb(plate, 0, 0.05, 0.05, 0.06);
    cairo_pattern_add_color_stop_rgb(plate, 1, 0.11, 0.12, 0.14);
    cairo_set_source(cr, plate);
    // The half-pixel edges (7.5 to 32.5) let the one-pixel outline fall on whole pixels and stay
    // sharp.
    roundedRect(cr, 7.5, y0 + 2.5, 25, 40, 5);
    // Keeps the path, so that the stroke below outlines the same shape; a plain fill would clear
    // it.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(plate);
    cairo_set_line_width(cr, 1.0);
    setColor(cr, hex(0x353a42));
    cairo_stroke(cr);
    // Slot.
    setColor(cr, hex(0x030304));
    roundedRect(cr, cx - 4, y0 + 8, 8, 29, 4);
    cairo_fill(cr);
    // Lever.
    const double ly = on ? y0 + 5.5 : y0 + 21.5;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    roundedRect(cr, 9.5, ly + 1.5, 21, 17, 4);
    cairo_fill(cr);
    cairo_pattern_t* lever = cairo_pattern_create_linear(0, ly, 0, ly + 17);
    cairo_pattern_add_color_stop_rgb(lever, 0, 0.62, 0.65, 0.69);
    cairo_pattern_add_color_stop_rgb(lever, 1, 0.30, 0.32, 0.35);
    cairo_set_source(cr, lever);
    roundedRect(cr, 9.5, ly, 21, 17, 4);
    cairo_fill(cr);
    cairo_pattern_destroy(lever);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    for (int i = 0; i < 3; ++i) {
        // Grip lines at 5.5, 8.5 and 11.5, centred on the lever's half height of 8.5.
        const double gy = ly + 5.5 + 3.0 * i;
        cairo_move_to(cr, 14, gy);
        cairo_line_to(cr, 26, gy);
        cairo_stroke(cr);
    }
    // Lamp.
    const double lampY = y0 + 50.0;
    if (on) {
        // The glow reaches down to y0 + 58, two pixels past the 56-pixel frame. The lit frame is
        // the last in the strip, so the surface's edge cuts it off; with a frame below, it would
        // spill into that one.
        cairo_pattern_t* glow = cairo_pattern_create_radial(cx, lampY, 1, cx, lampY, 8);
        cairo_pattern_add_color_stop_rgba(glow, 0, kKnobArc.r, kKnobArc.g, kKnobArc.b, 0.55);
        cairo_pattern_add_color_stop_rgba(glow, 1, kKnobArc.r, kKnobArc.g, kKnobArc.b, 0.0);
        cairo_set_source(cr, glow);
        cairo_arc(cr, cx, lampY, 8, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
    }
    setColor(cr, on ? hex(0xffbf5e) : hex(0x3a2d1c));
    cairo_arc(cr, cx, lampY, 3.5, 0, 2 * kPi);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
}

// The two frames are fixed here; only the file name comes from the bitmap table, so a change of
// the frame count there has to be matched by hand.
bool drawSwitchStrip(const std::string& dir)
{
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSwitchWidth, 2 * kSwitchHeight);
    cairo_t* cr = cairo_create(surface);
    drawSwitchFrame(cr, 0, false);
    drawSwitchFrame(cr, kSwitchHeight, true);
    const bool drawn = finish(cr);
    const bool ok = drawn && writePng(surface, dir, tessa::layout::kBitmaps[tessa::layout::kToggle].file);
    cairo_surface_destroy(surface);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Panel

using tessa::layout::kHeight;
using tessa::layout::kWidth;

// Draws one titled box. `accent` colours the header bar and the caption; `subtitle` may be null
// and is then left out. The box is opaque, so it has to come before the wells and bezels that sit
// on it.
void section(cairo_t* cr, double x, double y, double w, double h, double headerHeight, Rgb accent,
             const char* caption, const char* subtitle)
{
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(fill, 0, kSection.r + 0.015, kSection.g + 0.015, kSection.b + 0.015);
    cairo_pattern_add_color_stop_rgb(fill, 1, kSection.r - 0.02, kSection.g - 0.02, kSection.b - 0.02);
    cairo_set_source(cr, fill);
    roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 6);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_line_width(cr, 1.0);
    setColor(cr, kSectionEdge);
    cairo_stroke(cr);

    // Header: an accent bar and the caption.
    cairo_save(cr);
    // The stroke has cleared the path, so the outline is built again as a clip that keeps the
    // square header bar inside the rounded corners. The restore below lifts the clip before the
    // captions are drawn.
    roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 6);
    cairo_clip(cr);
    setColor(cr, accent, 0.10);
    cairo_rectangle(cr, x, y, w, headerHeight);
    cairo_fill(cr);
    setColor(cr, accent);
    cairo_rectangle(cr, x, y, w, 2);
    cairo_fill(cr);
    cairo_restore(cr);
    setColor(cr, accent);
    text(cr, caption, x + 10, y + headerHeight - 5, 10, true, Align::Left, 1.6);
    if (subtitle != nullptr) {
        setColor(cr, kTextDim);
        text(cr, subtitle, x + w - 10, y + headerHeight - 5, 8.5, false, Align::Right);
    }
}

// Draws the recess seen around and through the transparent parts of a knob frame. (cx, cy) must be
// the centre of the knob; the radius of 32 is half its size. An edge dark at the top and light at
// the bottom makes it look sunken.
void knobWell(cairo_t* cr, double cx, double cy)
{
    cairo_pattern_t* well = cairo_pattern_create_radial(cx, cy, 22, cx, cy, 32);
    cairo_pattern_add_color_stop_rgba(well, 0, 0, 0, 0, 0.35);
    cairo_pattern_add_color_stop_rgba(well, 1, 0, 0, 0, 0.05);
    cairo_set_source(cr, well);
    cairo_arc(cr, cx, cy, 32, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, cy - 32, 0, cy + 32);
    cairo_pattern_add_color_stop_rgba(edge, 0, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(edge, 1, 1, 1, 1, 0.08);
    cairo_set_source(cr, edge);
    cairo_arc(cr, cx, cy, 31.5, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_pattern_destroy(edge);
    cairo_pattern_destroy(well);
}

/** The frame around a coefficient display whose drawn box is (x, y, w, h). */
void displayBezel(cairo_t* cr, double x, double y, double w, double h, const char* caption)
{
    setColor(cr, hex(0x08090a));
    // Three pixels larger than the box on each side, with the outline on the outermost of them, so
    // the view drawn later does not cover the frame.
    cairo_rectangle(cr, x - 3, y - 3, w + 6, h + 6);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    setColor(cr, hex(0x3b414a));
    cairo_rectangle(cr, x - 2.5, y - 2.5, w + 5, h + 5);
    cairo_stroke(cr);
    // Scale marks for +1, 0 and -1 on both sides.
    setColor(cr, kTextDim);
    // For y = 215 and h = 55 the marks lie at 215.5, 242.5 and 269.5, the centres of pixel rows,
    // so one-pixel lines stay sharp. cairo_move_to starts a new segment each time, and a single
    // stroke draws all six.
    for (double yy : {y + 0.5, y + h / 2, y + h - 0.5}) {
        cairo_move_to(cr, x - 7, yy);
        cairo_line_to(cr, x - 4, yy);
        cairo_move_to(cr, x + w + 4, yy);
        cairo_line_to(cr, x + w + 7, yy);
    }
    cairo_stroke(cr);
    setColor(cr, kTextDim);
    text(cr, caption, x + w / 2, y - 8, 8.5, false, Align::Center, 0.6);
}

// Paints the panel from back to front: gradient, texture, titles, sections, wells, bezels, footer.
// Each step covers what lies under it, so the order matters. RGB24 has no transparency, as fits
// the bottom layer.
bool drawBackground(const std::string& dir)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);

    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(bg, 0, kPanelTop.r, kPanelTop.g, kPanelTop.b);
    cairo_pattern_add_color_stop_rgb(bg, 1, kPanelBottom.r, kPanelBottom.g, kPanelBottom.b);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    cairo_pattern_destroy(bg);

    // A faint brushed texture: thin horizontal lines of varying brightness.
    for (int y = 0; y < kHeight; y += 2) {
        // The product of two sines changes sign, but an opacity must not be negative, hence the
        // fabs below. It stays at or under 0.012 and touches every second row only.
        const double v = 0.012 * std::sin(y * 0.37) * std::sin(y * 0.051);
        cairo_set_source_rgba(cr, 1, 1, 1, std::fabs(v));
        cairo_rectangle(cr, 0, y, kWidth, 1);
        cairo_fill(cr);
    }

    // Title strip (the about control's clickable area).
    setColor(cr, kText);
    text(cr, "TESSALOQUIN", 14, 27, 19, true, Align::Left, 3.0);
    setColor(cr, kTextDim);
    text(cr, "warped linear prediction", 214, 26, 10, false, Align::Left, 0.5);
    setColor(cr, kText, 0.85);
    text(cr, "korvenal", 630, 19, 11, true, Align::Right, 1.0);
    setColor(cr, kTextDim);
    text(cr, "click here for about", 630, 31, 8.5, false, Align::Right);

    // Sections. Headers sit above the first row of knob areas (y 60), inside the title strip's
    // lower edge, and in the 21-pixel gaps between the rows.
    section(cr, 4, 38, 292, 260, 18, kCoder, "CODER", "adaptive lattice analysis");
    section(cr, 4, 302, 292, 146, 18, kLineFreq, "LINE FREQUENCY", "side information as sine lines");
    section(cr, 304, 38, 132, 410, 18, kGlobal, "GLOBAL", nullptr);
    section(cr, 444, 38, 196, 260, 18, kDecoder, "DECODER", "warped lattice synthesis");
    section(cr, 444, 302, 196, 146, 18, kOutput, "OUTPUT", nullptr);

    for (const tessa::layout::ControlArea& a : tessa::layout::kControls) {
        const bool toggle = a.bitmap == tessa::layout::kToggle;
        const int controlWidth = toggle ? kSwitchWidth : tessa::layout::kKnobSize;
        const int controlHeight = toggle ? kSwitchHeight : tessa::layout::kKnobSize;
        // Follows the layout rule of ControlArea: centred across, below the label and the gap. The
        // area {300, 190, 140, 130} with a 64-pixel knob gives x = 300 + 38 = 338 and y = 190 + 20
        // + 5 = 215, so the well's centre is (370, 247).
        const int x = a.left + (a.width - controlWidth) / 2;
        const int y = a.top + tessa::layout::kLabelHeight + tessa::layout::kControlGap;
        if (!toggle) {
            knobWell(cr, x + controlWidth / 2.0, y + controlHeight / 2.0);
        } else {
            setColor(cr, hex(0x000000), 0.3);
            // The switch has no round well; its shade is 4 pixels wider than the plate on each
            // side.
            roundedRect(cr, x + 3.5, y - 2.5, controlWidth - 7, controlHeight + 5, 7);
            cairo_fill(cr);
        }
    }

    // Coefficient displays: the views draw their box centred in their area.
    const auto bezel = [cr](const tessa::layout::Box& view, const char* caption) {
        const int w = tessa::layout::kCoefficientBoxWidth;
        // The view's area is wider than the box drawn in it: 100 to 200 with a width of 80 puts
        // the box at x = 110. The height is that of the whole area.
        displayBezel(cr, view.left + (view.right - view.left - w) / 2, view.top, w, view.bottom - view.top,
                     caption);
    };
    bezel(tessa::layout::kCoderLeftView, "analysis L");
    bezel(tessa::layout::kCoderRightView, "analysis R");
    bezel(tessa::layout::kDecoderLeftView, "synthesis L");
    setColor(cr, kTextDim);
    // Centred on x = 200, where the left and right coder views meet.
    text(cr, "reflection coefficients, first stage at the left", 200, 290, 8, false, Align::Center);

    // Footer.
    setColor(cr, hex(0x2a2e35));
    cairo_rectangle(cr, 4, 455, 636, 1);
    cairo_fill(cr);
    setColor(cr, kTextDim);
    // \xc2\xb7 is the middle dot in UTF-8. The space after it also ends the escape: a hex digit
    // there would be read as part of it.
    text(cr, "code fd  \xc2\xb7  code td  \xc2\xb7  code+decode  \xc2\xb7  decode fd  \xc2\xb7  decode td",
         14, 471, 8.5, false, Align::Left);
    text(cr, "side information on channels 3 + 4", 630, 471, 8.5, false, Align::Right);

    const bool drawn = finish(cr);
    const bool ok = drawn && writePng(surface, dir, tessa::layout::kBitmaps[tessa::layout::kBackground].file);
    cairo_surface_destroy(surface);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// About picture, shown over the top 440 pixels of the panel.

bool drawAbout(const std::string& dir)
{
    // Repeats the size of kAboutPicture (kWidth by 440) as plain numbers, so both have to change
    // together.
    const int w = 644, h = 440;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);

    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(bg, 0, 0.09, 0.10, 0.12);
    cairo_pattern_add_color_stop_rgb(bg, 1, 0.05, 0.05, 0.06);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    cairo_pattern_destroy(bg);

    // Decoration: a warped lattice of arcs in the accent colours.
    cairo_set_line_width(cr, 1.0);
    const Rgb accents[] = {kCoder, kLineFreq, kGlobal, kDecoder, kOutput};
    for (int i = 0; i < 40; ++i) {
        const Rgb c = accents[i % 5];
        setColor(cr, c, 0.10);
        // `k` lies between -0.9 and 0.9 and pushes the two control points in opposite directions,
        // which bends the line into an S while both ends stay level. For i = 1, k is about 0.52
        // and the shift about 31 pixels.
        const double k = 0.9 * std::sin(i * 0.61);
        cairo_move_to(cr, 380, 40 + i * 9);
        cairo_curve_to(cr, 470, 40 + i * 9 - 60 * k, 560, 40 + i * 9 + 60 * k, 644, 40 + i * 9);
        cairo_stroke(cr);
    }

    setColor(cr, kText);
    text(cr, "TESSALOQUIN", 32, 62, 30, true, Align::Left, 4.0);
    setColor(cr, kKnobArc);
    text(cr, "warped linear prediction coder and decoder", 34, 86, 12, false, Align::Left, 0.4);
    setColor(cr, kTextDim);
    text(cr, "korvenal  \xc2\xb7  version 1.0  \xc2\xb7  VST 2.4 stereo effect", 34, 104, 9.5, false,
         Align::Left);

    const char* lines[] = {
        "The coder analyses the stereo input with adaptive lattice filters. It sends the",
        "prediction residual on channels 1 and 2 and the reflection coefficients that",
        "describe the spectral envelope on channels 3 and 4: as time-domain frames (td)",
        "or as one sine line per coefficient (fd).",
        "",
        "The decoder resynthesises stereo audio from residual and side information with",
        "warped all-pole lattices, with its own warp, coefficient rotation and rez.",
        "Run both in one instance (code+decode) or route two instances through the host.",
    };
    double y = 140;
    for (const char* line : lines) {
        setColor(cr, kText, 0.88);
        // The empty line draws nothing but still advances `y`, which makes the paragraph gap.
        text(cr, line, 34, y, 10.5, false, Align::Left);
        y += 17;
    }

    struct Method {
        const char* name;
        const char* what;
        Rgb color;
    };
    const Method methods[] = {
        {"code fd", "analyse; residual 1+2, coefficients as sine lines on 3+4", kLineFreq},
        {"code td", "analyse; residual 1+2, coefficient frames on 3+4", kCoder},
        {"code+decode", "analyse and resynthesise in one instance", kGlobal},
        {"decode fd", "resynthesise from residual 1+2 and sine lines 3+4", kDecoder},
        {"decode td", "resynthesise from residual 1+2 and frames 3+4", kDecoder},
    };
    // A fixed start, independent of the text above. The eight lines end with a baseline at 259; a
    // ninth at 276 would fit, while a tenth at 293 would run into this table.
    y = 300;
    for (const Method& m : methods) {
        setColor(cr, m.color);
        // The text drawn before leaves a current point, and cairo_arc joins it to the dot with a
        // line. A fill gives that line no area; a stroke would show it.
        cairo_arc(cr, 40, y - 3.5, 3, 0, 2 * kPi);
        cairo_fill(cr);
        text(cr, m.name, 52, y, 10.5, true, Align::Left);
        setColor(cr, kTextDim);
        text(cr, m.what, 150, y, 10, false, Align::Left);
        y += 18;
    }

    setColor(cr, kKnobArc, 0.8);
    cairo_rectangle(cr, 0, h - 2, w, 2);
    cairo_fill(cr);
    setColor(cr, kTextDim);
    text(cr, "click to close", w - 24, h - 16, 9.5, false, Align::Right, 0.5);

    const bool drawn = finish(cr);
    const bool ok = drawn && writePng(surface, dir, tessa::layout::kBitmaps[tessa::layout::kAbout].file);
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

// Exit status: 0 when every bitmap was written, 1 when at least one failed, 2 for a wrong number
// of arguments.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = drawBackground(dir);
    // The call stands before `&& ok` so that it runs even after a failure: the remaining bitmaps
    // are still drawn, and one run reports every error.
    ok = drawAbout(dir) && ok;
    using namespace tessa::layout;
    // File name and frame count come from kBitmaps, indexed by id, so that table must keep the
    // order of BitmapId. The kind is not in the table and is chosen in the calls below: Bipolar
    // lights the arc from the centre, Discrete draws dots.
    const auto strip = [&dir](BitmapId id, KnobKind kind) {
        return drawKnobStrip(dir, kBitmaps[id].file, kBitmaps[id].frames, kind);
    };
    ok = strip(kOrderKnob, KnobKind::Unipolar) && ok;
    ok = strip(kRotateKnob, KnobKind::Unipolar) && ok;
    ok = strip(kMethodKnob, KnobKind::Discrete) && ok;
    ok = strip(kWarpKnob, KnobKind::Bipolar) && ok;
    ok = strip(kKnob, KnobKind::Unipolar) && ok;
    ok = drawSwitchStrip(dir) && ok;
    // Frees cairo's global caches, so that leak checkers report only real leaks. It is allowed
    // only once no cairo object is alive; each drawing function has destroyed its own by now.
    cairo_debug_reset_static_data();
    return ok ? 0 : 1;
}
