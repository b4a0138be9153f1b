// The camera window's picture: exact bytes of every pixel format's conversion, rotation,
// the size arithmetic of fit, zoom, scrolling and the mouse read-out, and white balance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snapview/display/DisplayConvert.h"
#include "snapview/display/Rotation.h"
#include "snapview/display/ViewGeometry.h"
#include "snapview/display/WhiteBalance.h"

namespace snapview {
namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table that drives WritesExactBytes: a raw frame with its format and size, then
// the depth and bytes the converter must give. The rows are filled by position, so the order of
// the fields has to match every CONVERSION_CASE in the list below.
struct CONVERSION_CASE {
    // Becomes the suffix of the test's name through the lambda at the end of the list, so it must
    // be unique there and hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    // Exactly as many bytes as RequiredFrameBytes gives for the format and size; the test compares
    // the two, so a row with spare bytes at the end fails.
    Bytes raw;
    uint32_t bitCount;
    // Rows from the top, without padding: one grey byte per pixel at 8 bits, blue, green, red at
    // 24.
    Bytes picture;
};

class DisplayConversion : public testing::TestWithParam<CONVERSION_CASE> {};

TEST_P(DisplayConversion, WritesExactBytes) {
    const CONVERSION_CASE& c = GetParam();
    CDisplayConverter converter(PortixBayerConversion());
    // The raw bytes live in a buffer of exactly their size, so ASan sees any over-read.
    const std::vector<uint8_t> raw = c.raw;
    std::string error;
    ASSERT_TRUE(converter.Convert({c.width, c.height, c.format, raw.data(), raw.size()}, error))
        << error;
    EXPECT_EQ(converter.Picture().bitCount, c.bitCount);
    EXPECT_EQ(converter.Picture().width, c.width);
    EXPECT_EQ(converter.Picture().height, c.height);
    EXPECT_EQ(converter.Picture().pixels, c.picture);
    // The free functions are asked about the same case, so they can't drift from what the
    // converter really does with a format.
    EXPECT_EQ(DisplayBitCount(c.format), c.bitCount);
    // The need is counted for the whole frame, including a cut-off last group: three Mono12Packed
    // pixels take 5 bytes, not 6.
    EXPECT_EQ(RequiredFrameBytes(c.format, c.width, c.height), raw.size());
}

// The expected bytes are worked out by hand. YUV422Clamping has u = v = 255 with y = 255, then 0.
// The second pixel starts from 298 * (0 - 16) = -4768: blue is (-4768 + 516 * 127 + 128) >> 8 =
// 237, green falls below zero and becomes 0, red is (-4768 + 409 * 127 + 128) >> 8 = 184.
// RGB10V2Packed reads as the little-endian word 0x004803FF, whose 10-bit fields 0x004, 0x200 and
// 0x3FF lose two bits each and give 0x01, 0x80, 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Formats, DisplayConversion,
    testing::Values(
        CONVERSION_CASE{"Mono8", 0x01080001, 2, 2, {1, 2, 3, 4}, 8, {1, 2, 3, 4}},
        CONVERSION_CASE{"OtherFormatAsGrey", 0x01080008, 2, 1, {9, 200}, 8, {9, 200}},
        CONVERSION_CASE{
            "RGB8Packed", 0x02180014, 2, 1, {10, 20, 30, 40, 50, 60}, 24, {30, 20, 10, 60, 50, 40}},
        CONVERSION_CASE{
            "BGR8Packed", 0x02180015, 2, 1, {10, 20, 30, 40, 50, 60}, 24, {10, 20, 30, 40, 50, 60}},
        CONVERSION_CASE{
            "YUV422Packed", 0x0210001F, 2, 1, {128, 16, 128, 235}, 24, {0, 0, 0, 255, 255, 255}},
        // Above and below the range: each channel clamped on its own.
        CONVERSION_CASE{"YUV422Clamping",
                        0x0210001F,
                        2,
                        1,
                        {255, 255, 255, 0},
                        24,
                        {255, 125, 255, 237, 0, 184}},
        CONVERSION_CASE{"YUV444Packed",
                        0x02180020,
                        2,
                        1,
                        {0, 0, 0, 90, 100, 170},
                        24,
                        {0, 135, 0, 21, 79, 165}},
        CONVERSION_CASE{"YUV411Packed",
                        0x020C001E,
                        4,
                        1,
                        {128, 16, 235, 128, 16, 235},
                        24,
                        {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        CONVERSION_CASE{"Device422",
                        0x80180001,
                        2,
                        1,
                        {128, 99, 16, 128, 99, 235},
                        24,
                        {0, 0, 0, 255, 255, 255}},
        CONVERSION_CASE{"Device411",
                        0x80120005,
                        4,
                        1,
                        {128, 99, 235, 16, 99, 128, 235, 99, 16},
                        24,
                        {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}},
        // Samples R 0x0ABC, G 0x0123, B 0x0FF0: bits 4-11 written blue, green, red.
        CONVERSION_CASE{"RGB12Packed",
                        0x0230001A,
                        1,
                        1,
                        {0xBC, 0x0A, 0x23, 0x01, 0xF0, 0x0F},
                        24,
                        {0xFF, 0x12, 0xAB}},
        CONVERSION_CASE{"BGR12Packed",
                        0x0230001B,
                        1,
                        1,
                        {0xBC, 0x0A, 0x23, 0x01, 0xF0, 0x0F},
                        24,
                        {0xAB, 0x12, 0xFF}},
        CONVERSION_CASE{
            "RGB10V1Packed", 0x0220001C, 1, 1, {0x44, 0x33, 0x22, 0x11}, 24, {0x33, 0x22, 0x11}},
        // Red 0x3FF in bits 0-9, green 0x200 in 10-19, blue 0x004 in 20-29.
        CONVERSION_CASE{
            "RGB10V2Packed", 0x0220001D, 1, 1, {0xFF, 0x03, 0x48, 0x00}, 24, {0x01, 0x80, 0xFF}},
        CONVERSION_CASE{"Mono10",
                        0x01100003,
                        2,
                        1,
                        {0xFF, 0x03, 0x04, 0x01},
                        24,
                        {0xFF, 0xFF, 0xFF, 0x41, 0x41, 0x41}},
        CONVERSION_CASE{"Mono12",
                        0x01100005,
                        2,
                        1,
                        {0xFF, 0x0F, 0xBC, 0x0A},
                        24,
                        {0xFF, 0xFF, 0xFF, 0xAB, 0xAB, 0xAB}},
        CONVERSION_CASE{"Mono16",
                        0x01100007,
                        2,
                        1,
                        {0xCD, 0xAB, 0xFF, 0x00},
                        24,
                        {0xAB, 0xAB, 0xAB, 0x00, 0x00, 0x00}},
        CONVERSION_CASE{"Mono10Packed",
                        0x010C0004,
                        2,
                        1,
                        {0xFF, 0x31, 0x80},
                        24,
                        {0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80}},
        CONVERSION_CASE{"Mono12Packed",
                        0x010C0006,
                        2,
                        1,
                        {0x12, 0x34, 0x56},
                        24,
                        {0x12, 0x12, 0x12, 0x56, 0x56, 0x56}},
        // An odd pixel count: the last pixel takes two bytes of a group.
        CONVERSION_CASE{"Mono12PackedOdd",
                        0x010C0006,
                        3,
                        1,
                        {0x12, 0x34, 0x56, 0x78, 0x9A},
                        24,
                        {0x12, 0x12, 0x12, 0x56, 0x56, 0x56, 0x78, 0x78, 0x78}},
        // An odd pixel count of a two-pixel group: the missing chroma is neutral.
        CONVERSION_CASE{"YUV422OddTail",
                        0x0210001F,
                        3,
                        1,
                        {128, 16, 128, 235, 128, 235},
                        24,
                        {0, 0, 0, 255, 255, 255, 255, 255, 255}}),
    [](const testing::TestParamInfo<CONVERSION_CASE>& info) { return info.param.name; });

// The picture keeps only the top 8 bits of a sample, while Unpacked() must keep all 10 or 12. No
// Bayer conversion is supplied, so the monochrome formats have to work without one.
TEST(DisplayConvert, Mono12PackedUnpacksTheSamplesForSaving) {
    CDisplayConverter converter(nullptr);
    const Bytes raw{0x12, 0x34, 0x56};
    std::string error;
    ASSERT_TRUE(converter.Convert({2, 1, 0x010C0006, raw.data(), raw.size()}, error));
    // The middle byte 0x34 is shared: its low half ends the first sample, 0x12 * 16 + 4 = 0x124,
    // and its high half the second, 0x56 * 16 + 3 = 0x563.
    EXPECT_EQ(converter.Unpacked(), (std::vector<uint16_t>{0x0124, 0x0563}));

    const Bytes raw10{0xFF, 0x31, 0x80};
    // The same converter is used again, so the samples of the first frame must be replaced, not
    // added to.
    ASSERT_TRUE(converter.Convert({2, 1, 0x010C0004, raw10.data(), raw10.size()}, error));
    // With 10 bits only two bits of each half of 0x31 count: 0xFF * 4 + 1 = 0x3FD and 0x80 * 4 + 3
    // = 0x203.
    EXPECT_EQ(converter.Unpacked(), (std::vector<uint16_t>{0x03FD, 0x0203}));
}

// A 2 x 2 mosaic cell of blue 0x100, green 0x200, red 0x300 (12-bit samples).
Bytes BayerBG12Cell(uint32_t width, uint32_t height) {
    Bytes raw(size_t{width} * height * 2, 0xFF);  // 0xFFFF: what cropping must drop
    // The limits are rounded down to even numbers, so only whole cells are written. At 5 x 3 the
    // loops cover 4 x 2 and leave column 4 and row 2 at 0xFFFF.
    for (uint32_t y = 0; y < (height & ~1u); ++y) {
        for (uint32_t x = 0; x < (width & ~1u); ++x) {
            // Blue sits where both coordinates are even, red where both are odd, and green on the
            // two remaining places of the cell.
            const uint16_t sample = (x % 2 == 0 && y % 2 == 0)   ? 0x100
                                    : (x % 2 == 1 && y % 2 == 1) ? 0x300
                                                                 : 0x200;
            // Low byte first, as the 16-bit formats store their samples: 0x300 becomes 00 03. The
            // offset uses the full width, not the rounded one, because the frame's rows still
            // contain the odd column.
            raw[2 * (size_t{y} * width + x)] = uint8_t(sample);
            raw[2 * (size_t{y} * width + x) + 1] = uint8_t(sample >> 8);
        }
    }
    return raw;
}

// Each colour has the same value in every cell, so interpolating between neighbours can't change
// it and all eight pixels must be equal. The 12-bit samples lose their low four bits: 0x100, 0x200
// and 0x300 give 0x10, 0x20 and 0x30. Exchanged red and blue would show at once, since the two
// differ.
TEST(DisplayConvert, BayerBG12IsDemosaicedFromItsSixteenBitSamples) {
    CDisplayConverter converter(PortixBayerConversion());
    const Bytes raw = BayerBG12Cell(4, 2);
    std::string error;
    ASSERT_TRUE(converter.Convert({4, 2, 0x01100013, raw.data(), raw.size()}, error)) << error;
    const DISPLAY_FRAME& picture = converter.Picture();
    ASSERT_EQ(picture.bitCount, 24u);
    ASSERT_EQ(picture.pixels.size(), 4u * 2 * 3);
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
        // Blue, green, red in that order (not swapped).
        EXPECT_EQ(picture.pixels[i], 0x10) << i;
        EXPECT_EQ(picture.pixels[i + 1], 0x20) << i;
        EXPECT_EQ(picture.pixels[i + 2], 0x30) << i;
    }
}

// The whole 5 x 3 frame is handed over, and the picture reports the cropped size, 4 x 2. Callers
// must therefore take the size from Picture(), not from the frame they passed in.
TEST(DisplayConvert, BayerOfOddSizeIsCroppedToWholeCells) {
    CDisplayConverter converter(PortixBayerConversion());
    const Bytes raw = BayerBG12Cell(5, 3);
    std::string error;
    ASSERT_TRUE(converter.Convert({5, 3, 0x01100013, raw.data(), raw.size()}, error)) << error;
    const DISPLAY_FRAME& picture = converter.Picture();
    EXPECT_EQ(picture.width, 4u);
    EXPECT_EQ(picture.height, 2u);
    ASSERT_EQ(picture.pixels.size(), 4u * 2 * 3);
    // The 0xFFFF samples of the dropped column and row never reach the picture.
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
        EXPECT_EQ(picture.pixels[i], 0x10) << i;
        EXPECT_EQ(picture.pixels[i + 2], 0x30) << i;
    }
}

// This mosaic starts with red, unlike the blue-first one of BayerBG12Cell, yet the picture must
// still be written blue, green, red. Both steps are checked: the unpacking, where 0x30, 0x00, 0x20
// give 0x30 * 16 + 0 = 0x300 and 0x20 * 16 + 0 = 0x200, and then the order of the channels.
TEST(DisplayConvert, PackedBayerIsUnpackedAndItsRedFirstPixelsReversed) {
    // Red 0x300 at (0, 0), green 0x200, blue 0x100 at (1, 1), packed two in three bytes.
    const Bytes raw{0x30, 0x00, 0x20, 0x20, 0x00, 0x10};
    CDisplayConverter converter(PortixBayerConversion());
    std::string error;
    ASSERT_TRUE(converter.Convert({2, 2, 0x010C0010, raw.data(), raw.size()}, error)) << error;
    EXPECT_EQ(converter.Unpacked(), (std::vector<uint16_t>{0x300, 0x200, 0x200, 0x100}));
    EXPECT_EQ(converter.Picture().pixels,
              (Bytes{0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30}));
}

TEST(DisplayConvert, BayerFailureNamesTheStatus) {
    CDisplayConverter converter(
        [](const CustomFeatures::CF_CONVERT_BAYER_REQUEST& request, void*, uint32_t size) {
            EXPECT_EQ(request.type, 1007u);
            EXPECT_EQ(request.gains[3], 1.0f);
            // The size passed along with the output buffer is in bytes: 2 x 2 pixels of three
            // bytes make 12.
            EXPECT_EQ(size, 2u * 2 * 3);
            return GC_ERR_INVALID_PARAMETER;
        });
    const Bytes raw = BayerBG12Cell(2, 2);
    std::string error;
    EXPECT_FALSE(converter.Convert({2, 2, 0x01100013, raw.data(), raw.size()}, error));
    EXPECT_EQ(error, "Can't convert Bayer data: GC_ERR_INVALID_PARAMETER");
}

// The size check has to come before any pixel is read, because the width and height come with the
// frame and may ask for more than the buffer holds. A refused frame gives false and a message with
// both byte counts; on a new converter the picture stays empty.
TEST(DisplayConvert, FrameSmallerThanItsSizeIsRefusedWithoutReading) {
    CDisplayConverter converter(nullptr);
    std::string error;
    // A leader that claims twice the set-up's size: the buffer holds only the smaller frame.
    const Bytes raw(16 * 8, 7);
    EXPECT_FALSE(converter.Convert({16, 16, 0x01080001, raw.data(), raw.size()}, error));
    EXPECT_EQ(error, "The frame of 16 X 16 pixels needs 256 bytes, its buffer holds 128");
    EXPECT_TRUE(converter.Picture().pixels.empty());

    // One byte short: 2 x 2 pixels at two bytes each need 8.
    const Bytes yuv(7, 0);
    EXPECT_FALSE(converter.Convert({2, 2, 0x0210001F, yuv.data(), yuv.size()}, error));
    // The claimed 64 bytes would be enough, so here the refusal rests on the null pointer alone.
    EXPECT_FALSE(converter.Convert({2, 2, 0x0210001F, nullptr, 64}, error));
}

// Both fields go through one converter, which must keep its picture between the calls. The first
// fills rows 0 and 2 and leaves the others black; the second fills rows 1 and 3 and must not touch
// the first field's rows. FieldParity() tells which field came last: false for the even rows, true
// for the odd ones.
TEST(DisplayConvert, InterlacedFieldsFillAlternateRowsStartingWithTheEven) {
    CDisplayConverter converter(nullptr);
    // Picture 2 x 4 (the window doubles the camera's height): each buffer is a 2 x 2 field.
    const Bytes white{128, 235, 128, 235, 128, 235, 128, 235};
    const Bytes pink{255, 255, 255, 255, 255, 255, 255, 255};
    std::string error;
    // The height passed is that of the full picture, 4, while the buffer holds two rows of two
    // pixels, 8 bytes.
    ASSERT_TRUE(converter.Convert({2, 4, 0x02100001, white.data(), white.size()}, error));
    EXPECT_FALSE(converter.FieldParity());
    const Bytes whiteRow(6, 255);
    const Bytes blackRow(6, 0);
    const Bytes pinkRow{255, 125, 255, 255, 125, 255};
    // Takes the picture anew at each call, so the same helper shows the rows after the first field
    // and after the second. A row is 2 pixels of 3 bytes, hence the 6.
    auto row = [&converter](int index) {
        const auto& p = converter.Picture().pixels;
        return Bytes(p.begin() + index * 6, p.begin() + index * 6 + 6);
    };
    EXPECT_EQ(row(0), whiteRow);
    EXPECT_EQ(row(1), blackRow);
    EXPECT_EQ(row(2), whiteRow);
    EXPECT_EQ(row(3), blackRow);

    ASSERT_TRUE(converter.Convert({2, 4, 0x02100002, pink.data(), pink.size()}, error));
    EXPECT_TRUE(converter.FieldParity());
    EXPECT_EQ(row(0), whiteRow);
    EXPECT_EQ(row(1), pinkRow);
    EXPECT_EQ(row(2), whiteRow);
    EXPECT_EQ(row(3), pinkRow);
}

// 3 x 2:  1 2 3 / 4 5 6
DISPLAY_FRAME ThreeByTwo() {
    return DISPLAY_FRAME{3, 2, 8, {1, 2, 3, 4, 5, 6}};
}

// Positive angles turn clockwise: at 90 the left column, read from the bottom up, becomes the top
// row, so 1 2 3 / 4 5 6 turns into 4 1 / 5 2 / 6 3. A negative angle gives the same picture as
// that angle plus 360, for example -270 and 90.
TEST(Rotation, TurnsAThreeByTwoPicture) {
    struct {
        int angle;
        uint32_t width;
        uint32_t height;
        Bytes pixels;
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}},    {90, 2, 3, {4, 1, 5, 2, 6, 3}},
        {-270, 2, 3, {4, 1, 5, 2, 6, 3}}, {180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {-180, 3, 2, {6, 5, 4, 3, 2, 1}}, {270, 2, 3, {3, 6, 2, 5, 1, 4}},
        {-90, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    // One target serves all the cases, so each turn must set the size and pixels again whatever
    // the previous shape was.
    DISPLAY_FRAME rotated;
    for (const auto& c : cases) {
        RotatePicture(ThreeByTwo(), c.angle, rotated);
        EXPECT_EQ(rotated.width, c.width) << c.angle;
        EXPECT_EQ(rotated.height, c.height) << c.angle;
        EXPECT_EQ(rotated.pixels, c.pixels) << c.angle;
    }
}

// The quarter turn of a single row only exchanges width and height and leaves the byte sequence as
// it was. The half turn swaps the two pixels but must keep the three bytes inside each in order: 4
// 5 6 1 2 3, not 6 5 4 3 2 1.
TEST(Rotation, MovesWholeColourPixels) {
    const DISPLAY_FRAME picture{2, 1, 24, {1, 2, 3, 4, 5, 6}};
    DISPLAY_FRAME rotated;
    RotatePicture(picture, 90, rotated);
    EXPECT_EQ(rotated.width, 1u);
    EXPECT_EQ(rotated.height, 2u);
    EXPECT_EQ(rotated.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
    RotatePicture(picture, 180, rotated);
    EXPECT_EQ(rotated.pixels, (Bytes{4, 5, 6, 1, 2, 3}));
}

// The stored angle moves by 90 and is reduced by 360 with the sign kept, as C++'s % does: left
// from 0 is -90, not 270, and left from -270 reaches -360, which becomes 0. Code that takes these
// angles must therefore accept negative ones, as IsQuarterTurn does here.
TEST(Rotation, AnglesKeepTheSignOfTheDividend) {
    EXPECT_EQ(RotateLeft(0), -90);
    EXPECT_EQ(RotateLeft(RotateLeft(0)), -180);
    EXPECT_EQ(RotateLeft(-270), 0);
    EXPECT_EQ(RotateRight(270), 0);
    EXPECT_EQ(RotateRight(-90), 0);
    EXPECT_EQ(RotateRight(90), 180);
    EXPECT_TRUE(IsQuarterTurn(-90));
    EXPECT_TRUE(IsQuarterTurn(270));
    EXPECT_FALSE(IsQuarterTurn(-180));
}

// The results follow from margins of 20 across and 80 down. For 1000 x 700 the height is the
// limit: 620 rows give 480 * 620 / 640 = 465 columns for the upright picture, and 640 * 620 / 480
// = 826.67, cut to 826, for the wide one. The turn has to be applied by PictureSize first, since
// the fit only sees a width and a height.
TEST(ViewGeometry, FitsTheTurnedPictureIntoTheClientArea) {
    const VIEW_SIZE picture = PictureSize(640, 480, 90);
    EXPECT_EQ(picture, (VIEW_SIZE{480, 640}));
    EXPECT_EQ(FitToWindow(picture, 1000, 700), (VIEW_SIZE{465, 620}));
    // Rotated left twice behaves as 180.
    EXPECT_EQ(FitToWindow(PictureSize(640, 480, -180), 1000, 700),
              FitToWindow(PictureSize(640, 480, 180), 1000, 700));
    EXPECT_EQ(FitToWindow(PictureSize(640, 480, 0), 1000, 700), (VIEW_SIZE{826, 620}));
    // Width-bound: the height follows the aspect.
    EXPECT_EQ(FitToWindow({640, 480}, 340, 2000), (VIEW_SIZE{320, 240}));
    // A client area smaller than the margins still gives a drawable size.
    EXPECT_EQ(FitToWindow({640, 480}, 5, 5), (VIEW_SIZE{1, 1}));
}

// A step multiplies or divides by 1.1 and drops the fraction, so a round trip may lose a pixel but
// no more. A width of 333 grows to 366 and comes back as 332; a height of 17 goes to 18 and back
// to 16.
TEST(ViewGeometry, ZoomInThenOutReturnsWithinAPixel) {
    const VIEW_SIZE picture{640, 480};
    for (const VIEW_SIZE start :
         {VIEW_SIZE{640, 480}, VIEW_SIZE{465, 620}, VIEW_SIZE{333, 17}, VIEW_SIZE{1919, 1201}}) {
        const VIEW_SIZE back = ZoomOut(ZoomIn(start, picture), picture);
        EXPECT_LE(std::abs(back.width - start.width), 1) << start.width;
        EXPECT_LE(std::abs(back.height - start.height), 1) << start.height;
    }
    EXPECT_EQ(ZoomIn({640, 480}, picture), (VIEW_SIZE{704, 528}));
    EXPECT_EQ(ZoomOut({640, 480}, picture), (VIEW_SIZE{581, 436}));
}

TEST(ViewGeometry, ZoomIsClampedAtBothEnds) {
    const VIEW_SIZE picture{64, 48};
    VIEW_SIZE display = picture;
    // Far more steps than the limit allows, so the loop ends with ZoomIn leaving the size as it
    // is.
    for (int i = 0; i < 200; ++i) {
        display = ZoomIn(display, picture);
    }
    EXPECT_LE(display.width, 64 * kZoomLimit);
    EXPECT_LE(display.height, 48 * kZoomLimit);
    // The next step would leave the limit on one axis.
    EXPECT_TRUE(int(display.width * 1.1) > 64 * kZoomLimit ||
                int(display.height * 1.1) > 48 * kZoomLimit);
    display = picture;
    for (int i = 0; i < 200; ++i) {
        display = ZoomOut(display, picture);
    }
    EXPECT_GE(display.width * kZoomLimit, 64);
    EXPECT_GE(display.height, 3);
    // A tiny picture never zooms to nothing.
    display = {1, 1};
    // 1 / 1.1 cut to a whole number would be 0, and a size of zero could not be zoomed in again by
    // multiplying.
    EXPECT_EQ(ZoomOut(display, {1, 1}), (VIEW_SIZE{1, 1}));
}

// A page is a tenth of the range passed in and a line is one unit: with 300 a page moves 50 to 80,
// with 200 it moves 50 to 30. Results are held between 0 and the range, so 5 - 20 gives 0 and 195
// + 20 gives 200. Track ignores the old position and takes the last argument.
TEST(ViewGeometry, ScrollStepsUseTheirOwnAxis) {
    EXPECT_EQ(ScrollPosition(50, EScrollAction::PageForward, 300), 80);
    EXPECT_EQ(ScrollPosition(50, EScrollAction::PageBack, 200), 30);
    EXPECT_EQ(ScrollPosition(50, EScrollAction::LineForward, 200), 51);
    EXPECT_EQ(ScrollPosition(50, EScrollAction::LineBack, 200), 49);
    EXPECT_EQ(ScrollPosition(5, EScrollAction::PageBack, 200), 0);
    EXPECT_EQ(ScrollPosition(195, EScrollAction::PageForward, 200), 200);
    EXPECT_EQ(ScrollPosition(0, EScrollAction::Track, 200, 120), 120);
}

// The mouse position is scaled by picture size over display size: at double size 100, 50 reads as
// 50, 25, at half size as 200, 100. Readings start at 1, so the origin gives 1, 1 instead of 0, 0.
// The far edge still belongs to the picture, while one step beyond it, or a negative coordinate,
// gives no reading at all.
TEST(ViewGeometry, MouseReadoutFromThePictureOrigin) {
    const VIEW_SIZE picture{640, 480};
    EXPECT_EQ(MouseReadout(0, 0, picture, {1280, 960}), (IMAGE_POINT{1, 1}));
    EXPECT_EQ(MouseReadout(100, 50, picture, {1280, 960}), (IMAGE_POINT{50, 25}));
    EXPECT_EQ(MouseReadout(100, 50, picture, {320, 240}), (IMAGE_POINT{200, 100}));
    EXPECT_EQ(MouseReadout(640, 480, picture, picture), (IMAGE_POINT{640, 480}));
    EXPECT_EQ(MouseReadout(641, 10, picture, picture), std::nullopt);
    EXPECT_EQ(MouseReadout(-1, 10, picture, picture), std::nullopt);
}

// Each gain lifts its channel to the brightest average, here blue: 128 / 64 = 2 for red, 128 / 96
// = 1.3333 for green and 1 for blue itself. The one green gain is shown for both G1 and G2.
TEST(WhiteBalance, UniformImageGivesExactTextAndFeatureValues) {
    std::vector<uint32_t> image(4 * 4, 0xFF406080);  // red 0x40, green 0x60, blue 0x80
    const WHITE_BALANCE_RESULT result = MeasureWhiteBalance(image.data(), 4, 4, 4, 0, 0, 4, 4);
    EXPECT_EQ(result.pixels, 16u);
    EXPECT_EQ(result.sumRed, 1024u);
    EXPECT_EQ(result.sumGreen, 1536u);
    EXPECT_EQ(result.sumBlue, 2048u);
    // Stored gains are fixed-point with 0x4000 as 1.0, in the order R, G1, G2, B, so 0x2000 is
    // shown as 0.500000.
    const int64_t saved[4] = {0x4000, 0x4000, 0x4000, 0x2000};
    EXPECT_EQ(WhiteBalanceQuestion(saved, result),
              "White balance calculation:\n\nPrevious values: "
              "R=1.000000,G1=1.000000,G2=1.000000,B=0.500000\n"
              "Averages: R=64.000000,G=96.000000,B=128.000000\n"
              "Calculated values: R=2.000000,G1=1.333333,G2=1.333333,B=1.000000\n\n"
              "Do you want to upload the new values to the device?");
    EXPECT_EQ(GainToFeature(result.gainRed), 32768);
    // 1.3333 * 16384 is 21845.33, and the fraction is dropped.
    EXPECT_EQ(GainToFeature(result.gainGreen), 21845);
    EXPECT_EQ(GainToFeature(result.gainBlue), 16384);
}

// With no pixels there is nothing to average, so averages and gains must be zero, not the result
// of a division by zero, which would print as nan or inf in the question.
TEST(WhiteBalance, EmptyRectangleGivesZeroes) {
    std::vector<uint32_t> image(4 * 4, 0xFF406080);
    // Dragged right to left.
    const WHITE_BALANCE_RESULT result = MeasureWhiteBalance(image.data(), 4, 4, 4, 3, 0, 1, 4);
    EXPECT_EQ(result.pixels, 0u);
    EXPECT_EQ(result.gainRed, 0.0);
    EXPECT_EQ(result.gainBlue, 0.0);
    const int64_t saved[4] = {0, 0, 0, 0};
    EXPECT_NE(WhiteBalanceQuestion(saved, result)
                  .find("Averages: R=0.000000,G=0.000000,B=0.000000\nCalculated values: "
                        "R=0.000000,G1=0.000000,G2=0.000000,B=0.000000"),
              std::string::npos);
    // A rectangle past the image is cut to it.
    EXPECT_EQ(MeasureWhiteBalance(image.data(), 4, 4, 4, -5, -5, 50, 2).pixels, 8u);
}

TEST(WhiteBalance, SumsDoNotOverflowThirtyTwoBits) {
    // 20 million white pixels (one row repeated through a zero stride): 5.1e9 per channel.
    std::vector<uint32_t> row(5000, 0xFFFFFFFF);
    // The zero is the distance between rows. All 4000 rows then read the same 5000 values, so the
    // large count needs no large buffer.
    const WHITE_BALANCE_RESULT result =
        MeasureWhiteBalance(row.data(), 5000, 4000, 0, 0, 0, 5000, 4000);
    // The 64-bit operand is needed in the expectation too: 5,100,000,000 doesn't fit in 32 bits,
    // so a plain int product would overflow.
    EXPECT_EQ(result.sumRed, uint64_t{20'000'000} * 255);
    EXPECT_EQ(result.gainGreen, 1.0);
}

}  // namespace
}  // namespace snapview
