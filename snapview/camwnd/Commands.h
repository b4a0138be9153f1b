// Command ids of the camera window's menu and toolbar.
#pragma once

namespace snapview {

enum ECameraCommand : int {
    ID_VIDEO_PLAY = 32815,
    ID_VIDEO_STOP = 32798,
    ID_STREAM_0 = 32832,
    ID_STREAM_1 = 32821,  // 32821 ... 32829 are channels 1 to 9
    ID_STREAM_MORE = 32831,
    ID_SAVE_SNAPSHOT = 32788,
    ID_SAVE_MULTI_SNAPSHOT = 32866,
    ID_CONFIG_EXPORT = 32836,
    ID_CONFIG_IMPORT = 32837,
    ID_WHITE_BALANCE = 32839,
    ID_DEVICE_PARAMETERS = 32780,
    ID_VIEW_VIDEO = 32784,
    ID_VIEW_STATISTICS = 32775,
    ID_ZOOM_IN = 32841,
    ID_ZOOM_OUT = 32842,
    ID_ZOOM_FIT = 32843,
    ID_ZOOM_ACTUAL = 32844,
    ID_ROTATE_LEFT = 32846,
    ID_ROTATE_RIGHT = 32847,
    ID_IMAGE_TIMEOUT = 32776,
    ID_BUFFER_SIZE = 32777,
    ID_MULTICAST = 32790,
    ID_MAX_DISPLAY_FPS = 32819,
};

// The command of stream channel k (0 to 9).
constexpr int StreamCommand(int k) {
    return k == 0 ? ID_STREAM_0 : ID_STREAM_1 + k - 1;
}

}  // namespace snapview
