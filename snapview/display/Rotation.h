// Turning the picture in steps of 90 degrees. Angles are kept as the window keeps them:
// 0, +-90, +-180, +-270, changed by (angle +- 90) remainder 360 with the sign of the
// dividend. 90 (or -270) turns the picture clockwise, 270 (or -90) counter-clockwise.
// Pure functions, any thread.
#pragma once

#include "snapview/display/DisplayConvert.h"

namespace snapview {

int RotateLeft(int angle);
int RotateRight(int angle);
// The picture lies on its side (width and height exchanged): +-90 and +-270.
bool IsQuarterTurn(int angle);

// How colour pictures are turned: by the plain loops, or by the vector turns where the
// machine has them (the plain loops elsewhere). Both give the same bytes.
enum class ETurnPath { Plain, Vector };

// Writes the picture turned by angle into rotated (reusing its storage), by the fastest path.
void RotatePicture(const DISPLAY_FRAME& picture, int angle, DISPLAY_FRAME& rotated);
void RotatePicture(const DISPLAY_FRAME& picture, int angle, DISPLAY_FRAME& rotated, ETurnPath path);

}  // namespace snapview
