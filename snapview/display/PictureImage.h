// A picture as a QImage of its own (grey or BGR), for painting and for Qt's image writers.
// Any thread.
#pragma once

#include <QImage>

#include "snapview/display/DisplayConvert.h"

namespace snapview {

// A deep copy; a null image for an empty picture.
QImage PictureToQImage(const DISPLAY_FRAME& picture);

}  // namespace snapview
