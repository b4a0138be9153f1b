// White balance from a rectangle of the picture on screen: the sums of red, green and blue
// over the rectangle, the gains that equalise them, the question put to the user and the
// 2.14 fixed-point values of the four gain features. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace snapview {

// 0x4000 is a gain of 1.0 in the WhiteBalance features.
constexpr int64_t kWhiteBalanceOne = 0x4000;

struct WHITE_BALANCE_RESULT {
    uint64_t pixels = 0;
    uint64_t sumRed = 0;
    uint64_t sumGreen = 0;
    uint64_t sumBlue = 0;
    double gainRed = 0;  // the largest sum / this sum; 0 when this sum is 0
    double gainGreen = 0;
    double gainBlue = 0;
};

// Sums the pixels with left <= x < right and top <= y < bottom of a 32-bit image
// (0xAARRGGBB words, rows of `stride` words); the rectangle is cut to the image, and one
// dragged leftwards or upwards holds no pixels.
WHITE_BALANCE_RESULT MeasureWhiteBalance(const uint32_t* pixels, int width, int height, int stride,
                                         int left, int top, int right, int bottom);

// "White balance calculation:\n\nPrevious values: ..." with the saved feature values
// (R, G1, G2, B in 2.14 fixed point), the averages (0 for an empty rectangle) and the gains.
std::string WhiteBalanceQuestion(const int64_t saved[4], const WHITE_BALANCE_RESULT& result);

// truncate(gain x 16384).
int64_t GainToFeature(double gain);

}  // namespace snapview
