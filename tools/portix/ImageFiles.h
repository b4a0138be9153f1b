// Saving received frames: the GigE Vision pixel layouts turned into plain sample planes,
// and the three file formats of 'portix grab' (TIFF through libtiff, PGM/PPM, raw bytes).
// Frames come from a camera: sizes are checked against the buffer before any pixel is read.
// Pure functions over the caller's memory, any thread (libtiff's messages are caught per
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/portix/CommandLine.h"

namespace portixcli {

// One received frame as the buffer information describes it.
struct IMAGE_FRAME {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes in data that the frame may occupy
};

// Samples row by row, channels interleaved; 16-bit samples in host byte order.
struct IMAGE_PLANE {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;               // 1 (grey or a Bayer mosaic) or 3 (RGB)
    uint32_t bitsPerSample = 8;          // 8 or 16
    uint32_t significantBits = 8;        // 10 for Mono10, 12 for Mono12, ...
    const char* bayerPattern = nullptr;  // "RG", "GR", "GB", "BG": a mosaic of that pattern
    std::vector<uint8_t> bytes;
};

// "Mono8", "BayerRG12", ...; null for a code the tool does not know.
const char* PixelFormatName(uint32_t pixelFormat);
// Bytes the frame needs in its buffer; 0 for an unknown format or a zero size.
uint64_t FrameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height);

// Converts a frame to samples: mono and Bayer formats to one channel (Bayer stays a
// mosaic), packed 10- and 12-bit pixels unpacked to 16 bits, RGB/BGR and YUV 4:2:2 to RGB.
bool DecodeFrame(const IMAGE_FRAME& frame, IMAGE_PLANE& plane, std::string& error);

// A Bayer mosaic to RGB: every colour of a pixel is the mean of the samples of that colour
// in its 3x3 neighbourhood (bilinear demosaicing). Planes without a pattern stay as they are.
void Demosaic(IMAGE_PLANE& plane);

// Tags beyond the baseline ones that a caller may want in its TIFF files.
struct TIFF_OPTIONS {
    const char* software = "portix";
    float resolution = 72;  // pixels per inch in XResolution/YResolution; 0 writes none
    bool oneStrip = false;  // the whole image in one strip (else libtiff's default strips)
};

// Samples of fewer than 16 significant bits are shifted up to fill 16 bits, so that viewers
// show them at full brightness; SMaxSampleValue records the largest value that results and
// the image description says how the samples were scaled (and the Bayer pattern of a mosaic).
// Resolution tags default to 72 pixels per inch, as viewers assume anyway.
bool WriteTiff(const std::string& path, const IMAGE_PLANE& plane, std::string& error,
               const TIFF_OPTIONS& options = {});
// P5 for one channel, P6 for three; 16-bit samples big-endian with the maximum value of
// the significant bits, as the format asks.
bool WritePnm(const std::string& path, const IMAGE_PLANE& plane, std::string& error);
bool WriteRaw(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// Decodes when the format needs it and writes the file; the path's extension is the
// caller's choice (FrameFileName).
// debayer: Bayer frames become RGB images (Demosaic) instead of the raw mosaic. A frame that
// cannot be decoded (unknown format, size larger than its buffer) fails with badFrame set;
// a file that cannot be written fails with badFrame clear.
bool SaveFrame(const std::string& path, EImageFormat format, const IMAGE_FRAME& frame,
               std::string& error, bool debayer = false, bool* badFrame = nullptr);

// "frame_000001.tiff"; PGM files of RGB frames (or of debayered ones) end in ".ppm".
std::string FrameFileName(uint64_t number, EImageFormat format, uint32_t pixelFormat,
                          bool debayer = false);

}  // namespace portixcli
