#include "portix/api/BitmapTarget.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// What the header says about the layout of the bits, once it is known to be drawable.
struct DIB_LAYOUT {
    uint32_t width = 0;
    uint32_t height = 0;  // rows, whatever the direction
    bool topDown = false;
    uint32_t bitCount = 0;
    uint64_t stride = 0;  // bytes per scan line, padded to 4
};

bool ReadLayout(const BITMAPINFOHEADER& header, DIB_LAYOUT& layout) {
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biWidth <= 0 ||
        header.biHeight == 0) {
        return false;
    }
    const uint32_t bitCount = header.biBitCount;
    const bool bitFields = header.biCompression == kBiBitFields;
    if (header.biCompression != kBiRgb && !bitFields) {
        return false;
    }
    if (bitCount == 8 || bitCount == 24) {
        if (bitFields) {
            return false;
        }
    } else if (bitCount != 16 && bitCount != 32) {
        return false;
    }
    layout.width = static_cast<uint32_t>(header.biWidth);
    // Negating in 64 bits keeps INT32_MIN defined.
    const int64_t rows = header.biHeight;
    layout.topDown = rows < 0;
    layout.height = static_cast<uint32_t>(rows < 0 ? -rows : rows);
    layout.bitCount = bitCount;
    layout.stride = (uint64_t(layout.width) * bitCount + 31) / 32 * 4;
    return true;
}

// One colour channel of a bit-field pixel.
struct CHANNEL {
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned width = 0;
};

bool MakeChannel(uint32_t mask, CHANNEL& channel) {
    channel = CHANNEL{};
    if (mask == 0) {
        return true;
    }
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    const uint32_t field = mask >> shift;
    if ((field & (field + 1)) != 0) {
        return false;  // a hole in the mask
    }
    channel.mask = mask;
    channel.shift = shift;
    channel.width = static_cast<unsigned>(std::popcount(field));
    return true;
}

uint32_t Extract(const CHANNEL& channel, uint32_t pixel) {
    if (channel.width == 0) {
        return 0;
    }
    const uint32_t value = (pixel & channel.mask) >> channel.shift;
    if (channel.width >= 8) {
        return value >> (channel.width - 8);
    }
    // Widen by repeating the field's bits, so the field's maximum becomes 255.
    uint32_t wide = 0;
    unsigned bits = 0;
    while (bits < 8) {
        wide = (wide << channel.width) | value;
        bits += channel.width;
    }
    return (wide >> (bits - 8)) & 0xFF;
}

uint32_t Bgra(uint32_t red, uint32_t green, uint32_t blue) {
    return kOpaque | (red << 16) | (green << 8) | blue;
}

// Turns the pixels of one scan line into BGRA values.
class CRowDecoder {
public:
    bool Init(const BITMAP_INFO_BLOCK& info, uint32_t bitCount) {
        m_bitCount = bitCount;
        if (bitCount == 8) {
            const uint32_t used = info.header.biClrUsed;
            const uint32_t entries = (used == 0 || used > 256) ? 256 : used;
            m_palette.fill(kOpaque);
            for (uint32_t i = 0; i < entries; ++i) {
                const uint8_t* quad = info.table + 4 * i;  // blue, green, red, reserved
                m_palette[i] = Bgra(quad[2], quad[1], quad[0]);
            }
            return true;
        }
        uint32_t masks[3];
        if (info.header.biCompression == kBiBitFields) {
            GetBitMasks(info, masks);
        } else if (bitCount == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
        }
        for (int i = 0; i < 3; ++i) {
            if (!MakeChannel(masks[i], m_channels[i])) {
                return false;
            }
        }
        return true;
    }

    uint32_t Decode(const uint8_t* row, uint32_t column) const {
        switch (m_bitCount) {
            case 8:
                return m_palette[row[column]];
            case 24: {
                const uint8_t* bgr = row + size_t(column) * 3;
                return Bgra(bgr[2], bgr[1], bgr[0]);
            }
            case 16: {
                uint16_t pixel;
                std::memcpy(&pixel, row + size_t(column) * 2, sizeof(pixel));
                return FromMasks(pixel);
            }
            default: {
                uint32_t pixel;
                std::memcpy(&pixel, row + size_t(column) * 4, sizeof(pixel));
                return FromMasks(pixel);
            }
        }
    }

private:
    uint32_t FromMasks(uint32_t pixel) const {
        return Bgra(Extract(m_channels[0], pixel), Extract(m_channels[1], pixel),
                    Extract(m_channels[2], pixel));
    }

    uint32_t m_bitCount = 0;
    std::array<uint32_t, 256> m_palette{};
    CHANNEL m_channels[3];
};

}  // namespace

void GetBitMasks(const BITMAP_INFO_BLOCK& info, uint32_t masks[3]) {
    std::memcpy(masks, info.table, 3 * sizeof(uint32_t));
}

void SetBitMasks(BITMAP_INFO_BLOCK& info, uint32_t red, uint32_t green, uint32_t blue) {
    const uint32_t masks[3] = {red, green, blue};
    std::memcpy(info.table, masks, sizeof(masks));
}

bool DibBitsSize(const BITMAPINFOHEADER& header, uint32_t scanLines, uint64_t& bytes) {
    DIB_LAYOUT layout;
    if (!ReadLayout(header, layout)) {
        return false;
    }
    return !__builtin_mul_overflow(layout.stride, std::min(scanLines, layout.height), &bytes);
}

CBitmapTarget::CBitmapTarget(uint32_t width, uint32_t height, uint32_t fill)
    : m_width(width), m_height(height), m_pixels(size_t(width) * height, fill) {}

void CBitmapTarget::Fill(uint32_t colour) {
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

int CBitmapTarget::SetDIBitsToDevice(int64_t xDest, int64_t yDest, uint32_t width, uint32_t height,
                                     const void* bits, size_t bitsSize,
                                     const BITMAP_INFO_BLOCK& info) {
    DIB_LAYOUT layout;
    if (bits == nullptr || width == 0 || height == 0 || !ReadLayout(info.header, layout)) {
        return 0;
    }
    uint64_t needed = 0;
    if (!DibBitsSize(info.header, height, needed) || needed > bitsSize) {
        return 0;
    }
    CRowDecoder decoder;
    if (!decoder.Init(info, layout.bitCount)) {
        return 0;
    }
    const uint32_t lines = std::min(height, layout.height);
    const int64_t columns = std::min(width, layout.width);

    // The part of the source rectangle that lands on the surface.
    const int64_t firstRow = std::max<int64_t>(0, -yDest);
    const int64_t endRow = std::min<int64_t>(lines, int64_t(m_height) - yDest);
    const int64_t firstColumn = std::max<int64_t>(0, -xDest);
    const int64_t endColumn = std::min<int64_t>(columns, int64_t(m_width) - xDest);

    const uint8_t* base = static_cast<const uint8_t*>(bits);
    for (int64_t r = firstRow; r < endRow; ++r) {
        const uint64_t scanLine = layout.topDown ? uint64_t(r) : uint64_t(lines - 1 - r);
        const uint8_t* row = base + scanLine * layout.stride;
        uint32_t* out = m_pixels.data() + size_t(yDest + r) * m_width;
        for (int64_t c = firstColumn; c < endColumn; ++c) {
            out[xDest + c] = decoder.Decode(row, static_cast<uint32_t>(c));
        }
    }
    return static_cast<int>(std::min<uint32_t>(lines, INT_MAX));
}

// ---- The bitmap target of the flat interface's draw request -------------------------------

namespace {
constexpr uint64_t kMaxBitmapTargetPixels = uint64_t{1} << 28;  // 1 GiB of 32-bit pixels
}  // namespace

CBitmapTarget* Portix_CreateBitmapTarget(uint32_t width, uint32_t height, uint32_t fill) {
    // A surface is filled at once: past the limit a client's size would claim gigabytes
    // before the first picture is drawn.
    if (width == 0 || height == 0 || uint64_t{width} * height > kMaxBitmapTargetPixels) {
        return nullptr;
    }
    try {
        return new CBitmapTarget(width, height, fill);
    } catch (const std::bad_alloc&) {
        return nullptr;  // a client's size past the memory there is
    } catch (const std::length_error&) {
        return nullptr;
    }
}

const uint32_t* Portix_BitmapTargetPixels(const CBitmapTarget* target, uint32_t* width,
                                          uint32_t* height) {
    if (target == nullptr) {
        return nullptr;
    }
    if (width != nullptr) {
        *width = target->Width();
    }
    if (height != nullptr) {
        *height = target->Height();
    }
    return target->Pixels().data();
}

void Portix_DestroyBitmapTarget(CBitmapTarget* target) {
    delete target;
}
