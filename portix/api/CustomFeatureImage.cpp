#include "portix/api/CustomFeatureImage.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "gev/PixelFormats.h"
#include "portix/errors/Status.h"

namespace CustomFeatures {

namespace {

// ---------------------------------------------------------------------------------------
// 12-bit unpacking

// Two samples from the three bytes at source, written as two host-order 16-bit values.
inline void UnpackPair(const uint8_t* source, uint8_t* output) {
    const uint16_t samples[2] = {
        static_cast<uint16_t>(source[0] * 16 + (source[1] & 0x0F)),
        static_cast<uint16_t>(source[2] * 16 + (source[1] >> 4)),
    };
    std::memcpy(output, samples, sizeof(samples));
}

// Four 3-byte groups of x (its low 12 bytes) to eight samples. With the group's bytes as
// the 24-bit value v = b0 | b1 << 8 | b2 << 16, the first sample is b0 << 4 | (b1 & 15)
// = (v << 4 & 0x0FF0) | (v >> 8 & 0xF), and the second, b2 << 4 | b1 >> 4, is v >> 12,
// which lands in the upper half of a 32-bit lane as v << 4 & 0x0FFF0000. So once each
// group sits in its own lane, one lane holds both output samples in order.
inline __m128i UnpackFourPairs(__m128i x) {
    const __m128i lanes01 = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
    const __m128i lanes23 = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
    const __m128i v = _mm_unpacklo_epi64(lanes01, lanes23);
    const __m128i high = _mm_and_si128(_mm_slli_epi32(v, 4), _mm_set1_epi32(0x0FFF0FF0));
    const __m128i low = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x0000000F));
    return _mm_or_si128(high, low);
}

// ---------------------------------------------------------------------------------------
// Bayer conversion

class CBayerImage {
public:
    CBayerImage(const void* samples, uint32_t width, uint32_t height)
        : m_base(static_cast<const uint8_t*>(samples)), m_width(width), m_height(height) {}

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    const uint8_t* Row(uint32_t y) const { return m_base + size_t(y) * m_width * 2; }

    static uint32_t At(const uint8_t* row, uint32_t x) {
        uint16_t sample;
        std::memcpy(&sample, row + size_t(x) * 2, sizeof(sample));
        return sample;
    }

    // Truncated average of the samples at the given offsets from (x, y) that lie inside.
    uint32_t Average(uint32_t x, uint32_t y, const int (*offsets)[2], int count) const {
        uint32_t sum = 0;
        uint32_t used = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t nx = int64_t(x) + offsets[i][0];
            const int64_t ny = int64_t(y) + offsets[i][1];
            if (nx >= 0 && ny >= 0 && nx < m_width && ny < m_height) {
                sum += At(Row(uint32_t(ny)), uint32_t(nx));
                ++used;
            }
        }
        return used == 0 ? 0 : sum / used;
    }

private:
    const uint8_t* m_base;
    uint32_t m_width;
    uint32_t m_height;
};

constexpr int kOrthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr int kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
constexpr int kHorizontal[2][2] = {{-1, 0}, {1, 0}};
constexpr int kVertical[2][2] = {{0, -1}, {0, 1}};

inline void Store(uint8_t* out, uint32_t channel0, uint32_t green, uint32_t channel2) {
    out[0] = static_cast<uint8_t>(channel0 >> 4);
    out[1] = static_cast<uint8_t>(green >> 4);
    out[2] = static_cast<uint8_t>(channel2 >> 4);
}

// Any pixel, counting only the neighbours inside the image: used along the border.
void ConvertEdgePixel(const CBayerImage& image, uint32_t x, uint32_t y, uint8_t* out) {
    const uint32_t own = CBayerImage::At(image.Row(y), x);
    const bool evenX = x % 2 == 0;
    const bool evenY = y % 2 == 0;
    if (evenX && evenY) {
        Store(out, own, image.Average(x, y, kOrthogonal, 4), image.Average(x, y, kDiagonal, 4));
    } else if (!evenX && !evenY) {
        Store(out, image.Average(x, y, kDiagonal, 4), image.Average(x, y, kOrthogonal, 4), own);
    } else if (evenY) {
        Store(out, image.Average(x, y, kHorizontal, 2), own, image.Average(x, y, kVertical, 2));
    } else {
        Store(out, image.Average(x, y, kVertical, 2), own, image.Average(x, y, kHorizontal, 2));
    }
}

void ConvertEdgeRow(const CBayerImage& image, uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < image.Width(); ++x) {
        ConvertEdgePixel(image, x, y, out + size_t(x) * 3);
    }
}

// Four pixel pairs (x, x + 1 for x = x0, x0 + 2, x0 + 4, x0 + 6; x0 odd) of an interior
// row, the same arithmetic as the loop of ConvertInteriorRow in 32-bit lanes, one lane per
// pair. A 16-bit load at x0 - 1 holds (x - 1, x) of each pair in a lane, one at x0 + 1
// holds (x + 1, x + 2). Reads samples x0 - 1 to x0 + 8 of the three rows.
inline void ConvertInteriorPairs4(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                  uint32_t x0, bool evenRow, uint8_t* out) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i byte = _mm_set1_epi32(0xFF);
    auto load = [](const uint8_t* row, uint32_t x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * 2));
    };
    auto first = [low](__m128i v) { return _mm_and_si128(v, low); };
    auto second = [](__m128i v) { return _mm_srli_epi32(v, 16); };
    auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
    auto cut = [byte](__m128i v, int shift) {
        return _mm_and_si128(_mm_srli_epi32(v, shift), byte);
    };
    const __m128i midLeft = load(mid, x0 - 1), midRight = load(mid, x0 + 1);
    const __m128i upLeft = load(up, x0 - 1), upRight = load(up, x0 + 1);
    const __m128i downLeft = load(down, x0 - 1), downRight = load(down, x0 + 1);
    const __m128i l = first(midLeft), c = second(midLeft);
    const __m128i r = first(midRight), r2 = second(midRight);
    const __m128i ul = first(upLeft), u = second(upLeft);
    const __m128i ur = first(upRight), u2 = second(upRight);
    const __m128i dl = first(downLeft), d = second(downLeft);
    const __m128i dr = first(downRight), d2 = second(downRight);
    __m128i odd[3], even[3];
    if (evenRow) {
        odd[0] = cut(add(l, r), 5);
        odd[1] = cut(c, 4);
        odd[2] = cut(add(u, d), 5);
        even[0] = cut(r, 4);
        even[1] = cut(add(add(c, r2), add(ur, dr)), 6);
        even[2] = cut(add(add(u, u2), add(d, d2)), 6);
    } else {
        odd[0] = cut(add(add(ul, ur), add(dl, dr)), 6);
        odd[1] = cut(add(add(l, r), add(u, d)), 6);
        odd[2] = cut(c, 4);
        even[0] = cut(add(ur, dr), 5);
        even[1] = cut(r, 4);
        even[2] = cut(add(c, r2), 5);
    }
    // Each pixel as a 32-bit lane (channel 0, green, channel 2, unused), in pixel order.
    const __m128i oddPixels =
        _mm_or_si128(odd[0], _mm_or_si128(_mm_slli_epi32(odd[1], 8), _mm_slli_epi32(odd[2], 16)));
    const __m128i evenPixels = _mm_or_si128(
        even[0], _mm_or_si128(_mm_slli_epi32(even[1], 8), _mm_slli_epi32(even[2], 16)));
    const __m128i pixels[2] = {_mm_unpacklo_epi32(oddPixels, evenPixels),
                               _mm_unpackhi_epi32(oddPixels, evenPixels)};
    // Two 4-byte pixels of each 64-bit half as 6 bytes; each 8-byte store but the last
    // writes 2 bytes that the next one covers.
    for (int i = 0; i < 4; ++i) {
        const __m128i half =
            i % 2 == 0 ? pixels[i / 2] : _mm_unpackhi_epi64(pixels[i / 2], pixels[i / 2]);
        const uint64_t word = uint64_t(_mm_cvtsi128_si64(half));
        const uint64_t packed = (word & 0xFFFFFF) | ((word >> 8) & 0xFFFFFF000000);
        std::memcpy(out + 6 * i, &packed, i < 3 ? 8 : 6);
    }
}

// A row with a row above and below it, from x = 1 to width - 2: every neighbour exists,
// so the averages are sums shifted (a sum of four shifted by 2 and then by 4 is the sum
// shifted by 6).
void ConvertInteriorRow(const CBayerImage& image, uint32_t y, uint8_t* out) {
    const uint8_t* up = image.Row(y - 1);
    const uint8_t* mid = image.Row(y);
    const uint8_t* down = image.Row(y + 1);
    auto at = [](const uint8_t* row, uint32_t x) { return CBayerImage::At(row, x); };
    const uint32_t width = image.Width();
    uint32_t x = 1;
    // Four pairs at a time while their last read, sample x + 8, lies inside the row.
    for (; x + 8 < width; x += 8) {
        ConvertInteriorPairs4(up, mid, down, x, y % 2 == 0, out + size_t(x) * 3);
    }
    for (; x + 1 < width; x += 2) {
        // x is odd, x + 1 even.
        const uint32_t l = at(mid, x - 1), c = at(mid, x), r = at(mid, x + 1);
        const uint32_t r2 = at(mid, x + 2);
        const uint32_t u = at(up, x), d = at(down, x);
        const uint32_t ul = at(up, x - 1), ur = at(up, x + 1), u2 = at(up, x + 2);
        const uint32_t dl = at(down, x - 1), dr = at(down, x + 1), d2 = at(down, x + 2);
        uint8_t* odd = out + size_t(x) * 3;
        uint8_t* even = odd + 3;
        if (y % 2 == 0) {
            // Green between two channel-0 pixels, then a channel-0 pixel.
            odd[0] = static_cast<uint8_t>((l + r) >> 5);
            odd[1] = static_cast<uint8_t>(c >> 4);
            odd[2] = static_cast<uint8_t>((u + d) >> 5);
            even[0] = static_cast<uint8_t>(r >> 4);
            even[1] = static_cast<uint8_t>((c + r2 + ur + dr) >> 6);
            even[2] = static_cast<uint8_t>((u + u2 + d + d2) >> 6);
        } else {
            // A channel-2 pixel, then green between two channel-2 pixels.
            odd[0] = static_cast<uint8_t>((ul + ur + dl + dr) >> 6);
            odd[1] = static_cast<uint8_t>((l + r + u + d) >> 6);
            odd[2] = static_cast<uint8_t>(c >> 4);
            even[0] = static_cast<uint8_t>((ur + dr) >> 5);
            even[1] = static_cast<uint8_t>(r >> 4);
            even[2] = static_cast<uint8_t>((c + r2) >> 5);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

int32_t CFGetImageBufferSize(const CF_IMAGE_BUFFER_SIZE_REQUEST& request, void* output,
                             uint32_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const uint32_t capacity = *size;
    *size = sizeof(uint32_t);
    if (capacity < sizeof(uint32_t)) {
        return GC_ERR_INVALID_BUFFER_SIZE;
    }
    if (output != nullptr) {
        // In 64 bits with an overflow check: a 32-bit product would wrap silently.
        const uint64_t pixels = uint64_t(request.width) * request.height;
        uint64_t bits = 0;
        if (__builtin_mul_overflow(pixels, gvsp::BitsPerPixel(request.pixelFormat), &bits) ||
            bits / 8 > UINT32_MAX) {
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CustomFeatures::CFGetImageBufferSize");
        }
        const uint32_t bytes = static_cast<uint32_t>(bits / 8);
        std::memcpy(output, &bytes, sizeof(bytes));
    }
    return TRACE_RETURN(GC_ERR_SUCCESS, "CustomFeatures::CFGetImageBufferSize");
}

void Unpack12BitScalar(const uint8_t* source, size_t sourceLength, uint8_t* output) {
    const size_t pairs = sourceLength / 3;
    for (size_t i = 0; i < pairs; ++i) {
        UnpackPair(source + 3 * i, output + 4 * i);
    }
}

void Unpack12BitSimd(const uint8_t* source, size_t sourceLength, uint8_t* output) {
    // Each step loads 16 bytes and uses 12, so it runs while 16 remain; the last few
    // groups (and anything shorter than 16 bytes) go through the scalar loop. Plain
    // stores, not cache-bypassing ones: the next display stage reads the samples at
    // once, and streaming them out measured no faster on a 2-megapixel frame.
    size_t in = 0;
    size_t out = 0;
    for (; in + 16 <= sourceLength; in += 12, out += 16) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + out), UnpackFourPairs(packed));
    }
    Unpack12BitScalar(source + in, sourceLength - in, output + out);
}

int32_t CFUnpack12Bit(const CF_UNPACK_12BIT_REQUEST& request, void* output, size_t outputSize) {
    const size_t needed = Unpacked12BitSize(request.length);
    if (needed == 0) {
        return GC_ERR_SUCCESS;
    }
    if (request.source == nullptr || output == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CustomFeatures::CFUnpack12Bit");
    }
    if (outputSize < needed) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, "CustomFeatures::CFUnpack12Bit");
    }
    Unpack12BitSimd(static_cast<const uint8_t*>(request.source), request.length,
                    static_cast<uint8_t*>(output));
    return GC_ERR_SUCCESS;
}

void FillBitmapInfo(uint32_t pixelFormat, int32_t width, int32_t height, bool bottomUp,
                    BITMAP_INFO_BLOCK& block) {
    std::memset(&block, 0, sizeof(block));
    BITMAPINFOHEADER& header = block.header;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    // Negated with wrap-around, so INT32_MIN stays defined (and stays INT32_MIN).
    header.biHeight = bottomUp ? height : static_cast<int32_t>(0u - static_cast<uint32_t>(height));
    header.biPlanes = 1;

    uint16_t bitCount = 8;
    switch (pixelFormat) {
        case gvsp::PIX_MONO10:
        case gvsp::PIX_MONO12:
            bitCount = 16;  // bit fields with zero masks
            break;
        case gvsp::PIX_MONO10_PACKED:
        case gvsp::PIX_MONO12_PACKED:
            bitCount = 16;
            SetBitMasks(block, 0x0FF0, 0x0FF0, 0x0FF0);
            break;
        case gvsp::PIX_MONO16:
            bitCount = 16;
            SetBitMasks(block, 0xFF00, 0xFF00, 0xFF00);
            break;
        case gvsp::PIX_RGB8_PACKED:
        case gvsp::PIX_BGR8_PACKED:
            bitCount = 24;
            break;
        case gvsp::PIX_RGB10V1_PACKED:
            bitCount = 32;
            SetBitMasks(block, 0x0000FF00, 0x00FF0000, 0xFF000000);
            break;
        default:
            break;
    }
    header.biBitCount = bitCount;
    if (bitCount == 16 || bitCount == 32) {
        header.biCompression = kBiBitFields;
        header.biClrUsed = 3;
    } else if (bitCount == 8) {
        header.biCompression = kBiRgb;
        header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i) {
            uint8_t* entry = block.table + 4 * i;  // blue, green, red, reserved
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        }
    }
}

int32_t CFBuildBitmapHeader(const CF_BUILD_BITMAP_HEADER_REQUEST& request, void* output,
                            size_t outputSize) {
    if (output == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CustomFeatures::CFBuildBitmapHeader");
    }
    if (outputSize < sizeof(BITMAP_INFO_BLOCK*)) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, "CustomFeatures::CFBuildBitmapHeader");
    }
    BITMAP_INFO_BLOCK* block = new (std::nothrow) BITMAP_INFO_BLOCK;
    if (block == nullptr) {
        return GC_ERR_ERROR;
    }
    FillBitmapInfo(request.pixelFormat, request.width, request.height, request.bottomUp != 0,
                   *block);
    std::memcpy(output, &block, sizeof(block));
    return GC_ERR_SUCCESS;
}

int32_t CFReleaseBitmapHeader(const CF_RELEASE_BITMAP_HEADER_REQUEST& request) {
    delete request.block;
    return GC_ERR_SUCCESS;
}

int32_t CFDraw(const CF_DRAW_REQUEST& request, size_t pixelBytes) {
    if (request.target == nullptr || request.info == nullptr || request.pixels == nullptr) {
        return GC_ERR_ERROR;  // what the transfer itself answers without them
    }
    // The scan-line count is the height, taken as unsigned like the transfer takes it.
    const uint32_t lines = static_cast<uint32_t>(request.height);
    uint64_t needed = 0;
    if (DibBitsSize(request.info->header, lines, needed) && needed > pixelBytes) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, "CustomFeatures::CFDraw");
    }
    const int drawn = request.target->SetDIBitsToDevice(-int64_t(request.x), -int64_t(request.y),
                                                        static_cast<uint32_t>(request.width), lines,
                                                        request.pixels, pixelBytes, *request.info);
    return drawn > 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t CFConvertBayer(const CF_CONVERT_BAYER_REQUEST& request, size_t sourceSize, void* output,
                       size_t outputSize) {
    const uint32_t width = request.width;
    const uint32_t height = request.height;
    if (request.pixelFormat != kBayerConversionFormat || width % 2 != 0 || height % 2 != 0) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const uint64_t pixels = uint64_t(width) * height;
    uint64_t sourceNeeded = 0;
    uint64_t outputNeeded = 0;
    if (__builtin_mul_overflow(pixels, 2, &sourceNeeded) ||
        __builtin_mul_overflow(pixels, 3, &outputNeeded)) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CustomFeatures::CFConvertBayer");
    }
    if (pixels == 0) {
        return GC_ERR_SUCCESS;
    }
    if (request.source == nullptr || output == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CustomFeatures::CFConvertBayer");
    }
    if (sourceSize < sourceNeeded || outputSize < outputNeeded) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, "CustomFeatures::CFConvertBayer");
    }

    const CBayerImage image(request.source, width, height);
    uint8_t* out = static_cast<uint8_t*>(output);
    const size_t rowBytes = size_t(width) * 3;
    // Width and height are even and not zero, so there are at least two rows and columns.
    ConvertEdgeRow(image, 0, out);
    for (uint32_t y = 1; y + 1 < height; ++y) {
        uint8_t* row = out + y * rowBytes;
        ConvertEdgePixel(image, 0, y, row);
        ConvertInteriorRow(image, y, row);
        ConvertEdgePixel(image, width - 1, y, row + rowBytes - 3);
    }
    ConvertEdgeRow(image, height - 1, out + (height - 1) * rowBytes);
    return GC_ERR_SUCCESS;
}

}  // namespace CustomFeatures
