#include "snapview/display/PixelKernels.h"

#include <cstring>

#include "tools/portix/PixelMath.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define SNAPVIEW_SSE2 1
#endif

namespace snapview::kernels {

namespace {

inline void PutBgr(uint8_t* out, const portixcli::RGB_PIXEL& rgb) {
    out[0] = rgb.blue;
    out[1] = rgb.green;
    out[2] = rgb.red;
}

inline uint16_t Sample16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint16_t SampleAt(const uint8_t* samples, size_t i) {
    return Sample16(samples + 2 * i);
}

inline uint16_t SampleAt(const uint16_t* samples, size_t i) {
    return samples[i];
}

template <int kBits>
inline uint16_t FirstOfPair(uint8_t b0, uint8_t b1) {
    return kBits == 12 ? static_cast<uint16_t>(b0 << 4 | (b1 & 0x0F))
                       : static_cast<uint16_t>(b0 << 2 | (b1 & 0x03));
}

template <int kBits>
inline uint16_t SecondOfPair(uint8_t b1, uint8_t b2) {
    return kBits == 12 ? static_cast<uint16_t>(b2 << 4 | b1 >> 4)
                       : static_cast<uint16_t>(b2 << 2 | ((b1 >> 4) & 0x03));
}

#if SNAPVIEW_SSE2

// Two 4-byte pixels of a 64-bit word (blue, green, red, unused) as 6 bytes.
inline uint64_t PackTwoPixels(uint64_t word) {
    return (word & 0xFFFFFF) | ((word >> 8) & 0xFFFFFF000000);
}

// Eight pixels, each a 32-bit lane (blue, green, red, unused) of p03 and p47, as 24 bytes.
// The first three stores write 2 bytes past their pixels, which the next store covers.
inline void StoreBgrx8(__m128i p03, __m128i p47, uint8_t* out) {
    const uint64_t words[4] = {
        PackTwoPixels(uint64_t(_mm_cvtsi128_si64(p03))),
        PackTwoPixels(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p03, p03)))),
        PackTwoPixels(uint64_t(_mm_cvtsi128_si64(p47))),
        PackTwoPixels(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p47, p47)))),
    };
    std::memcpy(out, &words[0], 8);
    std::memcpy(out + 6, &words[1], 8);
    std::memcpy(out + 12, &words[2], 8);
    std::memcpy(out + 18, &words[3], 6);
}

// Eight pixels from 16-bit lanes of Y, U and V (0..255): the integer formula of
// portixcli::YuvToRgb in 32-bit lanes (pairs of 16-bit products summed by madd), shifted,
// then clamped to 0..255 by the saturating packs.
inline void YuvToBgr8(__m128i y, __m128i u, __m128i v, uint8_t* out) {
    const __m128i yc = _mm_sub_epi16(y, _mm_set1_epi16(16));
    const __m128i d = _mm_sub_epi16(u, _mm_set1_epi16(128));
    const __m128i e = _mm_sub_epi16(v, _mm_set1_epi16(128));
    const __m128i one = _mm_set1_epi16(1);
    // Coefficient pairs for (y - 16, v - 128), (y - 16, u - 128) and (v - 128, 1).
    const __m128i red = _mm_setr_epi16(298, 409, 298, 409, 298, 409, 298, 409);
    const __m128i greenYU = _mm_setr_epi16(298, -100, 298, -100, 298, -100, 298, -100);
    const __m128i greenV = _mm_setr_epi16(-208, 128, -208, 128, -208, 128, -208, 128);
    const __m128i blue = _mm_setr_epi16(298, 516, 298, 516, 298, 516, 298, 516);
    const __m128i round = _mm_set1_epi32(128);
    const __m128i ye[2] = {_mm_unpacklo_epi16(yc, e), _mm_unpackhi_epi16(yc, e)};
    const __m128i yd[2] = {_mm_unpacklo_epi16(yc, d), _mm_unpackhi_epi16(yc, d)};
    const __m128i e1[2] = {_mm_unpacklo_epi16(e, one), _mm_unpackhi_epi16(e, one)};
    __m128i r[2], g[2], b[2];
    for (int half = 0; half < 2; ++half) {
        r[half] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ye[half], red), round), 8);
        g[half] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yd[half], greenYU), _mm_madd_epi16(e1[half], greenV)), 8);
        b[half] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yd[half], blue), round), 8);
    }
    const __m128i blueRed =
        _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(r[0], r[1]));
    const __m128i green = _mm_packus_epi16(_mm_packs_epi32(g[0], g[1]), _mm_setzero_si128());
    const __m128i blueGreen = _mm_unpacklo_epi8(blueRed, green);
    const __m128i redZero = _mm_unpackhi_epi8(blueRed, green);
    StoreBgrx8(_mm_unpacklo_epi16(blueGreen, redZero), _mm_unpackhi_epi16(blueGreen, redZero), out);
}

// Eight grey bytes (the low 8 bytes of grey) as eight 3-byte pixels.
inline void GreyToBgr8(__m128i grey, uint8_t* out) {
    const __m128i pairs = _mm_unpacklo_epi8(grey, grey);
    StoreBgrx8(_mm_unpacklo_epi16(pairs, pairs), _mm_unpackhi_epi16(pairs, pairs), out);
}

// Eight 16-bit samples to eight grey pixels: (sample >> shift) & 0xFF.
inline void Samples8ToBgr(const void* samples, __m128i shift, uint8_t* out) {
    __m128i s = _mm_loadu_si128(static_cast<const __m128i*>(samples));
    s = _mm_and_si128(_mm_srl_epi16(s, shift), _mm_set1_epi16(0xFF));
    GreyToBgr8(_mm_packus_epi16(s, s), out);
}

// Four 3-byte groups of x (its low 12 bytes) to eight samples: with a group's bytes as
// v = b0 | b1 << 8 | b2 << 16 in its own 32-bit lane, the lane's low half becomes the first
// sample and its high half the second.
template <int kBits>
inline __m128i UnpackFourGroups(__m128i x) {
    const __m128i lanes01 = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
    const __m128i lanes23 = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
    const __m128i v = _mm_unpacklo_epi64(lanes01, lanes23);
    if constexpr (kBits == 12) {
        // b0 << 4 | (b1 & 15) = (v << 4 & 0x0FF0) | (v >> 8 & 15); b2 << 4 | b1 >> 4 = v >> 12.
        const __m128i high = _mm_and_si128(_mm_slli_epi32(v, 4), _mm_set1_epi32(0x0FFF0FF0));
        const __m128i low = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x0000000F));
        return _mm_or_si128(high, low);
    } else {
        // b0 << 2 and b2 << 2 from v << 2; b1's bits 0-1 from v >> 8, bits 4-5 from v << 4.
        const __m128i high = _mm_and_si128(_mm_slli_epi32(v, 2), _mm_set1_epi32(0x03FC03FC));
        const __m128i low1 = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0x00000003));
        const __m128i low2 = _mm_and_si128(_mm_slli_epi32(v, 4), _mm_set1_epi32(0x00030000));
        return _mm_or_si128(high, _mm_or_si128(low1, low2));
    }
}

#endif  // SNAPVIEW_SSE2

template <typename Sample>
void SamplesToGrey24(const Sample* samples, size_t count, int shift, uint8_t* out) {
    size_t i = 0;
#if SNAPVIEW_SSE2
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    for (; i + 8 <= count; i += 8) {
        Samples8ToBgr(samples + i * (2 / sizeof(Sample)), shiftCount, out + 3 * i);
    }
#endif
    for (; i < count; ++i) {
        std::memset(out + 3 * i, static_cast<uint8_t>(SampleAt(samples, i) >> shift), 3);
    }
}

template <int kBits>
void UnpackPacked(const uint8_t* src, size_t count, uint16_t* out) {
    const size_t pairs = count / 2;
    size_t p = 0;
#if SNAPVIEW_SSE2
    // Four pairs from a 16-byte load of which 12 bytes are used: the load stays inside the
    // (3 * count + 1) / 2 source bytes while 3 * p + 16 does not exceed them.
    const size_t srcBytes = (3 * count + 1) / 2;
    for (; 3 * p + 16 <= srcBytes && p + 4 <= pairs; p += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * p), UnpackFourGroups<kBits>(x));
    }
#endif
    for (; p < pairs; ++p) {
        const uint8_t* g = src + 3 * p;
        out[2 * p] = FirstOfPair<kBits>(g[0], g[1]);
        out[2 * p + 1] = SecondOfPair<kBits>(g[1], g[2]);
    }
    if (count % 2 != 0) {
        out[count - 1] = FirstOfPair<kBits>(src[3 * pairs], src[3 * pairs + 1]);
    }
}

}  // namespace

void Uyvy422ToBgr(const uint8_t* src, size_t count, uint8_t* out) {
    size_t i = 0;
#if SNAPVIEW_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowHalves = _mm_set1_epi32(0xFFFF);
    for (; i + 8 <= count; i += 8) {
        // U0 Y0 V0 Y1 U1 Y2 V1 Y3 ... as 16-bit lanes: Y in the odd lanes, U and V in the even.
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i lo = _mm_unpacklo_epi8(x, zero);
        const __m128i hi = _mm_unpackhi_epi8(x, zero);
        const __m128i y = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
        const __m128i uv =
            _mm_packs_epi32(_mm_and_si128(lo, lowHalves), _mm_and_si128(hi, lowHalves));
        const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)),
                                              _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)),
                                              _MM_SHUFFLE(3, 3, 1, 1));
        YuvToBgr8(y, u, v, out + 3 * i);
    }
#endif
    for (; i + 2 <= count; i += 2) {
        const uint8_t* g = src + 2 * i;
        PutBgr(out + 3 * i, portixcli::YuvToRgb(g[1], g[0], g[2]));
        PutBgr(out + 3 * i + 3, portixcli::YuvToRgb(g[3], g[0], g[2]));
    }
}

void YuvToBgr(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t count, uint8_t* out) {
    size_t i = 0;
#if SNAPVIEW_SSE2
    const __m128i zero = _mm_setzero_si128();
    auto load = [zero](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    for (; i + 8 <= count; i += 8) {
        YuvToBgr8(load(y + i), load(u + i), load(v + i), out + 3 * i);
    }
#endif
    for (; i < count; ++i) {
        PutBgr(out + 3 * i, portixcli::YuvToRgb(y[i], u[i], v[i]));
    }
}

void Samples16ToGrey24(const uint8_t* samples, size_t count, int shift, uint8_t* out) {
    SamplesToGrey24(samples, count, shift, out);
}

void Unpacked16ToGrey24(const uint16_t* samples, size_t count, int shift, uint8_t* out) {
    SamplesToGrey24(samples, count, shift, out);
}

void UnpackMono12Packed(const uint8_t* src, size_t count, uint16_t* out) {
    UnpackPacked<12>(src, count, out);
}

void UnpackMono10Packed(const uint8_t* src, size_t count, uint16_t* out) {
    UnpackPacked<10>(src, count, out);
}

void Samples16To12Bit(const uint8_t* samples, size_t count, uint16_t* out) {
    size_t i = 0;
#if SNAPVIEW_SSE2
    // min(s, 0x0FFF) = s - saturated(s - 0x0FFF), without SSE4's unsigned minimum.
    const __m128i limit = _mm_set1_epi16(0x0FFF);
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi16(s, _mm_subs_epu16(s, limit)));
    }
#endif
    for (; i < count; ++i) {
        const uint16_t s = Sample16(samples + 2 * i);
        out[i] = s < 0x0FFF ? s : 0x0FFF;
    }
}

#if SNAPVIEW_SSE2

// Five pixels per step with one byte shuffle: 16 bytes loaded and stored, of which the
// 16th is the next pixel's first byte, stored unchanged and written again by the next step.
__attribute__((target("ssse3"))) size_t ReverseTripletsSsse3(const uint8_t* src, size_t count,
                                                             uint8_t* out) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    // The 16 bytes at pixel i reach into pixel i + 5, which must exist.
    for (; i + 6 <= count; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif  // SNAPVIEW_SSE2

void ReverseTriplets(const uint8_t* src, size_t count, uint8_t* out) {
    size_t start = 0;
#if SNAPVIEW_SSE2
    if (HasSsse3()) {
        start = ReverseTripletsSsse3(src, count, out);
    }
#endif
    for (size_t i = start; i < count; ++i) {
        const uint8_t first = src[3 * i];
        out[3 * i] = src[3 * i + 2];
        out[3 * i + 1] = src[3 * i + 1];
        out[3 * i + 2] = first;
    }
}

}  // namespace snapview::kernels
