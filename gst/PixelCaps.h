// Which GStreamer caps describe a camera's frames: the GigE Vision pixel format mapped to a
// media type and format name (GRAY8, GRAY16_LE, RGB, BGR, UYVY, YUY2, or a Bayer order),
// and the caps built from it with the frame size and rate. Pure functions, any thread.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace portixgst {

struct PIXEL_CAPS {
    const char* mediaType = nullptr;  // "video/x-raw" or "video/x-bayer"
    const char* format = nullptr;     // "GRAY8", "rggb", ...
    uint32_t bitsPerPixel = 0;
};

// False for a pixel format that has no GStreamer layout (packed 10/12-bit, planar, ...).
bool PixelFormatCaps(uint32_t pixelFormat, PIXEL_CAPS& caps);

// Fixed caps for frames of this format and size; a rate of 0/1 means a variable rate.
// Null for an unmapped format or a zero size. The caller owns the caps.
GstCaps* MakeFrameCaps(uint32_t pixelFormat, uint32_t width, uint32_t height, int fpsNumerator,
                       int fpsDenominator);

// Every format the element can produce, for its pad template. The caller owns the caps.
GstCaps* AllFrameCaps();

}  // namespace portixgst
