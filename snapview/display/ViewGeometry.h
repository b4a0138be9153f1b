// The arithmetic of the picture's size on screen: fit to window, actual pixels, zoom,
// scrolling and the mouse read-out. Pure functions over sizes in pixels, any thread.
#pragma once

#include <optional>

namespace snapview {

struct VIEW_SIZE {
    int width = 0;
    int height = 0;
    bool operator==(const VIEW_SIZE&) const = default;
};

// Zoom keeps the picture between 1/kZoomLimit and kZoomLimit times its actual size.
constexpr int kZoomLimit = 16;

// The image size as the picture shows it: exchanged when the angle lies on its side.
VIEW_SIZE PictureSize(int imageWidth, int imageHeight, int angle);

// The picture fitted into a client area of clientWidth x clientHeight: the area less 10
// pixels left and right and 40 top and bottom, the picture's aspect kept (truncated).
// Never smaller than 1 x 1.
VIEW_SIZE FitToWindow(VIEW_SIZE picture, int clientWidth, int clientHeight);

// x 1.1 and / 1.1, truncated; a step that would leave the zoom limits, or make a side
// smaller than one pixel, leaves the size as it is.
VIEW_SIZE ZoomIn(VIEW_SIZE display, VIEW_SIZE picture);
VIEW_SIZE ZoomOut(VIEW_SIZE display, VIEW_SIZE picture);

// Scroll-bar steps of one axis, whose range is 0..displaySize.
enum class EScrollAction { LineBack, LineForward, PageBack, PageForward, Track };
// The new position: a line is one pixel, a page a tenth of this axis's display size; the
// result stays within 0..displaySize.
int ScrollPosition(int position, EScrollAction action, int displaySize, int trackPosition = 0);

// The image pixel under a point of the picture (x, y measured from the picture's top-left
// corner on screen, scrolling included): picture size / display size x the point,
// truncated, values below 1 raised to 1. Nothing for a point off the picture.
struct IMAGE_POINT {
    int x = 0;
    int y = 0;
    bool operator==(const IMAGE_POINT&) const = default;
};
std::optional<IMAGE_POINT> MouseReadout(int x, int y, VIEW_SIZE picture, VIEW_SIZE display);

}  // namespace snapview
