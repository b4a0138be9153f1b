/*
 * Turns picture and window sizes into the size drawn on screen, steps that size for zooming,
 * limits scroll positions and maps a screen point back to an image pixel. The functions keep no
 * state, so the caller holds the current size and passes it in again at the next step. Both zoom
 * directions go through WithinZoom and return the size unchanged when a step fails it.
 */
#include "snapview/display/ViewGeometry.h"

#include <algorithm>
#include <cstdint>

#include "snapview/display/Rotation.h"

namespace snapview {

VIEW_SIZE PictureSize(int imageWidth, int imageHeight, int angle) {
    return IsQuarterTurn(angle) ? VIEW_SIZE{imageHeight, imageWidth}
                                : VIEW_SIZE{imageWidth, imageHeight};
}

// The width is tried first, and the height decides when the result would be too tall. A 1000 x 500
// picture in an 820 x 280 client has 800 x 200 to use: 800 x 400 is too tall, so it becomes 400 x
// 200.
VIEW_SIZE FitToWindow(VIEW_SIZE picture, int clientWidth, int clientHeight) {
    const int available = std::max(1, clientWidth - 20);
    const int availableHeight = std::max(1, clientHeight - 80);
    // An empty picture has no aspect and would divide by zero below, so it gets the whole area.
    if (picture.width <= 0 || picture.height <= 0) {
        return {available, availableHeight};
    }
    const double ratio = double(picture.width) / picture.height;
    VIEW_SIZE display{available, int(available / ratio)};
    if (availableHeight < display.height) {
        display = {int(ratio * availableHeight), availableHeight};
    }
    display.width = std::max(1, display.width);
    display.height = std::max(1, display.height);
    return display;
}

namespace {

// Multiplying in 64 bits avoids both overflow and the truncation of a division. A picture 100 wide
// shown at 1500 does not grow to 1650, as its limit is 1600.
bool WithinZoom(VIEW_SIZE display, VIEW_SIZE picture) {
    if (display.width < 1 || display.height < 1) {
        return false;
    }
    const int64_t w = display.width;
    const int64_t h = display.height;
    return w <= int64_t{picture.width} * kZoomLimit && h <= int64_t{picture.height} * kZoomLimit &&
           w * kZoomLimit >= picture.width && h * kZoomLimit >= picture.height;
}

}  // namespace

VIEW_SIZE ZoomIn(VIEW_SIZE display, VIEW_SIZE picture) {
    const VIEW_SIZE zoomed{int(display.width * 1.1), int(display.height * 1.1)};
    return WithinZoom(zoomed, picture) ? zoomed : display;
}

VIEW_SIZE ZoomOut(VIEW_SIZE display, VIEW_SIZE picture) {
    const VIEW_SIZE zoomed{int(display.width / 1.1), int(display.height / 1.1)};
    return WithinZoom(zoomed, picture) ? zoomed : display;
}

int ScrollPosition(int position, EScrollAction action, int displaySize, int trackPosition) {
    int next = position;
    switch (action) {
        case EScrollAction::LineBack:
            next = position - 1;
            break;
        case EScrollAction::LineForward:
            next = position + 1;
            break;
        case EScrollAction::PageBack:
            next = position - displaySize / 10;
            break;
        case EScrollAction::PageForward:
            next = position + displaySize / 10;
            break;
        case EScrollAction::Track:
            next = trackPosition;
            break;
    }
    // std::clamp needs its low bound not above its high one, hence the max with 0.
    return std::clamp(next, 0, std::max(0, displaySize));
}

std::optional<IMAGE_POINT> MouseReadout(int x, int y, VIEW_SIZE picture, VIEW_SIZE display) {
    if (x < 0 || y < 0 || display.width <= 0 || display.height <= 0) {
        return std::nullopt;
    }
    // With 1280 image pixels across 640 on screen, x = 100 gives 200.
    const int imageX = int(double(picture.width) / display.width * x);
    const int imageY = int(double(picture.height) / display.height * y);
    if (imageX > picture.width || imageY > picture.height) {
        return std::nullopt;
    }
    return IMAGE_POINT{std::max(1, imageX), std::max(1, imageY)};
}

}  // namespace snapview
