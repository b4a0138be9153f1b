// The picture of a camera window: received frames turned into 8-bit grey or 24-bit BGR
// pixels (rows top-down, no row padding) that the window rotates and paints. The pixel
// formats a camera window knows each get a real conversion; any other format is shown as
// 8-bit grey from the first width x height bytes.
//
// Frames come from a camera: the converter never reads past the frame's real size and
// refuses a frame that is smaller than its format and size need. Sizes are 64-bit.
//
// CDisplayConverter keeps the picture, the unpacked 16-bit samples (for TIFF saving of the
// packed monochrome formats) and the field parity of the interlaced formats. One thread
// at a time (the acquisition thread, under the window's display lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portix/api/CustomFeatureImage.h"
#include "portix/errors/GCStatus.h"

namespace snapview {

namespace pixel_format {
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono10 = 0x01100003;
constexpr uint32_t kMono10Packed = 0x010C0004;
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kMono12Packed = 0x010C0006;
constexpr uint32_t kMono16 = 0x01100007;
constexpr uint32_t kBayer12Packed = 0x010C0010;  // mosaic starting red, green / green, blue
constexpr uint32_t kBayerBG12 = 0x01100013;
constexpr uint32_t kRGB8Packed = 0x02180014;
constexpr uint32_t kBGR8Packed = 0x02180015;
constexpr uint32_t kRGB10V1Packed = 0x0220001C;
constexpr uint32_t kRGB10V2Packed = 0x0220001D;
constexpr uint32_t kRGB12Packed = 0x0230001A;
constexpr uint32_t kBGR12Packed = 0x0230001B;
constexpr uint32_t kYUV411Packed = 0x020C001E;
constexpr uint32_t kYUV422Packed = 0x0210001F;
constexpr uint32_t kYUV444Packed = 0x02180020;
constexpr uint32_t kYUV422Field0 = 0x02100001;  // one interlaced field per buffer
constexpr uint32_t kYUV422Field1 = 0x02100002;
constexpr uint32_t kYUV411Wide0 = 0x80120004;  // device formats: 9-byte groups
constexpr uint32_t kYUV411Wide1 = 0x80120005;
constexpr uint32_t kYUV422Wide0 = 0x80180001;  // device formats: 6-byte groups
constexpr uint32_t kYUV422Wide1 = 0x80180002;
}  // namespace pixel_format

// 8 (grey) or 24 (blue, green, red) bits per pixel of the picture of this format.
uint32_t DisplayBitCount(uint32_t pixelFormat);
// The pixel formats a camera window shows in colour or converts; others are shown as grey.
bool IsKnownDisplayFormat(uint32_t pixelFormat);
// The interlaced formats: each buffer holds one field of half the picture's rows.
bool IsFieldFormat(uint32_t pixelFormat);
// Bytes a received buffer must hold for a picture of width x height in this format
// (for the field formats: one field, height / 2 rows).
uint64_t RequiredFrameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height);

// A picture ready to draw: rows top-down, width x bytes-per-pixel bytes each.
struct DISPLAY_FRAME {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitCount = 8;  // 8 or 24
    std::vector<uint8_t> pixels;

    uint32_t BytesPerPixel() const { return bitCount / 8; }
    size_t RowBytes() const { return size_t{width} * BytesPerPixel(); }
};

// One received buffer as its buffer information describes it.
struct RAW_FRAME {
    uint32_t width = 0;
    uint32_t height = 0;  // the picture's height (doubled for the field formats)
    uint32_t pixelFormat = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes the buffer really holds
};

// Demosaics width x height 16-bit samples (12 significant bits) into 3 bytes per pixel:
// Portix's custom feature 1007 in production, the same function in tests.
using BayerConversion = std::function<GC_ERROR(const CustomFeatures::CF_CONVERT_BAYER_REQUEST&,
                                               void* output, uint32_t outputSize)>;
// The Bayer conversion through DevQueryCustomFeature with a null device handle.
BayerConversion PortixBayerConversion();

class CDisplayConverter {
public:
    explicit CDisplayConverter(BayerConversion bayer);

    // Converts one frame into Picture(). On failure the text says why ("Can't convert Bayer
    // data: GC_ERR_...", or a frame too small for its format) and the picture is unchanged
    // apart from the field formats' parity.
    bool Convert(const RAW_FRAME& frame, std::string& error);

    const DISPLAY_FRAME& Picture() const { return m_picture; }
    // The 16-bit samples of the last Mono10Packed / Mono12Packed / Bayer frame.
    const std::vector<uint16_t>& Unpacked() const { return m_unpacked; }
    // Field parity of the interlaced formats: true writes the next field to rows 0, 2, 4...
    bool FieldParity() const { return m_fieldParity; }
    void ResetFieldParity() { m_fieldParity = true; }

private:
    void Prepare(uint32_t width, uint32_t height, uint32_t bitCount);
    bool ConvertBayer(const RAW_FRAME& frame, std::string& error);

    BayerConversion m_bayer;
    DISPLAY_FRAME m_picture;
    std::vector<uint16_t> m_unpacked;
    std::vector<uint8_t> m_colour;
    bool m_fieldParity = true;
};

}  // namespace snapview
