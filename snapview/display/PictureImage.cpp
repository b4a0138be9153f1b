#include "snapview/display/PictureImage.h"

namespace snapview {

QImage PictureToQImage(const DISPLAY_FRAME& picture) {
    if (picture.pixels.empty()) {
        return {};
    }
    const QImage::Format format =
        picture.bitCount == 8 ? QImage::Format_Grayscale8 : QImage::Format_BGR888;
    // Wraps the picture's rows (no padding) and copies them into Qt's own row layout.
    return QImage(picture.pixels.data(), int(picture.width), int(picture.height),
                  qsizetype(picture.RowBytes()), format)
        .copy();
}

}  // namespace snapview
