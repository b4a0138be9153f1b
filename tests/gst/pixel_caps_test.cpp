// The caps the source announces for each camera pixel format, and the features text.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "gev/PixelFormats.h"
#include "gst/FeatureList.h"
#include "gst/PixelCaps.h"

namespace {

// Pins down the pixel format mapping and the feature list parser without a camera or a pipeline.
// The pixel format tests pass GVSP format codes to PixelFormatCaps and MakeFrameCaps and compare
// the caps text, the bits per pixel or the refusal; another test checks that such caps lie within
// AllFrameCaps. They share this fixture because GStreamer has to be initialised before caps are
// made. The feature list tests work on plain strings and need no fixture.
class PixelCapsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Consumes the caller's reference, so the result of MakeFrameCaps can be passed straight in. Null
// becomes "(null)", which turns a missing mapping into a readable mismatch.
std::string CapsText(GstCaps* caps) {
    if (caps == nullptr) {
        return "(null)";
    }
    gchar* text = gst_caps_to_string(caps);
    std::string result = text;
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

TEST_F(PixelCapsTest, CameraFormatsMapToFixedCaps) {
    struct CASE {
        uint32_t pixelFormat;
        const char* caps;
    };
    // The whole serialised text is compared, so field order and types count too. The names of
    // 16-bit formats carry the byte order: GRAY16_LE and bggr16le.
    const CASE cases[] = {
        {gvsp::PIX_MONO8,
         "video/x-raw, format=(string)GRAY8, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_MONO16,
         "video/x-raw, format=(string)GRAY16_LE, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_RGB8_PACKED,
         "video/x-raw, format=(string)RGB, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_BGR8_PACKED,
         "video/x-raw, format=(string)BGR, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_BAYRG8,
         "video/x-bayer, format=(string)rggb, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_BAYGR8,
         "video/x-bayer, format=(string)grbg, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_BAYBG16,
         "video/x-bayer, format=(string)bggr16le, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_YUV422_PACKED,
         "video/x-raw, format=(string)UYVY, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
        {gvsp::PIX_YUV422_YUYV_PACKED,
         "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
         "framerate=(fraction)30/1"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(CapsText(portixgst::MakeFrameCaps(c.pixelFormat, 640, 480, 30, 1)), c.caps)
            << std::hex << c.pixelFormat;
    }
}

TEST_F(PixelCapsTest, BitsPerPixelSizeTheFrame) {
    struct CASE {
        uint32_t pixelFormat;
        uint32_t bits;
    };
    // These are bits occupied in memory, not significant bits: Mono12 counts 16 because each
    // sample fills two bytes, so a row of 640 pixels takes 640 * 16 / 8 = 1280 bytes. Packed YUV
    // 4:2:2 also averages 16, as two pixels share four bytes.
    const CASE cases[] = {{gvsp::PIX_MONO8, 8},        {gvsp::PIX_MONO12, 16},
                          {gvsp::PIX_RGB8_PACKED, 24}, {gvsp::PIX_BGRA8_PACKED, 32},
                          {gvsp::PIX_BAYGB8, 8},       {gvsp::PIX_YUV422_PACKED, 16}};
    for (const CASE& c : cases) {
        portixgst::PIXEL_CAPS caps;
        ASSERT_TRUE(portixgst::PixelFormatCaps(c.pixelFormat, caps)) << std::hex << c.pixelFormat;
        EXPECT_EQ(caps.bitsPerPixel, c.bits) << std::hex << c.pixelFormat;
    }
}

TEST_F(PixelCapsTest, UnmappedFormatsAndEmptyFramesHaveNoCaps) {
    portixgst::PIXEL_CAPS caps;
    // The uint32_t{...} wrappers give the braced list a single element type, without which the
    // range-for could not deduce it.
    for (uint32_t format : {uint32_t{gvsp::PIX_MONO12_PACKED}, uint32_t{gvsp::PIX_RGB8_PLANAR},
                            uint32_t{gvsp::PIX_YUV411_PACKED}, uint32_t{0}, 0xFFFFFFFFu}) {
        EXPECT_FALSE(portixgst::PixelFormatCaps(format, caps)) << std::hex << format;
        EXPECT_EQ(portixgst::MakeFrameCaps(format, 640, 480, 30, 1), nullptr) << std::hex << format;
    }
    // A mapped format is still refused when the frame cannot be described: zero width, zero
    // height, a width of 2^31, one more than the signed 32-bit integer in caps can hold, or a
    // frame rate with denominator 0.
    EXPECT_EQ(portixgst::MakeFrameCaps(gvsp::PIX_MONO8, 0, 480, 30, 1), nullptr);
    EXPECT_EQ(portixgst::MakeFrameCaps(gvsp::PIX_MONO8, 640, 0, 30, 1), nullptr);
    EXPECT_EQ(portixgst::MakeFrameCaps(gvsp::PIX_MONO8, 0x80000000u, 480, 30, 1), nullptr);
    EXPECT_EQ(portixgst::MakeFrameCaps(gvsp::PIX_MONO8, 640, 480, 30, 0), nullptr);
}

TEST_F(PixelCapsTest, TemplateCapsAcceptEveryMappedFormat) {
    GstCaps* all = portixgst::AllFrameCaps();
    for (uint32_t format : {uint32_t{gvsp::PIX_MONO8}, uint32_t{gvsp::PIX_MONO16},
                            uint32_t{gvsp::PIX_RGB8_PACKED}, uint32_t{gvsp::PIX_BAYRG8}}) {
        // A rate of 0/1 is how GStreamer writes a variable or unknown frame rate, so the template
        // has to admit that as well.
        GstCaps* fixed = portixgst::MakeFrameCaps(format, 64, 48, 0, 1);
        ASSERT_NE(fixed, nullptr);
        EXPECT_TRUE(gst_caps_is_subset(fixed, all)) << std::hex << format;
        gst_caps_unref(fixed);
    }
    gst_caps_unref(all);
}

TEST(FeatureListTest, SplitsNamesAndValuesInOrder) {
    struct CASE {
        const char* text;
        portixgst::FEATURE_SETTINGS settings;
    };
    // Blanks around names and values are trimmed, and empty items between or after commas are
    // skipped. A value may be empty, and only the first '=' splits, so "DeviceUserID=a=b" yields
    // the value "a=b".
    const CASE cases[] = {
        {"", {}},
        {"Width=640,ExposureTime=2000", {{"Width", "640"}, {"ExposureTime", "2000"}}},
        {" Width = 640 , , PixelFormat=Mono16,", {{"Width", "640"}, {"PixelFormat", "Mono16"}}},
        {"DeviceUserID=", {{"DeviceUserID", ""}}},
        {"DeviceUserID=a=b", {{"DeviceUserID", "a=b"}}},
    };
    for (const CASE& c : cases) {
        portixgst::FEATURE_SETTINGS settings;
        std::string error;
        ASSERT_TRUE(portixgst::ParseFeatureList(c.text, settings, error)) << c.text << error;
        EXPECT_EQ(settings, c.settings) << c.text;
    }
}

TEST(FeatureListTest, RefusesItemsWithoutNameOrValue) {
    for (const char* text : {"Width", "Width=640,Height", "=640", "Width=640, =3"}) {
        // Starts with an entry to show that a refused list leaves the output empty. That covers
        // items parsed before the bad one as well: "Width=640,Height" must not leave Width behind.
        portixgst::FEATURE_SETTINGS settings{{"stale", "1"}};
        std::string error;
        EXPECT_FALSE(portixgst::ParseFeatureList(text, settings, error)) << text;
        EXPECT_NE(error.find("Name=Value"), std::string::npos) << error;
        EXPECT_TRUE(settings.empty()) << text;
    }
}

}  // namespace
