// The texts of the camera window's status bar and of its state-dependent tooltips. Pure
// functions, any thread.
#pragma once

#include <QString>
#include <cstdint>

namespace snapview {

// Right edges of the ten status bar parts, in pixels.
inline constexpr int kStatusPartEdges[10] = {70, 160, 240, 330, 400, 470, 600, 650, 700, 900};

QString StateText(bool running);          // "   PLAYING" / "   STOPPED"
QString FrameCountText(uint32_t frames);  // " %u frames"
QString FpsText(double fps);              // " %3.2f FPS"
// " %d %%" with display width x 100 / image width; " 100 %" while the image width is 0.
QString ZoomText(int displayWidth, int imageWidth);
QString RotationText(int degrees);  // " %d°" (U+00B0)

// The tooltip of a toolbar command in the given state (the toggles' texts depend on it).
QString CommandToolTip(int command, bool configurationOpen, bool videoShown, bool statisticsOpen);

}  // namespace snapview
