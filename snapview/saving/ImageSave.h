// Saving the frame a camera window shows: a Windows bitmap of the picture, another format
// by the file name's extension through Qt's image writers (the bitmap stays when no writer
// knows the extension or the writer fails), or a TIFF of the camera's samples. The frame
// is an owned copy taken under the window's display lock, so saving never reads a buffer
// that the acquisition thread has queued again.
//
// Pure functions over the copy; any thread that may use QImage (all of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapview/display/DisplayConvert.h"

namespace snapview {

// What a save needs of a frame, copied out of the window.
struct SAVE_FRAME {
    DISPLAY_FRAME picture;  // upright, as converted for display
    uint32_t width = 0;     // the image's size and format
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    // The samples a TIFF holds: the 16-bit unpacked samples of the packed monochrome
    // formats, the received bytes (at most the frame's real size) otherwise.
    std::vector<uint8_t> samples;
};

// "dir/a.bmp", 7 -> "dir/a-00007.bmp": the number goes before the extension of the file
// name (a dot in a folder name is not an extension); a name without one gets it at the end.
std::string NumberedPath(const std::string& path, uint32_t number);

// The file name's extension upper-cased ("TIF"); empty when there is none.
std::string ExtensionOf(const std::string& path);

// A bottom-to-top-free bitmap: 14-byte file header, 40-byte header with a negative height
// (rows top-down), a grey palette for 8-bit pictures, rows padded to 4 bytes.
std::vector<uint8_t> BuildBmp(const DISPLAY_FRAME& picture);
bool WriteBmp(const std::string& path, const DISPLAY_FRAME& picture, std::string& error);

// One-sample TIFF of the camera's samples: 8 bits for Mono8, 16 otherwise; one strip,
// 72 dots per inch, Software "KVS-Software". Samples short of width x height x bytes are
// written as zeroes.
bool WriteSampleTiff(const std::string& path, const SAVE_FRAME& frame, std::string& error);

// Saves by extension: TIF/TIFF as above; anything else as a bitmap, then re-encoded in
// place when Qt has a writer for the extension. False with a text when a file cannot be
// written (a failed re-encoding keeps the bitmap and is not an error).
bool SaveFrameFile(const std::string& path, const SAVE_FRAME& frame, std::string& error);

}  // namespace snapview
