// The slot through which the acquisition thread hands converted pictures to the UI thread:
// it holds only the newest picture, so a UI that draws slower than the camera delivers
// skips pictures instead of queueing them, and the thread never waits for the UI.
//
// Publish (acquisition thread) returns true when the UI has to be woken (no wake-up is
// pending yet); Take (UI thread) clears the pending wake-up and returns the newest picture,
// or null when there is none. Any two threads; lock-free for the caller's purposes.
#pragma once

#include <atomic>
#include <memory>

#include "snapview/display/DisplayConvert.h"

namespace snapview {

class CLatestFrame {
public:
    bool Publish(std::shared_ptr<const DISPLAY_FRAME> picture) {
        m_picture.store(std::move(picture));
        return !m_wakePending.exchange(true);
    }

    std::shared_ptr<const DISPLAY_FRAME> Take() {
        // Cleared before the exchange: a picture published after it wakes the UI again.
        m_wakePending.store(false);
        return m_picture.exchange(nullptr);
    }

private:
    std::atomic<std::shared_ptr<const DISPLAY_FRAME>> m_picture;
    std::atomic<bool> m_wakePending{false};
};

}  // namespace snapview
