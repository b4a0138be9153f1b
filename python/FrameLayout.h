// How a frame of a pixel format looks as a NumPy array: its shape and element type. Mono and
// Bayer formats are (height, width) of 8 or 16 bits (16 for every unpacked 10 to 16-bit
// format), colour formats (height, width, channels), YUV 4:2:2 (height, width, 2) bytes;
// packed and planar formats, whose bytes are no plain grid of samples, come as the raw bytes
// of each line, (height, bytes per line). Pure, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "gev/PixelFormats.h"

namespace portixpy {

enum class ESample { UInt8, Int8, UInt16 };

struct FRAME_LAYOUT {
    std::vector<uint64_t> shape;
    ESample sample = ESample::UInt8;
    uint64_t bytes = 0;  // of the whole frame
};

inline FRAME_LAYOUT FrameLayout(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    using namespace gvsp;
    FRAME_LAYOUT layout;
    const uint64_t w = width;
    const uint64_t h = height;
    switch (pixelFormat) {
        case PIX_MONO8:
        case PIX_BAYGR8:
        case PIX_BAYRG8:
        case PIX_BAYGB8:
        case PIX_BAYBG8:
            layout.shape = {h, w};
            break;
        case PIX_MONO8_SIGNED:
            layout.shape = {h, w};
            layout.sample = ESample::Int8;
            break;
        case PIX_MONO10:
        case PIX_MONO12:
        case PIX_MONO14:
        case PIX_MONO16:
        case PIX_BAYGR10:
        case PIX_BAYRG10:
        case PIX_BAYGB10:
        case PIX_BAYBG10:
        case PIX_BAYGR12:
        case PIX_BAYRG12:
        case PIX_BAYGB12:
        case PIX_BAYBG12:
        case PIX_BAYGR16:
        case PIX_BAYRG16:
        case PIX_BAYGB16:
        case PIX_BAYBG16:
            layout.shape = {h, w};
            layout.sample = ESample::UInt16;
            break;
        case PIX_RGB8_PACKED:
        case PIX_BGR8_PACKED:
        case PIX_YUV444_PACKED:
            layout.shape = {h, w, 3};
            break;
        case PIX_RGBA8_PACKED:
        case PIX_BGRA8_PACKED:
            layout.shape = {h, w, 4};
            break;
        case PIX_RGB10_PACKED:
        case PIX_BGR10_PACKED:
        case PIX_RGB12_PACKED:
        case PIX_BGR12_PACKED:
        case PIX_RGB16_PACKED:
            layout.shape = {h, w, 3};
            layout.sample = ESample::UInt16;
            break;
        case PIX_YUV422_PACKED:
        case PIX_YUV422_YUYV_PACKED:
            layout.shape = {h, w, 2};
            break;
        default:
            layout.shape = {h, (w * BitsPerPixel(pixelFormat) + 7) / 8};
            break;
    }
    layout.bytes = layout.sample == ESample::UInt16 ? 2 : 1;
    for (uint64_t extent : layout.shape) {
        layout.bytes *= extent;
    }
    return layout;
}

}  // namespace portixpy
