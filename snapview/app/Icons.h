// Snapview's pictures, drawn with QPainter so that no binary resources are needed: the six
// 16x16 images of the device tree (ETreeImage order), the eleven 22x22 toolbar images of the
// camera window (toolbar order), the program icon and the main window's 776x80 banner.
// UI thread.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace snapview {

enum EToolbarImage : int {
    TOOL_PLAY = 0,
    TOOL_STOP,
    TOOL_DEVICE_PARAMETERS,
    TOOL_VIDEO,
    TOOL_STATISTICS,
    TOOL_ZOOM_IN,
    TOOL_ZOOM_OUT,
    TOOL_FIT,
    TOOL_ACTUAL_PIXELS,
    TOOL_ROTATE_LEFT,
    TOOL_ROTATE_RIGHT,
    TOOL_IMAGE_COUNT
};

QPixmap TreeImage(int index);
QPixmap ToolbarImage(int index);
QIcon ProgramIcon();
QPixmap Banner();

}  // namespace snapview
