// portixsrc against the virtual camera: the camera in one private network namespace, the
// pipeline in another (the test thread enters it, so GStreamer's streaming thread and the
// transport layer's threads start there too), with the filter capture engine installed in a
// temporary network configuration. The frames that reach the sink must be the camera's
// pattern, in the caps of its pixel format, in the announced buffers themselves.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gev/PixelFormats.h"
#include "tests/gst/GstProgram.h"
#include "tests/support/FilterInstall.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tools/vcam/FramePattern.h"

using namespace testsupport;

namespace {

constexpr guint64 kPullTimeout = 10 * GST_SECOND;

struct PIPELINE_RESULT {
    std::vector<std::string> caps;           // of each frame
    std::vector<std::vector<uint8_t>> data;  // each frame's bytes
    std::set<const void*> addresses;         // where the frames lay
    std::vector<GstClockTime> pts;           // each frame's timestamp
    std::vector<GstClockTime> cameraTimes;   // its camera time (reference meta), or NONE
    std::string error;                       // the first error message, if any
    GstStructure* statistics = nullptr;      // the message on end-of-stream
};

class PortixSrcTest : public ::testing::Test {
protected:
    // The plugin of this build, in a registry of the suite's own.
    static void SetUpTestSuite() {
        s_registry = new CTempDir();
        setenv("GST_PLUGIN_PATH", GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", (s_registry->Path() + "/registry.bin").c_str(), 1);
        // Scanned in this process: a sanitizer build of the plugin cannot load into the
        // uninstrumented plugin scanner.
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        delete s_registry;
        s_registry = nullptr;
    }

    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link.Camera(),
            std::vector<std::string>{vcam, "--interface", m_link.CameraInterface(), "--width", "64",
                                     "--height", "32", "--fps", "200"});
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
        ASSERT_TRUE(InstallFilterIn(m_link.Host(), m_dir.Path()));
    }

    // Runs "portixsrc <properties> ! appsink" in the host namespace until end-of-stream or
    // an error, keeping what reached the sink.
    PIPELINE_RESULT Run(const std::string& properties, int frames) {
        return RunLine("portixsrc name=src " + properties + " num-buffers=" +
                           std::to_string(frames) + " ! appsink name=sink sync=false",
                       frames);
    }

    // Runs a pipeline line that ends in an appsink named "sink".
    PIPELINE_RESULT RunLine(const std::string& line, int frames) {
        PIPELINE_RESULT result;
        CNamespaceScope scope(m_link.Host());
        EXPECT_TRUE(scope.Entered());
        GError* parseError = nullptr;
        GstElement* pipeline = gst_parse_launch(line.c_str(), &parseError);
        if (pipeline == nullptr || parseError != nullptr) {
            result.error = parseError != nullptr ? parseError->message : "no pipeline";
            g_clear_error(&parseError);
            return result;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        const bool playing =
            gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        for (int i = 0; playing && i < frames; ++i) {
            GstSample* sample = nullptr;
            g_signal_emit_by_name(sink, "try-pull-sample", kPullTimeout, &sample);
            if (sample == nullptr) {
                break;
            }
            gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
            result.caps.push_back(caps);
            g_free(caps);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            result.pts.push_back(GST_BUFFER_PTS(buffer));
            GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-gige-vision");
            GstReferenceTimestampMeta* meta =
                gst_buffer_get_reference_timestamp_meta(buffer, reference);
            gst_caps_unref(reference);
            result.cameraTimes.push_back(meta != nullptr ? meta->timestamp : GST_CLOCK_TIME_NONE);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                result.data.emplace_back(map.data, map.data + map.size);
                result.addresses.insert(map.data);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        for (;;) {
            GstMessage* message = gst_bus_timed_pop_filtered(
                bus, kPullTimeout,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                            GST_MESSAGE_ELEMENT));
            if (message == nullptr) {
                break;
            }
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_ERROR && result.error.empty()) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                result.error = error->message;
                g_clear_error(&error);
            } else if (type == GST_MESSAGE_ELEMENT &&
                       gst_message_has_name(message, "portixsrc-statistics")) {
                result.statistics = gst_structure_copy(gst_message_get_structure(message));
            }
            gst_message_unref(message);
            if (type != GST_MESSAGE_ELEMENT) {
                break;
            }
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return result;
    }

    static CTempDir* s_registry;
    CTempRegistry m_registry;
    CTempDir m_dir;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    const std::string m_cameraIp = FormatIp(CVethLink::kCameraIp);
};

CTempDir* PortixSrcTest::s_registry = nullptr;

// The index of the pattern frame that data is, searching from first; -1 when none is.
int64_t PatternIndex(const vcam::FRAME_FORMAT& format, const std::vector<uint8_t>& data,
                     uint64_t first) {
    for (uint64_t index = first; index < first + 5000; ++index) {
        if (vcam::GenerateFrame(format, index) == data) {
            return static_cast<int64_t>(index);
        }
    }
    return -1;
}

guint64 Count(const GstStructure* statistics, const char* field) {
    guint64 value = G_MAXUINT64;
    gst_structure_get_uint64(statistics, field, &value);
    return value;
}

TEST_F(PortixSrcTest, FramesAreTheCameraPatternInTheFormatsCaps) {
    struct CASE {
        std::string features;
        uint32_t pixelFormat;
        uint32_t width;
        std::string caps;
    };
    const CASE cases[] = {
        {"PixelFormat=Mono8,Width=64", gvsp::PIX_MONO8, 64,
         "video/x-raw, format=(string)GRAY8, width=(int)64"},
        {"PixelFormat=Mono16,Width=48", gvsp::PIX_MONO16, 48,
         "video/x-raw, format=(string)GRAY16_LE, width=(int)48"},
        {"PixelFormat=RGB8Packed,Width=64", gvsp::PIX_RGB8_PACKED, 64,
         "video/x-raw, format=(string)RGB, width=(int)64"},
        {"PixelFormat=BayerRG8,Width=64", gvsp::PIX_BAYRG8, 64,
         "video/x-bayer, format=(string)rggb, width=(int)64"},
    };
    constexpr int kFrames = 12;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.features);
        const PIPELINE_RESULT result = Run(
            "camera=" + m_cameraIp + " buffer-count=3 features=\"" + c.features + "\"", kFrames);
        EXPECT_EQ(result.error, "");
        ASSERT_EQ(result.data.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(result.caps.front().rfind(c.caps + ", height=(int)32", 0), 0u)
            << result.caps.front();
        vcam::FRAME_FORMAT format;
        format.width = c.width;
        format.height = 32;
        format.pixelFormat = c.pixelFormat;
        int64_t previous = -1;
        for (size_t i = 0; i < result.data.size(); ++i) {
            ASSERT_EQ(result.data[i].size(), vcam::FrameBytes(format)) << "frame " << i;
            const int64_t index = PatternIndex(format, result.data[i], previous + 1);
            ASSERT_GE(index, 0) << "frame " << i << " is no frame the camera sent";
            previous = index;
        }
        // No copy: the frames lay in the three announced buffers, used again and again.
        EXPECT_LE(result.addresses.size(), 3u);
        ASSERT_NE(result.statistics, nullptr) << "no statistics message on end-of-stream";
        EXPECT_EQ(Count(result.statistics, "completed"), static_cast<guint64>(kFrames));
        EXPECT_EQ(Count(result.statistics, "incomplete"), 0u);
        EXPECT_EQ(Count(result.statistics, "resent"), 0u);
        gst_structure_free(result.statistics);
    }
}

TEST_F(PortixSrcTest, FailuresAreElementErrorsThatSayWhy) {
    struct CASE {
        std::string properties;
        std::string error;
    };
    const CASE cases[] = {
        {"camera=10.213.0.77", "Cannot open the camera \"10.213.0.77\": "},
        {"camera=" + m_cameraIp + " features=NoSuchFeature=1",
         "no feature 'NoSuchFeature' in the camera's description file"},
        {"camera=" + m_cameraIp + " features=Width", "is not of the form Name=Value"},
        {"camera=" + m_cameraIp + " packet-size=big", "neither \"auto\" nor a number"},
    };
    for (const CASE& c : cases) {
        const PIPELINE_RESULT result = Run(c.properties, 1);
        EXPECT_TRUE(result.data.empty()) << c.properties;
        EXPECT_NE(result.error.find(c.error), std::string::npos)
            << c.properties << ": " << result.error;
    }
}

TEST_F(PortixSrcTest, AFixedPacketSizeStillDeliversWholeFrames) {
    const PIPELINE_RESULT result = Run("camera=" + m_cameraIp + " packet-size=1000", 5);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.data.size(), 5u);
    ASSERT_NE(result.statistics, nullptr);
    EXPECT_EQ(Count(result.statistics, "completed"), 5u);
    gst_structure_free(result.statistics);
}

// With the camera's clock, buffers are spaced as the camera stamped the frames (its tick
// frequency applied), whatever the network and the scheduler did: only when a frame arrives
// faster than any before does the anchor move to it. With the pipeline clock they carry the
// camera time as a meta only. Either way the times only grow.
TEST_F(PortixSrcTest, TimestampsComeFromTheCameraClockOrThePipelineClock) {
    for (const char* source : {"camera", "pipeline"}) {
        SCOPED_TRACE(source);
        constexpr int kFrames = 40;
        const PIPELINE_RESULT result =
            Run("camera=" + m_cameraIp + " timestamp-source=" + source, kFrames);
        EXPECT_EQ(result.error, "");
        ASSERT_EQ(result.pts.size(), static_cast<size_t>(kFrames));
        int cameraSpaced = 0;
        for (size_t i = 1; i < result.pts.size(); ++i) {
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(result.pts[i]));
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(result.cameraTimes[i])) << "no camera time";
            EXPECT_GT(result.pts[i], result.pts[i - 1]);
            EXPECT_GT(result.cameraTimes[i], result.cameraTimes[i - 1]);
            if (result.pts[i] - result.pts[i - 1] ==
                result.cameraTimes[i] - result.cameraTimes[i - 1]) {
                ++cameraSpaced;
            }
        }
        if (std::string(source) == "camera") {
            EXPECT_GE(cameraSpaced, kFrames / 2);
        } else {
            EXPECT_LE(cameraSpaced, 2) << "arrival times as regular as the camera's to the ns";
        }
        if (result.statistics != nullptr) {
            gst_structure_free(result.statistics);
        }
    }
}

// packet-size=auto negotiates the largest size the path carries: the veth link's MTU of
// 1500 bytes gives whole frames in packets of up to 1500 bytes, none lost.
TEST_F(PortixSrcTest, AutoPacketSizeIsNegotiatedWithTheCamera) {
    const PIPELINE_RESULT result = Run("camera=" + m_cameraIp + " packet-size=auto", 5);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.data.size(), 5u);
    ASSERT_NE(result.statistics, nullptr);
    EXPECT_EQ(Count(result.statistics, "incomplete"), 0u);
    gst_structure_free(result.statistics);
}

// The command line users type: gst-launch-1.0 in the host namespace writes one PNG file per
// frame through videoconvert and pngenc.
TEST_F(PortixSrcTest, GstLaunchWritesOnePngPerFrame) {
    const std::string folder = m_dir.Path() + "/png";
    std::filesystem::create_directories(folder);
    std::string output;
    const int status = gsttest::RunGstProgram(
        {"ip", "netns", "exec", m_link.Host().Name(), "gst-launch-1.0", "-q", "portixsrc",
         "camera=" + m_cameraIp, "num-buffers=5", "!", "videoconvert", "!", "pngenc", "!",
         "multifilesink", "location=" + folder + "/f%03d.png"},
        m_dir.Path(), &output, true);
    ASSERT_EQ(status, 0) << output;
    // Decoded again, the files are frames of the camera's pattern in the order sent (a live
    // source drops what a slow pipeline has no buffer for, so they need not be consecutive).
    vcam::FRAME_FORMAT format;
    format.width = 64;
    format.height = 32;
    format.pixelFormat = gvsp::PIX_MONO8;
    int64_t previous = -1;
    for (int n = 0; n < 5; ++n) {
        char name[16];
        std::snprintf(name, sizeof(name), "/f%03d.png", n);
        const PIPELINE_RESULT decoded = RunLine(
            "filesrc location=" + folder + name + " ! pngdec ! appsink name=sink sync=false", 1);
        ASSERT_EQ(decoded.data.size(), 1u) << name << ": " << decoded.error;
        EXPECT_EQ(decoded.caps.front().rfind("video/x-raw, format=(string)GRAY8, width=(int)64", 0),
                  0u)
            << decoded.caps.front();
        const int64_t index = PatternIndex(format, decoded.data.front(), previous + 1);
        ASSERT_GE(index, 0) << name << " is no frame the camera sent";
        previous = index;
        if (decoded.statistics != nullptr) {
            gst_structure_free(decoded.statistics);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/f005.png"));
}

}  // namespace
