// What a camera window needs of the main window: the window set (keyed on device and stream
// channel), being told that a window closed, and creating windows for further stream
// channels of the same device. UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace snapview {

class CVideoWindow;

class ICameraWindowOwner {
public:
    virtual ~ICameraWindowOwner() = default;
    virtual CVideoWindow* FindCameraWindow(const std::string& deviceKey, uint32_t channel) = 0;
    // Opens a window for another stream channel of the window's device (not the current
    // camera window of the main window).
    virtual void OpenChannelWindow(CVideoWindow& from, uint32_t channel) = 0;
    // The window closes: out of the set, no current window any more, change poll at once.
    virtual void OnCameraWindowClosed(CVideoWindow& window) = 0;
};

}  // namespace snapview
