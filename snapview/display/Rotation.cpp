#include "snapview/display/Rotation.h"

#include <cstring>

namespace snapview {

int RotateLeft(int angle) {
    return (angle - 90) % 360;
}

int RotateRight(int angle) {
    return (angle + 90) % 360;
}

bool IsQuarterTurn(int angle) {
    return angle % 180 != 0;
}

void RotatePicture(const DISPLAY_FRAME& picture, int angle, DISPLAY_FRAME& rotated) {
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    const size_t bpp = picture.BytesPerPixel();
    const bool quarter = IsQuarterTurn(angle);
    rotated.width = quarter ? h : w;
    rotated.height = quarter ? w : h;
    rotated.bitCount = picture.bitCount;
    rotated.pixels.resize(size_t{w} * h * bpp);
    const uint8_t* src = picture.pixels.data();
    uint8_t* dst = rotated.pixels.data();
    const int normal = ((angle % 360) + 360) % 360;
    if (normal == 0) {
        std::memcpy(dst, src, rotated.pixels.size());
        return;
    }
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* line = src + size_t{row} * w * bpp;
        for (uint32_t col = 0; col < w; ++col) {
            size_t target;  // pixel index in the turned picture, rows top-down
            if (normal == 180) {
                target = size_t{h - 1 - row} * w + (w - 1 - col);
            } else if (normal == 90) {
                // Clockwise: the left column becomes the top row.
                target = size_t{col} * h + (h - 1 - row);
            } else {
                // Counter-clockwise: the top row becomes the left column, read upwards.
                target = size_t{w - 1 - col} * h + row;
            }
            std::memcpy(dst + target * bpp, line + size_t{col} * bpp, bpp);
        }
    }
}

}  // namespace snapview
