// 8-bit RGBA colours, not premultiplied.
#pragma once

#include <cstdint>

// Holds a colour as four bytes, opaque black by default; equality includes alpha.
struct CColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;

    constexpr bool operator==(const CColor& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const CColor& o) const { return !(*this == o); }
};

inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
// White with alpha 0, so it does not compare equal to {0, 0, 0, 0}.
inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
