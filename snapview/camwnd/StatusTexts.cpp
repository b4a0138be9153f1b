/*
 * Turns plain state values into the strings that the window's idle refresh puts into its labels
 * and tooltips. Nothing is stored between calls, so equal arguments give equal texts, and the
 * caller can compare a text with the one on display.
 */
#include "snapview/camwnd/StatusTexts.h"

#include "snapview/camwnd/Commands.h"

namespace snapview {

QString StateText(bool running) {
    return running ? QStringLiteral("   PLAYING") : QStringLiteral("   STOPPED");
}

QString FrameCountText(uint32_t frames) {
    return QString::asprintf(" %u frames", frames);
}

QString FpsText(double fps) {
    return QString::asprintf(" %3.2f FPS", fps);
}

QString ZoomText(int displayWidth, int imageWidth) {
    // The product is widened before the multiplication so that large widths cannot overflow an
    // int. The division truncates: 1280 shown of 1920 gives 128000 / 1920 = 66, and an image width
    // of 0 skips the division.
    const long long percent =
        imageWidth == 0 ? 100 : static_cast<long long>(displayWidth) * 100 / imageWidth;
    return QString::asprintf(" %lld %%", percent);
}

QString RotationText(int degrees) {
    // The degree sign is appended as a code point, so it does not depend on the encoding of the
    // source file or of the format string.
    return QString::asprintf(" %d", degrees) + QChar(0x00B0);
}

QString CommandToolTip(int command, bool configurationOpen, bool videoShown, bool statisticsOpen) {
    switch (command) {
        case ID_VIDEO_PLAY:
            return QStringLiteral("Play video");
        case ID_VIDEO_STOP:
            return QStringLiteral("Stop video");
        case ID_DEVICE_PARAMETERS:
            return configurationOpen ? QStringLiteral("Hide device parameters")
                                     : QStringLiteral("Show device parameters");
        case ID_VIEW_VIDEO:
            return videoShown ? QStringLiteral("Do not show video") : QStringLiteral("Show video");
        case ID_VIEW_STATISTICS:
            return statisticsOpen ? QStringLiteral("Hide statistics")
                                  : QStringLiteral("Show statistics");
        case ID_ZOOM_IN:
            return QStringLiteral("Zoom in");
        case ID_ZOOM_OUT:
            return QStringLiteral("Zoom out");
        case ID_ZOOM_FIT:
            return QStringLiteral("Fit to window");
        case ID_ZOOM_ACTUAL:
            return QStringLiteral("Actual pixels");
        case ID_ROTATE_LEFT:
            return QStringLiteral("Rotate left 90") + QChar(0x00B0);
        case ID_ROTATE_RIGHT:
            return QStringLiteral("Rotate right 90") + QChar(0x00B0);
        // An empty text tells the caller to leave that action's tooltip alone.
        default:
            return QString();
    }
}

}  // namespace snapview
