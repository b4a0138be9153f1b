/*
 * Portix image requests: the records that DevQueryCustomFeature (Portix.h) takes for its
 * image routines, for clients that unpack, convert or draw frames themselves.
 *
 *   1003 CF_UNPACK_12BIT_REQUEST          Mono12Packed to one 16-bit sample per pixel
 *   1004 CF_BUILD_BITMAP_HEADER_REQUEST   a new bitmap information block for a pixel format
 *   1005 CF_RELEASE_BITMAP_HEADER_REQUEST frees a block made by 1004
 *   1006 CF_DRAW_REQUEST                  draws pixels described by a block onto a target
 *   1007 CF_CONVERT_BAYER_REQUEST         a 12-bit Bayer mosaic to 3 bytes per pixel
 *
 * Each record is packed, in host byte order, and starts with its type (enum
 * CUSTOM_FEATURE_REQUEST_LIST); fields that carry an address are pointer-sized. Pass the
 * record's size as requestSize: a shorter request is refused with GC_ERR_INVALID_BUFFER_SIZE.
 * These requests need no camera: the device handle may be null.
 *
 *     uint16_t samples[8];
 *     uint32_t size = sizeof samples;
 *     CF_UNPACK_12BIT_REQUEST unpack = {CF_REQUEST_UNPACK_12BIT, packed, 12};
 *     DevQueryCustomFeature(NULL, &unpack, sizeof unpack, samples, &size);
 *
 * Output sizes (*size in: the output's capacity; out: the bytes written):
 *   1003  4 bytes per complete 3-byte group of the source (two samples); one or two trailing
 *         bytes are neither read nor unpacked;
 *   1004  the block's address, sizeof(void*) bytes; the block belongs to the caller until a
 *         1005 request frees it;
 *   1007  3 bytes per pixel, rows from the top; the source holds 2 bytes per pixel.
 * An output smaller than that is GC_ERR_INVALID_BUFFER_SIZE and nothing is written.
 *
 * Drawing (1006): Linux has no window device context, so the picture lands on a bitmap
 * target made with Portix_CreateBitmapTarget: 32-bit pixels 0xAARRGGBB, row 0 at the top,
 * which the client reads back with Portix_BitmapTargetPixels and copies to its own surface.
 */
#ifndef PORTIX_API_PORTIXIMAGE_H
#define PORTIX_API_PORTIXIMAGE_H

#include <stdint.h>

/* As in Portix.h, which this header leaves to the client to include: the request types and
 * DevQueryCustomFeature are there. */
#ifndef PORTIX_API
#define PORTIX_API __attribute__((visibility("default")))
#endif

/* The only pixel format the Bayer conversion takes: 12-bit Bayer samples (BayerGR12), already
 * unpacked to one 16-bit sample per pixel. */
#define CF_CONVERT_BAYER_PIXEL_FORMAT 0x010C0010u

/* biCompression of a bitmap header: plain pixels, or 16/32-bit pixels split by bit masks. */
#define PORTIX_BI_RGB 0u
#define PORTIX_BI_BITFIELDS 3u

#ifdef __cplusplus
class CBitmapTarget;
extern "C" {
#else
/* A drawing surface of 32-bit pixels (opaque; Portix_CreateBitmapTarget). */
typedef struct CBitmapTarget CBitmapTarget;
#endif

#pragma pack(push, 1)
/* The 40-byte header of a device-independent bitmap. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize; /* 40 */
    int32_t biWidth;
    int32_t biHeight; /* > 0 bottom-up (first scan line is the bottom row), < 0 top-down */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression; /* PORTIX_BI_RGB or PORTIX_BI_BITFIELDS */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

/* A bitmap information block (1064 bytes): the header, then 256 colour-table entries (blue,
 * green, red, 0) for 8-bit pixels, or the red, green and blue masks (three uint32_t) for
 * bit-field pixels. */
typedef struct BITMAP_INFO_BLOCK {
    BITMAPINFOHEADER header;
    uint8_t table[1024];
} BITMAP_INFO_BLOCK;

/* 1003: source holds length bytes of Mono12Packed pixels, two pixels in three bytes
 * b0 b1 b2, which become the samples b0 * 16 + (b1 & 15) and b2 * 16 + (b1 >> 4). */
typedef struct CF_UNPACK_12BIT_REQUEST {
    uint32_t type; /* CF_REQUEST_UNPACK_12BIT */
    const void* source;
    uint32_t length;
} CF_UNPACK_12BIT_REQUEST;

/* 1004: a zero-filled block set up for pixels of this format: 8 bits with a grey colour
 * table (Mono8 and any format not named here), 16-bit bit fields (Mono10, Mono10Packed,
 * Mono12, Mono12Packed, Mono16), 24 bits (RGB8Packed, BGR8Packed), 32-bit bit fields
 * (RGB10V1Packed). */
typedef struct CF_BUILD_BITMAP_HEADER_REQUEST {
    uint32_t type; /* CF_REQUEST_BUILD_BITMAP_HEADER */
    uint32_t pixelFormat;
    int32_t width;
    int32_t height;
    uint8_t bottomUp; /* nonzero: a bottom-up bitmap (positive height) */
} CF_BUILD_BITMAP_HEADER_REQUEST;

/* 1005: frees a block made by a 1004 request (null: nothing to free). */
typedef struct CF_RELEASE_BITMAP_HEADER_REQUEST {
    uint32_t type; /* CF_REQUEST_RELEASE_BITMAP_HEADER */
    BITMAP_INFO_BLOCK* block;
} CF_RELEASE_BITMAP_HEADER_REQUEST;

/* 1006: draws height scan lines of pixels, described by info, onto target with the picture's
 * top-left corner at (-x, -y); what falls outside the target is clipped. GC_ERR_ERROR when
 * nothing can be drawn (no target, block or pixels, zero width or height, a header the
 * transfer cannot draw). */
typedef struct CF_DRAW_REQUEST {
    uint32_t type; /* CF_REQUEST_DRAW */
    const BITMAP_INFO_BLOCK* info;
    CBitmapTarget* target;
    const void* pixels;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} CF_DRAW_REQUEST;

/* 1007: pixelFormat must be CF_CONVERT_BAYER_PIXEL_FORMAT and width and height even, else
 * GC_ERR_INVALID_PARAMETER. Channel 0 of the output is the colour of pixel (0, 0), channel 1
 * green, channel 2 the colour of pixel (1, 1); each byte is the 12-bit value shifted right
 * by 4, missing colours the average of the neighbours that carry them. */
typedef struct CF_CONVERT_BAYER_REQUEST {
    uint32_t type; /* CF_REQUEST_CONVERT_BAYER */
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
    float gains[4];     /* not used by the conversion; callers set 1.0 */
    uint32_t reserved;  /* not used */
    const void* source; /* width x height 16-bit samples */
} CF_CONVERT_BAYER_REQUEST;
#pragma pack(pop)

/* A bitmap target of width x height pixels, each set to fill (0xAARRGGBB); null when either
 * size is 0, the target would hold more than 2^28 pixels (1 GiB), or the memory is not there.
 * Drawn pixels get alpha 0xFF. */
PORTIX_API CBitmapTarget* Portix_CreateBitmapTarget(uint32_t width, uint32_t height, uint32_t fill);
/* The target's pixels, row by row from the top (width * height values), valid until the target
 * is destroyed; its size in *width and *height (either may be null). Null for a null target. */
PORTIX_API const uint32_t* Portix_BitmapTargetPixels(const CBitmapTarget* target, uint32_t* width,
                                                     uint32_t* height);
PORTIX_API void Portix_DestroyBitmapTarget(CBitmapTarget* target);

#ifdef __cplusplus
}
#endif

#endif /* PORTIX_API_PORTIXIMAGE_H */
