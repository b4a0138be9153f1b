#include "snapview/display/DisplayConvert.h"

#include <algorithm>
#include <cstring>

#include "portix/api/Portix.h"
#include "snapview/app/Status.h"
#include "snapview/display/PixelKernels.h"
#include "tools/portix/PixelMath.h"

namespace snapview {

namespace pf = pixel_format;

namespace {

uint64_t Pixels(uint32_t width, uint32_t height) {
    return uint64_t{width} * height;
}

uint16_t Sample16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Word32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutBgr(uint8_t* out, uint8_t red, uint8_t green, uint8_t blue) {
    out[0] = blue;
    out[1] = green;
    out[2] = red;
}

void PutYuv(uint8_t* out, int y, int u, int v) {
    const portixcli::RGB_PIXEL rgb = portixcli::YuvToRgb(y, u, v);
    PutBgr(out, rgb.red, rgb.green, rgb.blue);
}

// The group layouts of the packed colour formats: groupBytes input bytes give
// pixelsPerGroup pixels.
struct GROUP_LAYOUT {
    uint32_t groupBytes;
    uint32_t pixelsPerGroup;
};

bool GroupLayout(uint32_t format, GROUP_LAYOUT& layout) {
    switch (format) {
        case pf::kRGB8Packed:
        case pf::kBGR8Packed:
        case pf::kYUV444Packed:
            layout = {3, 1};
            return true;
        case pf::kRGB10V1Packed:
        case pf::kRGB10V2Packed:
            layout = {4, 1};
            return true;
        case pf::kRGB12Packed:
        case pf::kBGR12Packed:
            layout = {6, 1};
            return true;
        case pf::kYUV422Packed:
        case pf::kYUV422Field0:
        case pf::kYUV422Field1:
            layout = {4, 2};
            return true;
        case pf::kYUV411Packed:
            layout = {6, 4};
            return true;
        case pf::kYUV422Wide0:
        case pf::kYUV422Wide1:
            layout = {6, 2};
            return true;
        case pf::kYUV411Wide0:
        case pf::kYUV411Wide1:
            layout = {9, 4};
            return true;
        default:
            return false;
    }
}

// Where the Y, U and V bytes of each pixel of a YUV group lie.
struct YUV_SITES {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

// The YUV formats' groups; nullptr for the other formats.
const YUV_SITES* YuvSites(uint32_t format) {
    static constexpr YUV_SITES kYuv444[] = {{1, 0, 2}};
    static constexpr YUV_SITES kYuv422[] = {{1, 0, 2}, {3, 0, 2}};
    static constexpr YUV_SITES kYuv411[] = {{1, 0, 3}, {2, 0, 3}, {4, 0, 3}, {5, 0, 3}};
    static constexpr YUV_SITES kWide422[] = {{2, 0, 3}, {5, 0, 3}};
    static constexpr YUV_SITES kWide411[] = {{2, 0, 5}, {3, 0, 5}, {6, 0, 5}, {8, 0, 5}};
    switch (format) {
        case pf::kYUV444Packed:
            return kYuv444;
        case pf::kYUV422Packed:
        case pf::kYUV422Field0:
        case pf::kYUV422Field1:
            return kYuv422;
        case pf::kYUV411Packed:
            return kYuv411;
        case pf::kYUV422Wide0:
        case pf::kYUV422Wide1:
            return kWide422;
        case pf::kYUV411Wide0:
        case pf::kYUV411Wide1:
            return kWide411;
        default:
            return nullptr;
    }
}

// One group of an RGB format to one BGR pixel. Inlined into the per-format loops below, so
// the switch is decided once per run, not per pixel.
[[gnu::always_inline]] inline void ConvertRgbGroup(uint32_t format, const uint8_t* g,
                                                   uint8_t* out) {
    switch (format) {
        case pf::kRGB8Packed:
            PutBgr(out, g[0], g[1], g[2]);
            break;
        case pf::kBGR8Packed:
            PutBgr(out, g[2], g[1], g[0]);
            break;
        case pf::kRGB10V1Packed: {
            // Read as a little-endian word with the masks red 0xFF000000, green 0x00FF0000
            // and blue 0x0000FF00.
            const uint32_t v = Word32(g);
            PutBgr(out, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8));
            break;
        }
        case pf::kRGB10V2Packed: {
            // Three 10-bit components in a little-endian word, red in the low bits.
            const uint32_t v = Word32(g);
            PutBgr(out, uint8_t((v & 0x3FF) >> 2), uint8_t(((v >> 10) & 0x3FF) >> 2),
                   uint8_t(((v >> 20) & 0x3FF) >> 2));
            break;
        }
        case pf::kRGB12Packed:
            PutBgr(out, uint8_t(Sample16(g) >> 4), uint8_t(Sample16(g + 2) >> 4),
                   uint8_t(Sample16(g + 4) >> 4));
            break;
        case pf::kBGR12Packed:
            PutBgr(out, uint8_t(Sample16(g + 4) >> 4), uint8_t(Sample16(g + 2) >> 4),
                   uint8_t(Sample16(g) >> 4));
            break;
        default:
            break;
    }
}

template <uint32_t kFormat>
void ConvertRgbRun(const uint8_t* src, uint64_t pixels, uint8_t* out) {
    GROUP_LAYOUT layout{};
    GroupLayout(kFormat, layout);
    for (uint64_t i = 0; i < pixels; ++i) {
        ConvertRgbGroup(kFormat, src + i * layout.groupBytes, out + 3 * i);
    }
}

// Whole YUV groups: the samples of up to kChunk pixels are gathered into three runs, which
// the vector kernel converts together.
void ConvertYuvGroups(const YUV_SITES* sites, const GROUP_LAYOUT& layout, const uint8_t* src,
                      uint64_t groups, uint8_t* out) {
    constexpr uint64_t kChunkGroups = 64;
    uint8_t y[kChunkGroups * 4];
    uint8_t u[kChunkGroups * 4];
    uint8_t v[kChunkGroups * 4];
    for (uint64_t first = 0; first < groups; first += kChunkGroups) {
        const uint64_t count = std::min(kChunkGroups, groups - first);
        size_t n = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* g = src + (first + i) * layout.groupBytes;
            for (uint32_t k = 0; k < layout.pixelsPerGroup; ++k, ++n) {
                y[n] = g[sites[k].y];
                u[n] = g[sites[k].u];
                v[n] = g[sites[k].v];
            }
        }
        kernels::YuvToBgr(y, u, v, n, out + first * layout.pixelsPerGroup * 3);
    }
}

// Whole groups of any colour format, one loop per format.
void ConvertWholeGroups(uint32_t format, const GROUP_LAYOUT& layout, const uint8_t* src,
                        uint64_t groups, uint8_t* out) {
    switch (format) {
        case pf::kYUV422Packed:
        case pf::kYUV422Field0:
        case pf::kYUV422Field1:
            kernels::Uyvy422ToBgr(src, groups * 2, out);
            return;
        case pf::kRGB8Packed:
            kernels::ReverseTriplets(src, groups, out);
            return;
        case pf::kBGR8Packed:
            std::memcpy(out, src, groups * 3);
            return;
        case pf::kRGB10V1Packed:
            ConvertRgbRun<pf::kRGB10V1Packed>(src, groups, out);
            return;
        case pf::kRGB10V2Packed:
            ConvertRgbRun<pf::kRGB10V2Packed>(src, groups, out);
            return;
        case pf::kRGB12Packed:
            ConvertRgbRun<pf::kRGB12Packed>(src, groups, out);
            return;
        case pf::kBGR12Packed:
            ConvertRgbRun<pf::kBGR12Packed>(src, groups, out);
            return;
        default:
            if (const YUV_SITES* sites = YuvSites(format)) {
                ConvertYuvGroups(sites, layout, src, groups, out);
            }
            return;
    }
}

// One group to pixelsPerGroup BGR pixels, for the last, incomplete group.
void ConvertGroup(uint32_t format, const GROUP_LAYOUT& layout, const uint8_t* g, uint8_t* out) {
    if (const YUV_SITES* sites = YuvSites(format)) {
        for (uint32_t k = 0; k < layout.pixelsPerGroup; ++k) {
            PutYuv(out + 3 * k, g[sites[k].y], g[sites[k].u], g[sites[k].v]);
        }
    } else {
        ConvertRgbGroup(format, g, out);
    }
}

// Converts `pixels` pixels from a stream of groups. A last, incomplete group is completed
// with 0x80 (neutral chroma) so a frame whose pixel count is not a multiple of the group
// never reads past the bytes the frame needs.
void ConvertGroups(uint32_t format, const GROUP_LAYOUT& layout, const uint8_t* src, size_t srcSize,
                   uint64_t pixels, uint8_t* out) {
    const uint64_t groups = pixels / layout.pixelsPerGroup;
    ConvertWholeGroups(format, layout, src, groups, out);
    const uint64_t rest = pixels % layout.pixelsPerGroup;
    if (rest != 0) {
        uint8_t group[9];
        uint8_t converted[12];
        std::memset(group, 0x80, sizeof(group));
        const uint64_t offset = groups * layout.groupBytes;
        std::memcpy(group, src + offset, std::min<uint64_t>(layout.groupBytes, srcSize - offset));
        ConvertGroup(format, layout, group, converted);
        std::memcpy(out + groups * layout.pixelsPerGroup * 3, converted, rest * 3);
    }
}

}  // namespace

uint32_t DisplayBitCount(uint32_t pixelFormat) {
    return IsKnownDisplayFormat(pixelFormat) && pixelFormat != pf::kMono8 ? 24 : 8;
}

bool IsKnownDisplayFormat(uint32_t pixelFormat) {
    GROUP_LAYOUT layout;
    switch (pixelFormat) {
        case pf::kMono8:
        case pf::kMono10:
        case pf::kMono12:
        case pf::kMono16:
        case pf::kMono10Packed:
        case pf::kMono12Packed:
        case pf::kBayer12Packed:
        case pf::kBayerBG12:
            return true;
        default:
            return GroupLayout(pixelFormat, layout);
    }
}

bool IsFieldFormat(uint32_t pixelFormat) {
    return pixelFormat == pf::kYUV422Field0 || pixelFormat == pf::kYUV422Field1;
}

uint64_t RequiredFrameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    if (IsFieldFormat(pixelFormat)) {
        height /= 2;
    }
    const uint64_t pixels = Pixels(width, height);
    switch (pixelFormat) {
        case pf::kMono10:
        case pf::kMono12:
        case pf::kMono16:
        case pf::kBayerBG12:
            return 2 * pixels;
        case pf::kMono10Packed:
        case pf::kMono12Packed:
        case pf::kBayer12Packed:
            // Two pixels in three bytes; an odd last pixel needs two.
            return (3 * pixels + 1) / 2;
        default:
            break;
    }
    GROUP_LAYOUT layout;
    if (GroupLayout(pixelFormat, layout)) {
        return pixels * layout.groupBytes / layout.pixelsPerGroup;
    }
    return pixels;
}

BayerConversion PortixBayerConversion() {
    return [](const CustomFeatures::CF_CONVERT_BAYER_REQUEST& request, void* output,
              uint32_t outputSize) {
        uint32_t size = outputSize;
        return DevQueryCustomFeature(nullptr, &request, sizeof(request), output, &size);
    };
}

CDisplayConverter::CDisplayConverter(BayerConversion bayer) : m_bayer(std::move(bayer)) {}

void CDisplayConverter::Prepare(uint32_t width, uint32_t height, uint32_t bitCount) {
    m_picture.width = width;
    m_picture.height = height;
    m_picture.bitCount = bitCount;
    m_picture.pixels.resize(Pixels(width, height) * (bitCount / 8));
}

bool CDisplayConverter::Convert(const RAW_FRAME& frame, std::string& error) {
    const uint32_t format = frame.pixelFormat;
    const uint64_t needed = RequiredFrameBytes(format, frame.width, frame.height);
    if (frame.data == nullptr || frame.size < needed) {
        error = "The frame of " + std::to_string(frame.width) + " X " +
                std::to_string(frame.height) + " pixels needs " + std::to_string(needed) +
                " bytes, its buffer holds " + std::to_string(frame.data ? frame.size : 0);
        return false;
    }
    const uint64_t pixels = Pixels(frame.width, frame.height);
    const uint8_t* src = frame.data;

    if (format == pf::kBayer12Packed || format == pf::kBayerBG12) {
        return ConvertBayer(frame, error);
    }
    if (IsFieldFormat(format)) {
        // A field keeps the other field's rows of the previous frame, so the picture is only
        // cleared when its geometry changes.
        if (m_picture.width != frame.width || m_picture.height != frame.height ||
            m_picture.bitCount != 24) {
            Prepare(frame.width, frame.height, 24);
            std::fill(m_picture.pixels.begin(), m_picture.pixels.end(), 0);
        }
        const uint32_t fieldRows = frame.height / 2;
        m_colour.resize(Pixels(frame.width, fieldRows) * 3);
        GROUP_LAYOUT layout;
        GroupLayout(format, layout);
        ConvertGroups(format, layout, src, frame.size, Pixels(frame.width, fieldRows),
                      m_colour.data());
        const size_t rowBytes = m_picture.RowBytes();
        const uint32_t first = m_fieldParity ? 0 : 1;
        for (uint32_t row = 0; row < fieldRows; ++row) {
            std::memcpy(m_picture.pixels.data() + (2 * size_t{row} + first) * rowBytes,
                        m_colour.data() + size_t{row} * rowBytes, rowBytes);
        }
        m_fieldParity = !m_fieldParity;
        return true;
    }

    Prepare(frame.width, frame.height, DisplayBitCount(format));
    uint8_t* out = m_picture.pixels.data();
    GROUP_LAYOUT layout;
    switch (format) {
        case pf::kMono10:
        case pf::kMono12:
        case pf::kMono16: {
            const int shift = format == pf::kMono10 ? 2 : format == pf::kMono12 ? 4 : 8;
            kernels::Samples16ToGrey24(src, pixels, shift, out);
            return true;
        }
        case pf::kMono10Packed:
        case pf::kMono12Packed: {
            m_unpacked.resize(pixels);
            // The top 8 of the 10 or 12 bits: the first and third byte of each group.
            int shift = 4;
            if (format == pf::kMono10Packed) {
                kernels::UnpackMono10Packed(src, pixels, m_unpacked.data());
                shift = 2;
            } else {
                kernels::UnpackMono12Packed(src, pixels, m_unpacked.data());
            }
            kernels::Unpacked16ToGrey24(m_unpacked.data(), pixels, shift, out);
            return true;
        }
        default:
            if (GroupLayout(format, layout)) {
                ConvertGroups(format, layout, src, frame.size, pixels, out);
            } else if (pixels != 0) {
                std::memcpy(out, src, pixels);
            }
            return true;
    }
}

bool CDisplayConverter::ConvertBayer(const RAW_FRAME& frame, std::string& error) {
    const uint64_t pixels = Pixels(frame.width, frame.height);
    m_unpacked.resize(pixels);
    if (frame.pixelFormat == pf::kBayer12Packed) {
        // The same packing as Mono12Packed.
        kernels::UnpackMono12Packed(frame.data, pixels, m_unpacked.data());
    } else {
        // 16-bit samples with 12 significant bits; stray high bits are cut to the range.
        kernels::Samples16To12Bit(frame.data, pixels, m_unpacked.data());
    }
    // The demosaic works on 2 x 2 cells: an odd last row or column is cropped.
    const uint32_t width = frame.width & ~1u;
    const uint32_t height = frame.height & ~1u;
    Prepare(width, height, 24);
    if (width == 0 || height == 0) {
        return true;
    }
    std::vector<uint16_t> cropped;
    const uint16_t* samples = m_unpacked.data();
    if (width != frame.width) {
        cropped.resize(Pixels(width, height));
        for (uint32_t row = 0; row < height; ++row) {
            std::memcpy(cropped.data() + size_t{row} * width,
                        m_unpacked.data() + size_t{row} * frame.width, size_t{width} * 2);
        }
        samples = cropped.data();
    }
    CustomFeatures::CF_CONVERT_BAYER_REQUEST request{};
    request.type = CustomFeatures::CF_CONVERT_BAYER;
    request.pixelFormat = CustomFeatures::kBayerConversionFormat;
    request.width = width;
    request.height = height;
    std::fill(std::begin(request.gains), std::end(request.gains), 1.0f);
    request.source = samples;
    const uint64_t colourBytes = Pixels(width, height) * 3;
    if (colourBytes > UINT32_MAX) {
        error = FlatError("Can't convert Bayer data", GC_ERR_INVALID_PARAMETER);
        return false;
    }
    m_colour.resize(colourBytes);
    const GC_ERROR status =
        m_bayer ? m_bayer(request, m_colour.data(), uint32_t(colourBytes)) : GC_ERR_ERROR;
    if (status != GC_ERR_SUCCESS) {
        error = FlatError("Can't convert Bayer data", status);
        return false;
    }
    // The conversion's first channel is the colour of the top-left pixel: red for the
    // packed mosaic, which is reversed into blue, green, red; blue for BayerBG12, whose
    // pixels are already in that order and become the picture as they are.
    if (frame.pixelFormat == pf::kBayer12Packed) {
        kernels::ReverseTriplets(m_colour.data(), Pixels(width, height), m_picture.pixels.data());
    } else {
        m_picture.pixels.swap(m_colour);
    }
    return true;
}

}  // namespace snapview
