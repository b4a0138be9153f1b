// The sizes a camera window's stream is set up with: the payload of one image, the number
// of buffers in the pool, the minimum interval between displayed frames, and whether a
// delivered frame fits the buffers it was received into. All arithmetic is 64-bit and
// every value that comes from the camera is checked. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace snapview {

// The largest payload a buffer of the pool may have: buffer sizes cross the flat
// interface and the capture engines as 32-bit values.
constexpr uint64_t kMaxPayloadSize = UINT32_MAX;

// width x height x bits per pixel / 8, bits per pixel from bits 16-23 of the format.
// False with a text for a size that is not positive, a payload of 0 bytes or one beyond
// kMaxPayloadSize.
bool StreamPayloadSize(int64_t width, int64_t height, uint32_t pixelFormat, uint64_t& payload,
                       std::string& error);

// (pool megabytes x 1048576) / payload; 0 for a payload of 0.
uint64_t BufferCount(uint32_t poolMegabytes, uint64_t payload);

// frequency / rate performance-counter ticks between displayed frames; false for a rate
// of 0, which the rate dialog refuses.
bool MinimumDisplayInterval(uint64_t frequency, uint32_t rate, uint64_t& interval);

// A frame the buffer information describes may be converted only when the bytes its
// format and size need lie within the buffer it arrived in.
bool FrameFitsBuffer(uint64_t width, uint64_t height, uint32_t pixelFormat, uint64_t bufferSize);

}  // namespace snapview
