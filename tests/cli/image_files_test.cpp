// Saving frames: pixel layouts decoded exactly, short buffers refused, and files that
// libtiff and a PGM reader read back as the samples that were written.
#include "tools/portix/ImageFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

using namespace portixcli;

// Feeds small hand-made frames to the decoder and the file writer and compares the outcome with
// samples worked out by hand or read back from disk. A frame is a size, a pixel format code and a
// borrowed buffer; DecodeFrame turns it into a plane of 8-bit or 16-bit samples, Demosaic can turn
// a mosaic plane into RGB, and SaveFrame writes a file in a temporary folder. The TIFF test takes
// its expected samples from DecodeFrame itself, so it relies on the unpacking tests to show that
// those samples are right.
std::vector<uint16_t> Samples16(const IMAGE_PLANE& plane) {
    std::vector<uint16_t> samples(plane.bytes.size() / 2);
    // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing
    // trouble; the samples are taken in the host's byte order.
    std::memcpy(samples.data(), plane.bytes.data(), samples.size() * 2);
    return samples;
}

// Decodes a frame that is expected to be good. A failure is recorded with the decoder's message
// but does not stop the caller, which still gets the plane back. The frame only points at data, so
// data has to outlive the DecodeFrame call.
IMAGE_PLANE Decode(uint32_t format, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& data) {
    IMAGE_PLANE plane;
    std::string error;
    EXPECT_TRUE(
        DecodeFrame(IMAGE_FRAME{width, height, format, data.data(), data.size()}, plane, error))
        << error;
    return plane;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ImageFilesTest, PackedPixelsUnpack) {
    // Mono12Packed: two pixels in three bytes.
    IMAGE_PLANE plane = Decode(0x010C0006, 2, 1, {0x12, 0x34, 0x56});
    EXPECT_EQ(plane.bitsPerSample, 16u);
    EXPECT_EQ(plane.significantBits, 12u);
    // The middle byte is shared: its low nibble completes the first pixel (0x12, 0x4 gives 0x124)
    // and its high nibble the second (0x56, 0x3 gives 0x563).
    EXPECT_EQ(Samples16(plane), (std::vector<uint16_t>{0x0124, 0x0563}));
    // An odd pixel count: the last pixel takes the first two bytes of its group.
    plane = Decode(0x010C0006, 3, 1, {0x12, 0x34, 0x56, 0xAB, 0x0C});
    // Three pixels of 12 bits need 36 bits, so five bytes. The last group has no third byte: 0xAB
    // and the low nibble of 0x0C give 0xABC.
    EXPECT_EQ(Samples16(plane), (std::vector<uint16_t>{0x0124, 0x0563, 0x0ABC}));
    // Mono10Packed.
    plane = Decode(0x010C0004, 2, 1, {0xFF, 0x21, 0x80});
    // The outer bytes hold the upper eight bits and the middle byte 0x21 the lower two of each:
    // 0xFF * 4 + 1 = 0x3FD, and 0x80 * 4 + 2 = 0x202.
    EXPECT_EQ(Samples16(plane), (std::vector<uint16_t>{0x3FD, 0x202}));
    // Mono16 arrives little-endian.
    plane = Decode(0x01100007, 2, 1, {0x34, 0x12, 0xFF, 0xFF});
    EXPECT_EQ(Samples16(plane), (std::vector<uint16_t>{0x1234, 0xFFFF}));
}

TEST(ImageFilesTest, ColourLayoutsBecomeRgb) {
    IMAGE_PLANE plane = Decode(0x02180015, 1, 1, {1, 2, 3});  // BGR8
    EXPECT_EQ(plane.channels, 3u);
    EXPECT_EQ(plane.bytes, (std::vector<uint8_t>{3, 2, 1}));
    plane = Decode(0x02200016, 1, 1, {1, 2, 3, 4});  // RGBA8 loses alpha
    EXPECT_EQ(plane.bytes, (std::vector<uint8_t>{1, 2, 3}));
    // YUV 4:2:2 (U Y V Y): black, white and a neutral grey stay neutral.
    plane = Decode(0x0210001F, 2, 1, {128, 16, 128, 235});
    // Luma runs from 16 to 235 and is stretched to 0..255. Both pixels share one U and one V, and
    // 128 means no colour.
    EXPECT_EQ(plane.bytes, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    plane = Decode(0x02100032, 2, 1, {126, 128, 126, 128});  // Y U Y V
    // Equal channels prove the byte order: read as U Y V Y, the 126 would be taken for chroma, and
    // being off 128 it would tint the pixel.
    EXPECT_EQ(plane.bytes[0], plane.bytes[1]);
    EXPECT_EQ(plane.bytes[1], plane.bytes[2]);
    // Bayer stays a mosaic of one channel.
    plane = Decode(0x01080009, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(plane.channels, 1u);
    EXPECT_EQ(plane.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// The row of 5x10 pixels at two bytes needs exactly 100 bytes, which guards against refusing a
// full buffer. The 65536x65536 RGB row needs 3 * 2^32 bytes; computed in 32 bits the size would
// wrap to 0 and seem to fit.
TEST(ImageFilesTest, FramesLargerThanTheirBufferAreRefused) {
    const std::vector<uint8_t> data(100);
    const struct {
        IMAGE_FRAME frame;
        const char* message;
    } cases[] = {
        {{10, 11, 0x01080001, data.data(), data.size()}, "needs 110 bytes, the buffer holds 100"},
        {{5, 10, 0x01100007, data.data(), data.size()}, "needs 100"},  // fits: control below
        {{0, 10, 0x01080001, data.data(), data.size()}, "0x10 Mono8"},
        {{65536, 65536, 0x02180014, data.data(), data.size()}, "needs 12884901888 bytes"},
        {{4, 4, 0x12345678, data.data(), data.size()}, "pixel format 0x12345678"},
    };
    for (const auto& test : cases) {
        IMAGE_PLANE plane;
        std::string error;
        const bool decoded = DecodeFrame(test.frame, plane, error);
        // The exact fit is recognised by its width, and its message is not compared.
        if (test.frame.width == 5) {
            EXPECT_TRUE(decoded) << error;
            continue;
        }
        EXPECT_FALSE(decoded);
        EXPECT_NE(error.find(test.message), std::string::npos) << error;
    }
}

TEST(ImageFilesTest, TiffReadsBackAsWritten) {
    testsupport::CTempDir scratch;
    // For the 12-bit row, shift is the 16 - 12 = 4 unused bits, and maxSample is the largest
    // 12-bit value moved up by them: 0x0FFF becomes 0xFFF0.
    const struct {
        uint32_t format;
        std::vector<uint8_t> data;
        uint16_t bits;
        uint16_t channels;
        uint16_t maxSample;
        uint32_t shift;
    } cases[] = {
        {0x01080001, {1, 2, 3, 4, 5, 6}, 8, 1, 255, 0},
        {0x01100005, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0xFF, 0x0F}, 16, 1, 0xFFF0, 4},
        {0x01100007, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0xFF, 0xFF}, 16, 1, 0xFFFF, 0},
        {0x02180014, std::vector<uint8_t>(18, 7), 8, 3, 255, 0},
    };
    for (const auto& test : cases) {
        // The same path serves each row, so SaveFrame also has to replace an existing file.
        const std::string path = scratch.Path() + "/frame.tiff";
        std::string error;
        ASSERT_TRUE(SaveFrame(path, EImageFormat::Tiff,
                              IMAGE_FRAME{3, 2, test.format, test.data.data(), test.data.size()},
                              error))
            << error;
        IMAGE_PLANE expected = Decode(test.format, 3, 2, test.data);
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, channels = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
        EXPECT_EQ(width, 3u);
        EXPECT_EQ(height, 2u);
        EXPECT_EQ(bits, test.bits);
        EXPECT_EQ(channels, test.channels);
        std::vector<uint8_t> read;
        // One decoded row: 3 bytes for Mono8, 6 for the 16-bit formats and 9 for RGB.
        std::vector<uint8_t> row(TIFFScanlineSize(tiff));
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
            read.insert(read.end(), row.begin(), row.end());
        }
        float resolution = 0;
        // A return of 1 means that the tag is present in the file; resolution would otherwise keep
        // its 0.
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution), 1);
        EXPECT_EQ(resolution, 72.0f);
        double maxSample = 0;  // libtiff keeps the sample value tags as doubles
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, &maxSample), 1);
        EXPECT_EQ(maxSample, test.maxSample);
        TIFFClose(tiff);
        // Fewer significant bits than 16: every sample shifted up to fill them.
        for (size_t i = 0; test.shift != 0 && i + 1 < expected.bytes.size(); i += 2) {
            uint16_t value;
            std::memcpy(&value, expected.bytes.data() + i, 2);
            // The shift is done in int, so the cast brings it back to 16 bits; 0x0001 becomes
            // 0x0010.
            value = static_cast<uint16_t>(value << test.shift);
            std::memcpy(expected.bytes.data() + i, &value, 2);
        }
        // libtiff hands out 16-bit samples in the host's byte order, as the plane holds them, so
        // the bytes can be compared directly.
        EXPECT_EQ(read, expected.bytes);
    }
}

// Each colour has one value across the whole mosaic, so averaging neighbours of a colour gives
// that value again, and the expected result is exact even at the borders.
TEST(ImageFilesTest, BayerMosaicsKeepTheirPatternOrBecomeRgb) {
    // BayerRG8, 4x2: R G R G / G B G B with R=200, G=100, B=50.
    const std::vector<uint8_t> mosaic{200, 100, 200, 100, 100, 50, 100, 50};
    IMAGE_PLANE plane = Decode(0x01080009, 4, 2, mosaic);
    // Has to come before the string comparison, which needs a pattern to compare.
    ASSERT_NE(plane.bayerPattern, nullptr);
    EXPECT_STREQ(plane.bayerPattern, "RG");
    // Works in place: the one-channel plane becomes three bytes per pixel, 8 * 3 = 24 in all.
    Demosaic(plane);
    EXPECT_EQ(plane.channels, 3u);
    ASSERT_EQ(plane.bytes.size(), 4u * 2u * 3u);
    for (size_t pixel = 0; pixel < 8; ++pixel) {
        EXPECT_EQ(plane.bytes[3 * pixel], 200) << pixel;
        EXPECT_EQ(plane.bytes[3 * pixel + 1], 100) << pixel;
        EXPECT_EQ(plane.bytes[3 * pixel + 2], 50) << pixel;
    }
    // BayerGB8: G B / R G, the same colours.
    IMAGE_PLANE gb = Decode(0x0108000A, 4, 2, {100, 50, 100, 50, 200, 100, 200, 100});
    Demosaic(gb);
    // The first pixel is a green site, so its blue comes from the right-hand neighbour (50) and
    // its red from the row below (200).
    EXPECT_EQ(std::vector<uint8_t>(gb.bytes.begin(), gb.bytes.begin() + 3),
              (std::vector<uint8_t>{200, 100, 50}));

    testsupport::CTempDir scratch;
    std::string error;
    const std::string raw = scratch.Path() + "/mosaic.pgm";
    ASSERT_TRUE(SaveFrame(raw, EImageFormat::Pgm,
                          IMAGE_FRAME{4, 2, 0x01080009, mosaic.data(), mosaic.size()}, error))
        << error;
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 tests for a prefix, so the pixel bytes after the header do not matter.
    EXPECT_EQ(header.rfind("P5\n# Bayer RG mosaic, not demosaiced\n4 2\n255\n", 0), 0u);
    // Once demosaiced, a Bayer frame has three channels, so the name changes from pgm to ppm.
    EXPECT_EQ(FrameFileName(1, EImageFormat::Pgm, 0x01080009, true), "frame_000001.ppm");
    const std::string rgb = scratch.Path() + "/rgb.ppm";
    ASSERT_TRUE(SaveFrame(rgb, EImageFormat::Pgm,
                          IMAGE_FRAME{4, 2, 0x01080009, mosaic.data(), mosaic.size()}, error, true))
        << error;
    std::ifstream rgbIn(rgb, std::ios::binary);
    std::string rgbFile((std::istreambuf_iterator<char>(rgbIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rgbFile.rfind("P6\n4 2\n255\n", 0), 0u);
    // A frame larger than its buffer is a damaged frame, not a failed file.
    bool badFrame = false;
    // 4000x2 pixels need 8000 bytes and the buffer holds 8. The flag lets a caller tell this from
    // a file that could not be written.
    EXPECT_FALSE(SaveFrame(rgb, EImageFormat::Tiff,
                           IMAGE_FRAME{4000, 2, 0x01080009, mosaic.data(), mosaic.size()}, error,
                           false, &badFrame));
    EXPECT_TRUE(badFrame);
}

TEST(ImageFilesTest, PnmAndRawFiles) {
    testsupport::CTempDir scratch;
    std::string error;
    const std::vector<uint8_t> mono12{0x01, 0x00, 0xFF, 0x0F};
    const std::string pgm = scratch.Path() + "/a.pgm";
    ASSERT_TRUE(SaveFrame(pgm, EImageFormat::Pgm,
                          IMAGE_FRAME{2, 1, 0x01100005, mono12.data(), mono12.size()}, error));
    // PGM stores 16-bit samples high byte first and unshifted, with 4095 as the maximum. The
    // length of 16 (12 header bytes and 4 sample bytes) is needed because the first sample byte is
    // zero and would end the string.
    EXPECT_EQ(ReadFile(pgm), std::string("P5\n2 1\n4095\n\x00\x01\x0F\xFF", 16));

    const std::vector<uint8_t> rgb{1, 2, 3};
    const std::string ppm = scratch.Path() + "/a.ppm";
    ASSERT_TRUE(
        SaveFrame(ppm, EImageFormat::Pgm, IMAGE_FRAME{1, 1, 0x02180014, rgb.data(), 3}, error));
    EXPECT_EQ(ReadFile(ppm), std::string("P6\n1 1\n255\n\x01\x02\x03", 14));

    // Raw: the image's bytes, not the rest of the buffer; any format, known or not.
    const std::vector<uint8_t> buffer{9, 8, 7, 6, 5, 4};
    const std::string raw = scratch.Path() + "/a.raw";
    ASSERT_TRUE(SaveFrame(raw, EImageFormat::Raw,
                          IMAGE_FRAME{2, 2, 0x01080001, buffer.data(), buffer.size()}, error));
    // 2x2 pixels of one byte make 4 bytes, so the last two of the buffer are left out.
    EXPECT_EQ(ReadFile(raw), std::string("\x09\x08\x07\x06"));
    ASSERT_TRUE(SaveFrame(raw, EImageFormat::Raw,
                          IMAGE_FRAME{2, 2, 0x7777, buffer.data(), buffer.size()}, error));
    // An unknown format gives no way to work out the image's size, so the whole buffer is written.
    EXPECT_EQ(ReadFile(raw).size(), 6u);

    // SaveFrame does not create folders. PGM and TIFF are both tried, so that either way of
    // writing reports the failure in the same words.
    EXPECT_FALSE(SaveFrame(scratch.Path() + "/missing/a.pgm", EImageFormat::Pgm,
                           IMAGE_FRAME{2, 1, 0x01100005, mono12.data(), mono12.size()}, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(SaveFrame(scratch.Path() + "/missing/a.tiff", EImageFormat::Tiff,
                           IMAGE_FRAME{2, 1, 0x01100005, mono12.data(), mono12.size()}, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(ImageFilesTest, FileNames) {
    EXPECT_EQ(FrameFileName(1, EImageFormat::Tiff, 0x01080001), "frame_000001.tiff");
    // Six digits are a minimum width: a larger number is written in full, not cut.
    EXPECT_EQ(FrameFileName(1234567, EImageFormat::Pgm, 0x01080001), "frame_1234567.pgm");
    EXPECT_EQ(FrameFileName(2, EImageFormat::Pgm, 0x02180014), "frame_000002.ppm");
    EXPECT_EQ(FrameFileName(3, EImageFormat::Raw, 0x02180014), "frame_000003.raw");
    EXPECT_STREQ(PixelFormatName(0x010C0006), "Mono12Packed");
    // An unknown code gives null, so callers have to check before they print the name.
    EXPECT_EQ(PixelFormatName(0x12345678), nullptr);
}

}  // namespace
