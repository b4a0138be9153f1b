/*
 * Translates camera pixel formats into GStreamer caps through one constant table. The lookup, the
 * fixed caps of a running stream and the pad template's caps all read that table, so a new row is
 * advertised and accepted at once. Its bits per pixel must match the layout, because the stream
 * code computes the frame size from them.
 */
#include "gst/PixelCaps.h"

#include <iterator>

#include "gev/PixelFormats.h"

namespace portixgst {

namespace {

struct MAPPING {
    uint32_t pixelFormat;
    PIXEL_CAPS caps;
};

constexpr const char* kRaw = "video/x-raw";
constexpr const char* kBayer = "video/x-bayer";

// 16-bit samples arrive little-endian, as the camera sends them by default. Mono10/12/14
// keep their significant bits low in a 16-bit word, so they pass as GRAY16_LE too.
const MAPPING kMappings[] = {
    {gvsp::PIX_MONO8, {kRaw, "GRAY8", 8}},
    {gvsp::PIX_MONO10, {kRaw, "GRAY16_LE", 16}},
    {gvsp::PIX_MONO12, {kRaw, "GRAY16_LE", 16}},
    {gvsp::PIX_MONO14, {kRaw, "GRAY16_LE", 16}},
    {gvsp::PIX_MONO16, {kRaw, "GRAY16_LE", 16}},
    {gvsp::PIX_RGB8_PACKED, {kRaw, "RGB", 24}},
    {gvsp::PIX_BGR8_PACKED, {kRaw, "BGR", 24}},
    {gvsp::PIX_RGBA8_PACKED, {kRaw, "RGBA", 32}},
    {gvsp::PIX_BGRA8_PACKED, {kRaw, "BGRA", 32}},
    {gvsp::PIX_YUV422_PACKED, {kRaw, "UYVY", 16}},
    {gvsp::PIX_YUV422_YUYV_PACKED, {kRaw, "YUY2", 16}},
    {gvsp::PIX_BAYGR8, {kBayer, "grbg", 8}},
    {gvsp::PIX_BAYRG8, {kBayer, "rggb", 8}},
    {gvsp::PIX_BAYGB8, {kBayer, "gbrg", 8}},
    {gvsp::PIX_BAYBG8, {kBayer, "bggr", 8}},
    {gvsp::PIX_BAYGR16, {kBayer, "grbg16le", 16}},
    {gvsp::PIX_BAYRG16, {kBayer, "rggb16le", 16}},
    {gvsp::PIX_BAYGB16, {kBayer, "gbrg16le", 16}},
    {gvsp::PIX_BAYBG16, {kBayer, "bggr16le", 16}},
};

}  // namespace

// Leaves caps untouched when no row matches, so a caller must look at the result before using it.
bool PixelFormatCaps(uint32_t pixelFormat, PIXEL_CAPS& caps) {
    for (const MAPPING& mapping : kMappings) {
        if (mapping.pixelFormat == pixelFormat) {
            caps = mapping.caps;
            return true;
        }
    }
    return false;
}

GstCaps* MakeFrameCaps(uint32_t pixelFormat, uint32_t width, uint32_t height, int fpsNumerator,
                       int fpsDenominator) {
    PIXEL_CAPS caps;
    // The G_MAXINT limits keep the casts to int below from going negative. A rate numerator of 0
    // is allowed, but a denominator of 0 would not be a fraction.
    if (!PixelFormatCaps(pixelFormat, caps) || width == 0 || height == 0 || width > G_MAXINT ||
        height > G_MAXINT || fpsNumerator < 0 || fpsDenominator <= 0) {
        return nullptr;
    }
    return gst_caps_new_simple(caps.mediaType, "format", G_TYPE_STRING, caps.format, "width",
                               G_TYPE_INT, static_cast<int>(width), "height", G_TYPE_INT,
                               static_cast<int>(height), "framerate", GST_TYPE_FRACTION,
                               fpsNumerator, fpsDenominator, nullptr);
}

GstCaps* AllFrameCaps() {
    GstCaps* all = gst_caps_new_empty();
    for (const MAPPING& mapping : kMappings) {
        // The rate range starts at 0/1, so that the fixed caps of a camera without a known rate
        // still fit the template.
        GstStructure* structure = gst_structure_new(
            mapping.caps.mediaType, "format", G_TYPE_STRING, mapping.caps.format, "width",
            GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate",
            GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
        // The merge takes over both arguments and drops a structure that is already covered, so
        // the Mono10, 12, 14 and 16 rows end up as one GRAY16_LE entry.
        all = gst_caps_merge_structure(all, structure);
    }
    return all;
}

}  // namespace portixgst
