/*
 * Adds up the colour channels over a rectangle, derives from the sums the gain each channel needs
 * to reach the strongest one, and formats or converts those gains for the device.
 * MeasureWhiteBalance fills the result that WhiteBalanceQuestion prints; GainToFeature then takes
 * one gain at a time.
 */
#include "snapview/display/WhiteBalance.h"

#include <algorithm>
#include <cstdio>

namespace snapview {

WHITE_BALANCE_RESULT MeasureWhiteBalance(const uint32_t* pixels, int width, int height, int stride,
                                         int left, int top, int right, int bottom) {
    WHITE_BALANCE_RESULT result;
    // Cutting the rectangle here keeps the loops inside the image. If left ends up at or beyond
    // right, the loops do not run and the sums stay 0.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    for (int y = top; y < bottom; ++y) {
        // The row offset is computed in 64 bits, so a large image cannot overflow int.
        const uint32_t* row = pixels + int64_t{y} * stride;
        for (int x = left; x < right; ++x) {
            const uint32_t p = row[x];
            result.sumRed += (p >> 16) & 0xFF;
            result.sumGreen += (p >> 8) & 0xFF;
            result.sumBlue += p & 0xFF;
            ++result.pixels;
        }
    }
    const double largest = double(std::max({result.sumRed, result.sumGreen, result.sumBlue}));
    // Sums of 200, 400 and 100 give gains of 2, 1 and 4. A zero sum gives 0 instead of a division
    // by zero.
    auto gain = [largest](uint64_t sum) { return sum == 0 ? 0.0 : largest / double(sum); };
    result.gainRed = gain(result.sumRed);
    result.gainGreen = gain(result.sumGreen);
    result.gainBlue = gain(result.sumBlue);
    return result;
}

std::string WhiteBalanceQuestion(const int64_t saved[4], const WHITE_BALANCE_RESULT& result) {
    const double scale = 1.0 / 16384.0;
    auto average = [&result](uint64_t sum) {
        return result.pixels == 0 ? 0.0 : double(sum) / double(result.pixels);
    };
    char text[768];
    // The measurement has one green, so its gain is printed for both G1 and G2.
    std::snprintf(text, sizeof(text),
                  "White balance calculation:\n\nPrevious values: R=%f,G1=%f,G2=%f,B=%f\n"
                  "Averages: R=%f,G=%f,B=%f\nCalculated values: R=%f,G1=%f,G2=%f,B=%f\n\n"
                  "Do you want to upload the new values to the device?",
                  double(saved[0]) * scale, double(saved[1]) * scale, double(saved[2]) * scale,
                  double(saved[3]) * scale, average(result.sumRed), average(result.sumGreen),
                  average(result.sumBlue), result.gainRed, result.gainGreen, result.gainGreen,
                  result.gainBlue);
    return text;
}

// A gain of 1.5 becomes 24576, and the fraction beyond 1/16384 is dropped.
int64_t GainToFeature(double gain) {
    return int64_t(gain * 16384.0);
}

}  // namespace snapview
