// Integer pixel arithmetic shared by the image writers of the command-line tool and the
// display conversions of Snapview. Header-only so the per-pixel calls inline.
#pragma once

#include <cstdint>

namespace portixcli {

inline uint8_t Clamp8(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

struct RGB_PIXEL {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// ITU-R BT.601 (studio range) to RGB in fixed point, each channel clamped to 0..255.
inline RGB_PIXEL YuvToRgb(int y, int u, int v) {
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    return {Clamp8((c + 409 * e + 128) >> 8), Clamp8((c - 100 * d - 208 * e + 128) >> 8),
            Clamp8((c + 516 * d + 128) >> 8)};
}

}  // namespace portixcli
