// Device-independent bitmaps (DIBs) and the surface they are drawn on.
//
// Clients that display images themselves describe their pixels with a 40-byte bitmap
// header followed by a 1024-byte table (a colour table for 8-bit pixels, three bit masks
// for bit-field formats) and hand both to the draw request. On Linux there is no window
// device context to draw into, so CBitmapTarget stands in for one: a plain 32-bit BGRA
// pixel surface that receives the same transfer a device context would, so a client
// (or a test) can read back exactly which pixels the transfer produced.
//
// The records (BITMAPINFOHEADER, BITMAP_INFO_BLOCK) are public, in portix/api/PortixImage.h:
// host byte order (they are built and read in the same process), packed so that their layout
// is the one clients already build by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "portix/api/PortixImage.h"

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(BITMAP_INFO_BLOCK) == 1064);
static_assert(offsetof(BITMAP_INFO_BLOCK, table) == 40);

constexpr uint32_t kBiRgb = PORTIX_BI_RGB;  // uncompressed: palette (8 bit), 5-5-5, BGR, BGRx
constexpr uint32_t kBiBitFields = PORTIX_BI_BITFIELDS;  // 16/32-bit pixels split by the masks

// Reads the three masks (red, green, blue) that follow the header.
void GetBitMasks(const BITMAP_INFO_BLOCK& info, uint32_t masks[3]);
void SetBitMasks(BITMAP_INFO_BLOCK& info, uint32_t red, uint32_t green, uint32_t blue);

// Bytes that scanLines scan lines of this bitmap occupy (rows padded to 4 bytes, and at
// most as many rows as the bitmap has). False when the header describes nothing this
// transfer can draw (see CBitmapTarget::SetDIBitsToDevice) or the size does not fit.
bool DibBitsSize(const BITMAPINFOHEADER& header, uint32_t scanLines, uint64_t& bytes);

// A 32-bit BGRA pixel surface (0xAARRGGBB per pixel, so the bytes in memory are blue,
// green, red, alpha), owned by whoever draws into it. Not thread-safe: one thread draws
// and reads at a time.
class CBitmapTarget {
public:
    CBitmapTarget(uint32_t width, uint32_t height, uint32_t fill = 0);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    // The pixel at column x, row y (row 0 at the top); both must lie inside the surface.
    uint32_t Pixel(uint32_t x, uint32_t y) const { return m_pixels[size_t(y) * m_width + x]; }
    const std::vector<uint32_t>& Pixels() const { return m_pixels; }
    void Fill(uint32_t colour);

    // The device-independent-bitmap transfer of a device context, for the case that is
    // used here: source origin (0, 0), first scan line 0, RGB colour table values.
    // The source rectangle is width x height pixels of the bitmap (cut to the bitmap's
    // size); bits holds `height` scan lines (at most the bitmap's height). The picture
    // is placed upright with its top-left corner at (xDest, yDest); pixels outside the
    // surface are clipped. A bottom-up bitmap shows its first scan line at the bottom of
    // the rectangle, a top-down one at the top. Drawn pixels get alpha 0xFF.
    //
    // Formats: 8 bit through the colour table (biClrUsed entries, 256 when 0; indexes
    // past the table draw black); 16 bit as 5-5-5 or, with bit fields, by the masks;
    // 24 bit as blue, green, red bytes; 32 bit as blue, green, red, unused or by the
    // masks. A mask channel gives its top 8 bits; narrower fields repeat their bits to
    // fill 8; a zero mask gives 0.
    //
    // Returns the number of scan lines transferred, or 0 when nothing can be drawn: no
    // bits, zero width or height, bitsSize smaller than the scan lines need, or a
    // header this transfer cannot draw (header size below 40, planes other than 1,
    // width <= 0, height 0, another bit count or compression, non-contiguous masks).
    int SetDIBitsToDevice(int64_t xDest, int64_t yDest, uint32_t width, uint32_t height,
                          const void* bits, size_t bitsSize, const BITMAP_INFO_BLOCK& info);

private:
    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint32_t> m_pixels;
};
