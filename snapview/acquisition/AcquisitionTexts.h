// The texts a camera window shows about its stream, word for word.
#pragma once

namespace snapview::acquisition_text {

inline constexpr const char* kPacketTooLarge =
    "Video packet size exceeds maximum packet size (MTU) allowed by your network.\n"
    "Please configure your network adapter or decrease the size configured for the device.";
inline constexpr const char* kCannotStartPlaying = "Can not start playing";
inline constexpr const char* kCreateStream = "Failed to create video stream";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kAnnounce = "Failed to announce buffer";
inline constexpr const char* kRevoke = "Failed to revoke buffer";
inline constexpr const char* kCloseStream = "Failed to close stream";
inline constexpr const char* kQueue = "Failed to queue buffer";
inline constexpr const char* kStartAcquisition = "Failed to start acquisition";
inline constexpr const char* kStopAcquisition = "Failed to stop acquisition";
inline constexpr const char* kRegisterEvent = "Failed to register acquisition event";
inline constexpr const char* kTimeout = "Time out waiting for image";
inline constexpr const char* kAcquiring = "Error acquiring image";
inline constexpr const char* kBaseAddress = "Failed to get buffer base address";
inline constexpr const char* kImageWidth = "Failed to get image width";
inline constexpr const char* kImageHeight = "Failed to get image height";
inline constexpr const char* kUnsupportedFormat =
    "Selected pixel format is not supported\nVideo will be displayed as 8-bit mono";
inline constexpr const char* kAskGrabberHeartbeat =
    "Grabber heartbeat is disabled, whereas device heartbeat is enabled\n"
    "This may cause serious problems while working with the device\n\n"
    "Do you want to enable grabber heartbeat?\n";
inline constexpr const char* kGrabberHeartbeatOff = "Grabber heartbeat is disabled";
inline constexpr const char* kDeviceHeartbeatOff = "Device heartbeat is disabled";
inline constexpr const char* kAskStopForChange =
    "Changing this parameter requires stopping acquisition\nDo you want to do it now?";
inline constexpr const char* kAttention = "Attention";
inline constexpr const char* kPlaying = "   PLAYING";
inline constexpr const char* kStopped = "   STOPPED";

}  // namespace snapview::acquisition_text
