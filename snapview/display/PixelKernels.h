// The inner loops of the display conversions, one pixel run at a time: YUV to blue, green,
// red; 16-bit grey to 24-bit grey; packed 10- and 12-bit monochrome to 16-bit samples; the
// three bytes of each pixel reversed. Each is a loop without per-pixel branches that the
// compiler can vectorise, with an SSE2 path on x86-64 where the plain loop falls short of
// the camera window's frame budget (SSSE3, checked at run time, for the byte reversal); the
// paths give the same bytes.
//
// Outputs are exactly count pixels long: the vector paths never write past them. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace snapview::kernels {

// count pixels of UYVY (U, Y0, V, Y1 give two pixels): 2 * count bytes in, count even.
void Uyvy422ToBgr(const uint8_t* src, size_t count, uint8_t* out);
// One pixel per entry of the three sample runs.
void YuvToBgr(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t count, uint8_t* out);

// Grey (sample >> shift, low 8 bits) written three times per pixel, from little-endian
// 16-bit samples in bytes or from host-order samples.
void Samples16ToGrey24(const uint8_t* samples, size_t count, int shift, uint8_t* out);
void Unpacked16ToGrey24(const uint16_t* samples, size_t count, int shift, uint8_t* out);

// Two pixels in three bytes b0 b1 b2: b0 * 16 + (b1 & 15) and b2 * 16 + (b1 >> 4) for
// 12 bits, b0 * 4 + (b1 & 3) and b2 * 4 + ((b1 >> 4) & 3) for 10. An odd last pixel
// takes the two bytes b0 b1. Reads (3 * count + 1) / 2 bytes.
void UnpackMono12Packed(const uint8_t* src, size_t count, uint16_t* out);
void UnpackMono10Packed(const uint8_t* src, size_t count, uint16_t* out);

// Little-endian 16-bit samples cut to 12 bits (larger values become 0x0FFF).
void Samples16To12Bit(const uint8_t* samples, size_t count, uint16_t* out);

// Bytes 0 and 2 of each 3-byte pixel exchanged (red, green, blue <-> blue, green, red).
void ReverseTriplets(const uint8_t* src, size_t count, uint8_t* out);

}  // namespace snapview::kernels
