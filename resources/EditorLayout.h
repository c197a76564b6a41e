// Where everything sits in the editor and which bitmaps it shows: one table for the editor and
// for the program that draws the bitmaps (the panel picture carries the wells under the controls
// and the bezels of the coefficient views, so it follows the same areas). The build reads the
// bitmap file names from kBitmaps (resources/CMakeLists.txt): one line per bitmap.
//
// Plain constant data: [any], never allocates.
#pragma once

namespace tessa::layout {

constexpr int kWidth = 644;
constexpr int kHeight = 480;

/** The bitmaps, by identifier. A control picture is a vertical strip of `frames` equally tall
 *  frames: 64 x 64 for the knobs, 40 x 56 for the toggle switch. */
enum BitmapId {
    kBackground,
    kAbout,
    kOrderKnob,
    kRotateKnob,
    kMethodKnob,
    kWarpKnob,
    kKnob,
    kToggle,
    kBitmapCount
};

struct Bitmap {
    const char* file;
    int frames;
};

// One bitmap a line: the build reads the file names from these lines.
// clang-format off
inline constexpr Bitmap kBitmaps[kBitmapCount] = {
    {"tessaloquin_background.png", 1},
    {"tessaloquin_about.png", 1},
    {"pos_angle_knob_64_39.png", 39},
    {"pos_angle_knob_64_41.png", 41},
    {"pos_angle_knob_64_5_discrete.png", 5},
    {"pos_neg_angle_knob_64_201.png", 201},
    {"pos_angle_knob_64_101.png", 101},
    {"switch_toggle_56.png", 2},
};
// clang-format on

constexpr int kKnobSize = 64;
constexpr int kSwitchWidth = 40;
constexpr int kSwitchHeight = 56;

struct Box {
    int left, top, right, bottom;
};

/** One parameter's area: its name in the top kLabelHeight pixels, the control kControlGap below
 *  that, centred across the area, and the value text under the control. */
struct ControlArea {
    BitmapId bitmap;
    int left, top, width, height;
};

constexpr int kLabelHeight = 20;
constexpr int kControlGap = 5;

/** By parameter index (the control's tag). */
constexpr int kControlCount = 14;
inline constexpr ControlArea kControls[kControlCount] = {
    {kOrderKnob, 300, 190, 140, 130}, {kToggle, 300, 320, 140, 130},    {kWarpKnob, 0, 60, 100, 130},
    {kKnob, 100, 60, 100, 130},       {kKnob, 0, 190, 100, 130},        {kMethodKnob, 300, 60, 140, 130},
    {kKnob, 0, 320, 100, 130},        {kKnob, 100, 320, 100, 130},      {kKnob, 200, 320, 100, 130},
    {kWarpKnob, 440, 60, 100, 130},   {kRotateKnob, 540, 60, 100, 130}, {kKnob, 440, 190, 100, 130},
    {kKnob, 440, 320, 100, 130},      {kKnob, 540, 320, 100, 130},
};

/** The coefficient views; each draws a box kCoefficientBoxWidth wide centred in its area. */
inline constexpr Box kCoderLeftView = {100, 215, 200, 270};
inline constexpr Box kCoderRightView = {200, 215, 300, 270};
inline constexpr Box kDecoderLeftView = {540, 215, 640, 270};
constexpr int kCoefficientBoxWidth = 80;

/** The title strip that opens the about picture when clicked, and where that picture shows. */
inline constexpr Box kAboutStrip = {0, 0, kWidth, 55};
inline constexpr Box kAboutPicture = {0, 0, kWidth, 440};

} // namespace tessa::layout
