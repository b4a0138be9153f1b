#include "snapview/display/Rotation.h"

#include "snapview/display/VectorTurns.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace snapview {

namespace {

// Source rows and columns per block of a quarter turn: a block's source rows and its
// turned rows both stay in the first-level cache while it is copied.
constexpr uint32_t kBlock = 32;

template <size_t kBytes>
inline void CopyPixel(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, kBytes);
}

// One row of grey pixels in reverse order.
void ReverseGreyRow(const uint8_t* from, uint32_t width, uint8_t* to) {
    uint32_t done = 0;
#if defined(__SSE2__)
    // 16 pixels per step: the words in reverse, then the two bytes of each word swapped.
    for (; done + 16 <= width; done += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + width - done - 16), v);
    }
#endif
    for (; done < width; ++done) {
        to[width - 1 - done] = from[done];
    }
}

// A 3-byte pixel moved with one 4-byte load and store: the load reads the first byte of
// the next source pixel, the store writes it over the next target pixel, so callers write
// the target pixels in ascending order and move the last of a run, and any source pixel
// without a successor, with CopyPixel<3>.
inline void CopyPixelWide(uint8_t* to, const uint8_t* from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    std::memcpy(to, &v, 4);
}

// One row of 3-byte pixels in reverse order, written from the left of the target row.
void ReverseColourRow(const uint8_t* from, uint32_t width, uint8_t* to) {
    const uint32_t last = width - 1;
    CopyPixel<3>(to, from + size_t{last} * 3);
    for (uint32_t col = 1; col < last; ++col) {
        CopyPixelWide(to + size_t{col} * 3, from + size_t{last - col} * 3);
    }
    if (last != 0) {
        CopyPixel<3>(to + size_t{last} * 3, from);
    }
}

// Moves one column run of a block of a quarter turn: rows source pixels from `from` down by
// srcStride each, to target pixels that run leftwards (clockwise) or rightwards from `to`.
// Colour pixels are written in ascending target order with wide moves, except the last of
// the run and, where the run holds the picture's final source pixel (wideReads false),
// every pixel.
template <size_t kBytes, bool kClockwise>
inline void MoveRun(const uint8_t* from, size_t srcStride, uint32_t rows, bool wideReads,
                    uint8_t* to) {
    if constexpr (kBytes == 1) {
        for (uint32_t r = 0; r < rows; ++r) {
            to[kClockwise ? -ptrdiff_t(r) : ptrdiff_t(r)] = from[r * srcStride];
        }
    } else if (!wideReads) {
        for (uint32_t r = 0; r < rows; ++r) {
            CopyPixel<3>(to + (kClockwise ? -ptrdiff_t(r) : ptrdiff_t(r)) * 3,
                         from + r * srcStride);
        }
    } else if constexpr (kClockwise) {
        for (uint32_t r = rows - 1; r > 0; --r) {
            CopyPixelWide(to - size_t{r} * 3, from + r * srcStride);
        }
        CopyPixel<3>(to, from);
    } else {
        for (uint32_t r = 0; r + 1 < rows; ++r) {
            CopyPixelWide(to + size_t{r} * 3, from + r * srcStride);
        }
        CopyPixel<3>(to + size_t{rows - 1} * 3, from + (rows - 1) * srcStride);
    }
}

template <size_t kBytes>
void TurnHalf(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    const size_t rowBytes = size_t{w} * kBytes;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* from = src + size_t{row} * rowBytes;
        uint8_t* to = dst + size_t{h - 1 - row} * rowBytes;
        if constexpr (kBytes == 1) {
            ReverseGreyRow(from, w, to);
        } else {
            ReverseColourRow(from, w, to);
        }
    }
}

// Quarter turns, block by block. Clockwise: source (row, col) lands in turned row col,
// column h - 1 - row. Counter-clockwise: turned row w - 1 - col, column row.
template <size_t kBytes, bool kClockwise>
void TurnQuarter(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    const size_t srcStride = size_t{w} * kBytes;
    for (uint32_t row0 = 0; row0 < h; row0 += kBlock) {
        const uint32_t rows = h - row0 < kBlock ? h - row0 : kBlock;
        for (uint32_t col0 = 0; col0 < w; col0 += kBlock) {
            const uint32_t cols = w - col0 < kBlock ? w - col0 : kBlock;
            for (uint32_t c = col0; c < col0 + cols; ++c) {
                const uint8_t* from = src + size_t{row0} * srcStride + size_t{c} * kBytes;
                // The picture's last pixel has no byte after it to read.
                const bool wideReads = c + 1 < w || row0 + rows < h;
                // Clockwise: turned row c, from column h - 1 - row0 leftwards.
                // Counter-clockwise: turned row w - 1 - c, from column row0 rightwards.
                uint8_t* to = kClockwise ? dst + (size_t{c} * h + (h - 1 - row0)) * kBytes
                                         : dst + (size_t{w - 1 - c} * h + row0) * kBytes;
                MoveRun<kBytes, kClockwise>(from, srcStride, rows, wideReads, to);
            }
        }
    }
}

template <size_t kBytes>
void Turn(const uint8_t* src, uint32_t w, uint32_t h, int normal, uint8_t* dst) {
    switch (normal) {
        case 90:
            TurnQuarter<kBytes, true>(src, w, h, dst);
            break;
        case 180:
            TurnHalf<kBytes>(src, w, h, dst);
            break;
        default:
            TurnQuarter<kBytes, false>(src, w, h, dst);
            break;
    }
}

// Colour turns by the vector kernels, where they take the picture.
bool TurnColourVector(const uint8_t* src, uint32_t w, uint32_t h, int normal, uint8_t* dst) {
    if (!kernels::HasVectorTurns()) {
        return false;
    }
    if (normal == 180) {
        kernels::TurnColourHalfVector(src, w, h, dst);
        return true;
    }
    if (w < kernels::kVectorQuarterMinSide || h < kernels::kVectorQuarterMinSide) {
        return false;
    }
    kernels::TurnColourQuarterVector(src, w, h, normal == 90, dst);
    return true;
}

}  // namespace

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
    RotatePicture(picture, angle, rotated, ETurnPath::Vector);
}

void RotatePicture(const DISPLAY_FRAME& picture, int angle, DISPLAY_FRAME& rotated,
                   ETurnPath path) {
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
    if (rotated.pixels.empty()) {
        return;
    }
    if (normal == 0) {
        std::memcpy(dst, src, rotated.pixels.size());
    } else if (bpp == 1) {
        Turn<1>(src, w, h, normal, dst);
    } else if (path == ETurnPath::Plain || !TurnColourVector(src, w, h, normal, dst)) {
        Turn<3>(src, w, h, normal, dst);
    }
}

}  // namespace snapview
