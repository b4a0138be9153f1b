// The image requests of DevQueryCustomFeature: image buffer size (1001), 12-bit
// unpacking (1003), bitmap information blocks (1004, 1005), drawing (1006) and colour
// conversion of a Bayer mosaic (1007). The serial bridge (1002) lives with the
// dispatcher, which is the only part that needs a device.
//
// Each request is a packed record in host byte order that starts with its type; fields
// that carry an address are pointer-sized. The dispatcher (CustomFeatures::Query) reads
// the type, copies the record and calls the CF function of that type. Every function is
// a pure routine over the caller's memory: no state, any thread.
//
// Sizes: the records do not say how large the caller's buffers are. These functions
// take the sizes explicitly and refuse buffers that are too small with
// GC_ERR_INVALID_BUFFER_SIZE; a caller that cannot know a size passes kSizeUnknown,
// which trusts the caller to supply at least what the function documents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portix/api/BitmapTarget.h"
#include "portix/api/PortixImage.h"
#include "portix/errors/GCStatus.h"

namespace CustomFeatures {

enum CUSTOM_FEATURE_TYPE : uint32_t {
    CF_GET_IMAGE_BUFFER_SIZE = 1001,
    CF_SEND_UART = 1002,
    CF_UNPACK_12BIT = 1003,
    CF_BUILD_BITMAP_HEADER = 1004,
    CF_RELEASE_BITMAP_HEADER = 1005,
    CF_DRAW = 1006,
    CF_CONVERT_BAYER = 1007,
};

// The only pixel format the Bayer conversion takes: 12-bit Bayer samples, handed over
// already unpacked to one 16-bit sample per pixel.
constexpr uint32_t kBayerConversionFormat = CF_CONVERT_BAYER_PIXEL_FORMAT;

constexpr size_t kSizeUnknown = SIZE_MAX;

#pragma pack(push, 1)
struct CF_IMAGE_BUFFER_SIZE_REQUEST {
    uint32_t type;  // 1001
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
};
#pragma pack(pop)

// The records of 1003 to 1007 are public (portix/api/PortixImage.h), so clients of the flat
// interface build them from the installed headers.
using ::CF_BUILD_BITMAP_HEADER_REQUEST;
using ::CF_CONVERT_BAYER_REQUEST;
using ::CF_DRAW_REQUEST;
using ::CF_RELEASE_BITMAP_HEADER_REQUEST;
using ::CF_UNPACK_12BIT_REQUEST;

static_assert(sizeof(CF_IMAGE_BUFFER_SIZE_REQUEST) == 16);
static_assert(offsetof(CF_IMAGE_BUFFER_SIZE_REQUEST, pixelFormat) == 4);
static_assert(offsetof(CF_IMAGE_BUFFER_SIZE_REQUEST, width) == 8);
static_assert(offsetof(CF_IMAGE_BUFFER_SIZE_REQUEST, height) == 12);

static_assert(offsetof(CF_UNPACK_12BIT_REQUEST, source) == 4);
static_assert(offsetof(CF_UNPACK_12BIT_REQUEST, length) == 4 + sizeof(void*));
static_assert(sizeof(CF_UNPACK_12BIT_REQUEST) == 8 + sizeof(void*));

static_assert(offsetof(CF_BUILD_BITMAP_HEADER_REQUEST, pixelFormat) == 4);
static_assert(offsetof(CF_BUILD_BITMAP_HEADER_REQUEST, width) == 8);
static_assert(offsetof(CF_BUILD_BITMAP_HEADER_REQUEST, height) == 12);
static_assert(offsetof(CF_BUILD_BITMAP_HEADER_REQUEST, bottomUp) == 16);
static_assert(sizeof(CF_BUILD_BITMAP_HEADER_REQUEST) == 17);

static_assert(offsetof(CF_RELEASE_BITMAP_HEADER_REQUEST, block) == 4);
static_assert(sizeof(CF_RELEASE_BITMAP_HEADER_REQUEST) == 4 + sizeof(void*));

static_assert(offsetof(CF_DRAW_REQUEST, info) == 4);
static_assert(offsetof(CF_DRAW_REQUEST, target) == 4 + sizeof(void*));
static_assert(offsetof(CF_DRAW_REQUEST, pixels) == 4 + 2 * sizeof(void*));
static_assert(offsetof(CF_DRAW_REQUEST, x) == 4 + 3 * sizeof(void*));
static_assert(offsetof(CF_DRAW_REQUEST, y) == 8 + 3 * sizeof(void*));
static_assert(offsetof(CF_DRAW_REQUEST, width) == 12 + 3 * sizeof(void*));
static_assert(offsetof(CF_DRAW_REQUEST, height) == 16 + 3 * sizeof(void*));
static_assert(sizeof(CF_DRAW_REQUEST) == 20 + 3 * sizeof(void*));

static_assert(offsetof(CF_CONVERT_BAYER_REQUEST, pixelFormat) == 4);
static_assert(offsetof(CF_CONVERT_BAYER_REQUEST, width) == 8);
static_assert(offsetof(CF_CONVERT_BAYER_REQUEST, height) == 12);
static_assert(offsetof(CF_CONVERT_BAYER_REQUEST, gains) == 16);
static_assert(offsetof(CF_CONVERT_BAYER_REQUEST, source) == 36);
static_assert(sizeof(CF_CONVERT_BAYER_REQUEST) == 36 + sizeof(void*));

// 1001: the bytes one image of this format and size occupies, (bits per pixel x height
// x width) / 8 with bits per pixel from bits 16-23 of the format. *size is the output
// capacity on the way in and 4 on the way out; below 4 is GC_ERR_INVALID_BUFFER_SIZE;
// a null output makes this a size query. A count of 4 GiB or more cannot be expressed
// and is GC_ERR_INVALID_PARAMETER. Null size: GC_ERR_INVALID_PARAMETER.
int32_t CFGetImageBufferSize(const CF_IMAGE_BUFFER_SIZE_REQUEST& request, void* output,
                             uint32_t* size);

// 1003: Mono12Packed to 16-bit samples. Each 3 source bytes b0 b1 b2 give two samples
// (host byte order): b0 * 16 + (b1 & 15) and b2 * 16 + (b1 >> 4). Only complete 3-byte
// groups are unpacked: one or two trailing bytes produce nothing and are not read.
// The output needs Unpacked12BitSize(length) bytes.
constexpr size_t Unpacked12BitSize(size_t sourceLength) {
    return sourceLength / 3 * 4;
}
// The plain loop that the vector path must match byte for byte. No checks; output may
// be unaligned.
void Unpack12BitScalar(const uint8_t* source, size_t sourceLength, uint8_t* output);
// SSE2, 12 source bytes per step; never reads or writes past the sizes above.
void Unpack12BitSimd(const uint8_t* source, size_t sourceLength, uint8_t* output);
// Checked entry: null source or output with data to move is GC_ERR_INVALID_PARAMETER;
// outputSize below Unpacked12BitSize(request.length) is GC_ERR_INVALID_BUFFER_SIZE.
int32_t CFUnpack12Bit(const CF_UNPACK_12BIT_REQUEST& request, void* output, size_t outputSize);

// 1004: sets up a zeroed block for drawing pixels of this format: 8-bit grey ramp,
// 16-bit bit fields for the 10/12/16-bit monochrome formats, 24-bit for RGB8/BGR8
// packed, 32-bit bit fields for RGB10V1 packed, 8-bit for anything else.
void FillBitmapInfo(uint32_t pixelFormat, int32_t width, int32_t height, bool bottomUp,
                    BITMAP_INFO_BLOCK& block);
// Allocates a block, fills it and writes its address (pointer-sized) into output; the
// block belongs to the caller until CFReleaseBitmapHeader. Null output:
// GC_ERR_INVALID_PARAMETER; outputSize below sizeof(void*): GC_ERR_INVALID_BUFFER_SIZE;
// out of memory: GC_ERR_ERROR. Nothing is allocated when the call fails.
int32_t CFBuildBitmapHeader(const CF_BUILD_BITMAP_HEADER_REQUEST& request, void* output,
                            size_t outputSize);
// 1005: frees a block made by CFBuildBitmapHeader (null: nothing to free).
int32_t CFReleaseBitmapHeader(const CF_RELEASE_BITMAP_HEADER_REQUEST& request);

// 1006: the bitmap transfer of CBitmapTarget with destination (-x, -y), the record's
// width and height, and `height` scan lines from pixels. pixelBytes is the size of the
// pixel data: fewer bytes than those scan lines need is GC_ERR_INVALID_BUFFER_SIZE.
// A transfer that draws nothing (no target, no block, no pixels, a block it cannot
// draw, zero width or height) is GC_ERR_ERROR.
int32_t CFDraw(const CF_DRAW_REQUEST& request, size_t pixelBytes);

// 1007: demosaics width x height 16-bit samples (12 significant bits) into 3 bytes per
// pixel, rows from the top: channel 0 is the colour of pixel (0, 0), channel 1 green,
// channel 2 the colour of pixel (1, 1). Missing colours are the truncated average of
// the neighbours that carry them (only those inside the image), and every byte is that
// value shifted right by 4, cut to 8 bits. Format other than kBayerConversionFormat or
// odd width or height: GC_ERR_INVALID_PARAMETER. sourceSize below 2 * width * height or
// outputSize below 3 * width * height: GC_ERR_INVALID_BUFFER_SIZE; null source or
// output for a non-empty image: GC_ERR_INVALID_PARAMETER.
int32_t CFConvertBayer(const CF_CONVERT_BAYER_REQUEST& request, size_t sourceSize, void* output,
                       size_t outputSize);

}  // namespace CustomFeatures
