/*
 * Does the size arithmetic for stream buffers and display pacing, rejecting values that would
 * overflow or divide by zero. Failures are reported by return value.
 */
#include "snapview/acquisition/StreamSizes.h"

#include "snapview/display/DisplayConvert.h"

namespace snapview {

namespace {

uint32_t BitsPerPixel(uint32_t pixelFormat) {
    // A format of 0x00100000 gives 0x10, so 16 bits.
    return (pixelFormat >> 16) & 0xFF;
}

}  // namespace

bool StreamPayloadSize(int64_t width, int64_t height, uint32_t pixelFormat, uint64_t& payload,
                       std::string& error) {
    const std::string size = std::to_string(width) + " X " + std::to_string(height);
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) {
        error = "The camera reports an image size of " + size + " pixels";
        return false;
    }
    // At most 2^32 x 2^32 x 255 / 8: the product of the first two fits in 64 bits, the
    // multiplication by the bit count is checked.
    uint64_t bits = 0;
    // For 640 x 480 at 16 bits this gives 4,915,200 bits, a payload of 614,400 bytes.
    if (__builtin_mul_overflow(uint64_t(width) * uint64_t(height), BitsPerPixel(pixelFormat),
                               &bits) ||
        bits / 8 > kMaxPayloadSize) {
        error = "An image of " + size + " pixels is too large for the video buffers";
        return false;
    }
    payload = bits / 8;
    if (payload == 0) {
        error = "The pixel format of the camera gives images of 0 bytes";
        return false;
    }
    return true;
}

uint64_t BufferCount(uint32_t poolMegabytes, uint64_t payload) {
    // Rounds down: 64 megabytes with a payload of 614,400 give 109 buffers.
    return payload == 0 ? 0 : uint64_t{poolMegabytes} * 1048576 / payload;
}

bool MinimumDisplayInterval(uint64_t frequency, uint32_t rate, uint64_t& interval) {
    // The interval is left untouched for a rate of 0.
    if (rate == 0) {
        return false;
    }
    interval = frequency / rate;
    return true;
}

bool FrameFitsBuffer(uint64_t width, uint64_t height, uint32_t pixelFormat, uint64_t bufferSize) {
    // Checked before the casts below, which would otherwise cut a width of 2^32 + 1 down to 1.
    if (width > UINT32_MAX || height > UINT32_MAX) {
        return false;
    }
    return RequiredFrameBytes(pixelFormat, uint32_t(width), uint32_t(height)) <= bufferSize;
}

}  // namespace snapview
