#include "snapview/display/VectorTurns.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define SNAPVIEW_VECTOR_TURNS 1
#endif

namespace snapview::kernels {

#if SNAPVIEW_VECTOR_TURNS

namespace {

#define SNAPVIEW_SSSE3 __attribute__((target("ssse3")))

inline void CopyPixel(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, 3);
}

// Four source rows of four 3-byte pixels, each spread to four 32-bit lanes, are transposed
// and packed back to 3-byte pixels: out[j] holds, in its first 12 bytes, pixel j of rows
// 0..3.
struct TILE {
    __m128i row[4];
};

SNAPVIEW_SSSE3 inline TILE Transpose(const TILE& in, __m128i spread) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i r0 = _mm_shuffle_epi8(in.row[0], spread);
    const __m128i r1 = _mm_shuffle_epi8(in.row[1], spread);
    const __m128i r2 = _mm_shuffle_epi8(in.row[2], spread);
    const __m128i r3 = _mm_shuffle_epi8(in.row[3], spread);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    TILE out;
    out.row[0] = _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t2), pack);
    out.row[1] = _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t2), pack);
    out.row[2] = _mm_shuffle_epi8(_mm_unpacklo_epi64(t1, t3), pack);
    out.row[3] = _mm_shuffle_epi8(_mm_unpackhi_epi64(t1, t3), pack);
    return out;
}

// Four turned pixels (12 bytes). A wide store writes 16, the last 4 over the next pixel
// and the first byte of the one after, which the caller writes afterwards.
SNAPVIEW_SSSE3 inline void StoreFour(uint8_t* to, __m128i v, bool wide) {
    if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
        const uint32_t rest = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(to + 8, &rest, 4);
    }
}

// Turned (row, column) to source pixel index.
template <bool kClockwise>
inline size_t SourceIndex(uint32_t w, uint32_t h, uint32_t y, uint32_t x) {
    return kClockwise ? size_t{h - 1 - x} * w + y : size_t{x} * w + (w - 1 - y);
}

// The turned picture (h wide, w high) band by band of four turned rows (four neighbouring
// source columns), each band walked left to right in tiles of 4 x 4 pixels. Turned rows are
// written in order, four streams at a time, which the cache's write streaming follows (more
// rows at a time, or square blocks, measured slower); the source rows a band reads are
// visited in order too. Each turned row is written left to right, so the wide stores' spill
// is overwritten by the next tile or by the plain pixels at the row's end.
template <bool kClockwise>
SNAPVIEW_SSSE3 void TurnQuarter(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    const size_t srcStride = size_t{w} * 3;
    const size_t dstStride = size_t{h} * 3;
    const uint32_t bandRows = w & ~3u;
    const uint32_t tileColumns = h & ~3u;
    // A 16-byte source load for 12 bytes of pixels: from the 4 bytes before them where the row
    // has them, else (the row's first two columns) from the pixels on, into the row's rest
    // (w >= 8).
    const __m128i spreadLate =
        _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m128i spreadEarly = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    for (uint32_t y = 0; y < bandRows; y += 4) {
        // The band's source columns c .. c + 3; turned row y + j is source column c + j
        // clockwise, c + 3 - j counter-clockwise.
        const uint32_t c = kClockwise ? y : w - 4 - y;
        const bool late = c >= 2;
        const __m128i spread = late ? spreadLate : spreadEarly;
        const uint8_t* column = src + size_t{c} * 3 - (late ? 4 : 0);
        uint8_t* rows[4];
        for (uint32_t j = 0; j < 4; ++j) {
            rows[j] = dst + size_t{y + (kClockwise ? j : 3 - j)} * dstStride;
        }
        for (uint32_t x = 0; x < tileColumns; x += 4) {
            // Turned columns x .. x + 3: source rows h - 1 - x upwards (clockwise) or x
            // downwards.
            TILE in;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t row = kClockwise ? h - 1 - x - k : x + k;
                in.row[k] = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(column + size_t{row} * srcStride));
            }
            const TILE out = Transpose(in, spread);
            // The spill of a wide store must land on pixels of the same row.
            const bool wide = x + 6 <= h;
            for (uint32_t j = 0; j < 4; ++j) {
                StoreFour(rows[j] + size_t{x} * 3, out.row[j], wide);
            }
        }
    }
    // The columns right of the last whole tile, then the rows below the last whole band.
    for (uint32_t y = 0; y < w; ++y) {
        for (uint32_t x = y < bandRows ? tileColumns : 0; x < h; ++x) {
            CopyPixel(dst + (size_t{y} * h + x) * 3, src + SourceIndex<kClockwise>(w, h, y, x) * 3);
        }
    }
}

// One row of 3-byte pixels reversed, five per step: 16 bytes loaded from the byte before the
// five source pixels, shuffled, and stored at the target pixels with one byte of spill onto
// the next target pixel, written by the next step or the plain tail.
SNAPVIEW_SSSE3 void ReverseRow(const uint8_t* from, uint32_t w, uint8_t* to) {
    const __m128i order = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1);
    uint32_t t = 0;
    // Target pixels t .. t + 4 are source pixels w - 5 - t .. w - 1 - t reversed; the load
    // needs the byte before them (t + 6 <= w) and the spill the pixel after.
    for (; t + 6 <= w; t += 5) {
        const uint8_t* at = from + size_t{w - 5 - t} * 3 - 1;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size_t{t} * 3),
                         _mm_shuffle_epi8(v, order));
    }
    for (; t < w; ++t) {
        CopyPixel(to + size_t{t} * 3, from + size_t{w - 1 - t} * 3);
    }
}

}  // namespace

bool HasVectorTurns() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

void TurnColourQuarterVector(const uint8_t* src, uint32_t w, uint32_t h, bool clockwise,
                             uint8_t* dst) {
    if (clockwise) {
        TurnQuarter<true>(src, w, h, dst);
    } else {
        TurnQuarter<false>(src, w, h, dst);
    }
}

void TurnColourHalfVector(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    const size_t rowBytes = size_t{w} * 3;
    for (uint32_t row = 0; row < h; ++row) {
        ReverseRow(src + size_t{row} * rowBytes, w, dst + size_t{h - 1 - row} * rowBytes);
    }
}

#else  // no vector turns on this machine

bool HasVectorTurns() {
    return false;
}

void TurnColourQuarterVector(const uint8_t*, uint32_t, uint32_t, bool, uint8_t*) {}

void TurnColourHalfVector(const uint8_t*, uint32_t, uint32_t, uint8_t*) {}

#endif

}  // namespace snapview::kernels
