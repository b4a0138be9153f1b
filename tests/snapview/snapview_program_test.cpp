// Snapview end to end: the virtual camera program in one private network namespace, Snapview
// offscreen in the other, joined by veth, with the capture filter installed in a temporary
// network configuration store. Snapview finds the camera through the filter path at start;
// snapview-remote then searches, opens it and reads its registers; --screenshot renders the
// main window, --open the camera window and --config-screenshot its configuration dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

class SnapviewProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Sanitizer builds of the programs: fontconfig's caches are not ours.
        setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link.Camera(),
            std::vector<std::string>{VCAM_PROGRAM, "--interface", m_link.CameraInterface()});
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
        std::string output;
        ASSERT_EQ(InHost({PORTIX_PROGRAM, "setup", "install"}, &output), 0) << output;
    }

    int InHost(const std::vector<std::string>& args, std::string* output) {
        // A program that hangs ends after a minute instead of holding the test.
        std::vector<std::string> argv{"ip", "netns", "exec", m_link.Host().Name(), "timeout", "60"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, output);
    }

    int Remote(const std::vector<std::string>& args, std::string& output) {
        std::vector<std::string> argv{SNAPVIEW_REMOTE_PROGRAM, "--timeout", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, &output, false);
    }

    std::string SocketPath() const { return m_runtime.Path() + "/lumenar/snapview.sock"; }

    CTempRegistry m_registry;
    CTempDir m_runtime;
    CTempDir m_scratch;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

// Colours in a picture, to tell a rendered window from a blank one.
size_t Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

// Where a screenshot shows the virtual camera's Mono8 pattern drawn pixel for pixel: grey
// rising by 1 to the right and by 2 downwards (mod 256). The number of rows that hold a run
// of at least 200 such pixels with the rows below them continuing the pattern.
int PatternRows(const QImage& image) {
    auto grey = [&image](int x, int y) -> int {
        const QRgb pixel = image.pixel(x, y);
        return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) ? qRed(pixel) : -1;
    };
    int rows = 0;
    for (int y = 0; y + 1 < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x + 1 < image.width() && run < 200; ++x) {
            const int here = grey(x, y);
            const bool right = here >= 0 && grey(x + 1, y) == (here + 1) % 256;
            const bool below = here >= 0 && grey(x, y + 1) == (here + 2) % 256;
            run = right && below ? run + 1 : 0;
        }
        rows += run >= 200 ? 1 : 0;
    }
    return rows;
}

TEST_F(SnapviewProgramTest, FindsOpensAndReadsTheCameraThroughRemoteControl) {
    CNamespaceProcess snapview(m_link.Host(), {SNAPVIEW_PROGRAM});
    ASSERT_TRUE(snapview.Started());
    struct stat info {};
    for (int i = 0; i < 200 && stat(SocketPath().c_str(), &info) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stat(SocketPath().c_str(), &info), 0) << snapview.Output();

    std::string output;
    ASSERT_EQ(Remote({"SEARCHDEVICE"}, output), 0) << output << snapview.Output();
    EXPECT_EQ(output, "result 0\n");
    ASSERT_EQ(Remote({"OPENDEVICE"}, output), 0) << output;
    ASSERT_EQ(output.rfind("result ", 0), 0u) << output;
    EXPECT_GT(std::atoi(output.c_str() + 7), 0)
        << "a camera window opened: " << output << snapview.Output();
    ASSERT_EQ(Remote({"--connect", "READ_REGISTER", "0x0A00"}, output), 0) << output;
    EXPECT_NE(output.find("posted WM_MYMSG_GET_RESULT 11 0x"), std::string::npos) << output;
    EXPECT_NE(output.find("status 0 GC_ERR_SUCCESS\nvalue 0x"), std::string::npos) << output;
    // The heartbeat timeout register, written and read back through the camera.
    ASSERT_EQ(Remote({"WRITE_REGISTER", "0x0938", "4321"}, output), 0) << output;
    EXPECT_NE(output.find("status 0 GC_ERR_SUCCESS"), std::string::npos) << output;
    ASSERT_EQ(Remote({"READ_REGISTER", "0x0938"}, output), 0) << output;
    EXPECT_NE(output.find("value 0x000010E1"), std::string::npos) << output;
    // Play, save the live frame as a bitmap, stop.
    ASSERT_EQ(Remote({"VIDEOPLAY"}, output), 0) << output;
    EXPECT_EQ(output, "result 0\n") << snapview.Output();
    const std::string bitmap = m_scratch.Path() + "/remote.bmp";
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Remote({"COPYDATA", bitmap}, output), 0) << output;
        if (output == "result 0\n") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(output, "result 0\n") << "a frame arrived and was saved";
    QImage saved(QString::fromStdString(bitmap));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(640, 480));
    EXPECT_EQ(PatternRows(saved), 479) << "every row of the frame is the camera's pattern";
    ASSERT_EQ(Remote({"VIDEOSTOP"}, output), 0) << output;
    EXPECT_EQ(output, "result 0\n");
    ASSERT_EQ(Remote({"ANCONNECT"}, output), 0) << output;
    EXPECT_EQ(output, "result 0\n");
    EXPECT_EQ(snapview.Stop(), 128 + 15);
}

TEST_F(SnapviewProgramTest, ScreenshotsOfTheMainWindowAndTheCameraWindow) {
    const std::string main = m_scratch.Path() + "/main.png";
    std::string output;
    ASSERT_EQ(InHost({SNAPVIEW_PROGRAM, "--screenshot", main}, &output), 0) << output;
    QImage picture(QString::fromStdString(main));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(Colours(picture), 20u);

    // The same under a real X server, as the pictures in docs/ are made.
    if (RunCommand({"sh", "-c", "command -v xvfb-run"}) == 0) {
        const std::string onX = m_scratch.Path() + "/main-x.png";
        ASSERT_EQ(InHost({"env", "-u", "QT_QPA_PLATFORM", "xvfb-run", "-a", "-s",
                          "-screen 0 1024x768x24", SNAPVIEW_PROGRAM, "--screenshot", onX},
                         &output),
                  0)
            << output;
        QImage rendered(QString::fromStdString(onX));
        ASSERT_FALSE(rendered.isNull());
        EXPECT_EQ(rendered.size(), picture.size());
        EXPECT_GT(Colours(rendered), 20u);
    }

    const std::string camera = m_scratch.Path() + "/camera.png";
    ASSERT_EQ(InHost({SNAPVIEW_PROGRAM, "--open", "0", "--bus", "Filter\\" + m_link.HostInterface(),
                      "--screenshot", camera},
                     &output),
              0)
        << output;
    QImage window(QString::fromStdString(camera));
    ASSERT_FALSE(window.isNull());
    EXPECT_GT(window.width(), 500);
    EXPECT_GT(Colours(window), 10u);

    EXPECT_EQ(PatternRows(window), 0) << "a stopped window shows no picture";

    EXPECT_EQ(
        InHost({SNAPVIEW_PROGRAM, "--open", "nothing-like-it", "--screenshot", camera}, &output),
        1);
    EXPECT_NE(output.find("no device 'nothing-like-it'"), std::string::npos) << output;
}

TEST_F(SnapviewProgramTest, ScreenshotOfAPlayingCameraWindowShowsTheCameraPattern) {
    const std::string bus = "Filter\\" + m_link.HostInterface();
    const std::string live = m_scratch.Path() + "/live.png";
    std::string output;
    ASSERT_EQ(InHost({SNAPVIEW_PROGRAM, "--open", "0", "--bus", bus, "--play", "--screenshot", live,
                      "--after", "1.5"},
                     &output),
              0)
        << output;
    QImage picture(QString::fromStdString(live));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(PatternRows(picture), 300) << "the picture fills most of the window's height";

    if (RunCommand({"sh", "-c", "command -v xvfb-run"}) != 0) {
        GTEST_SKIP() << "xvfb-run is missing";
    }
    const std::string onX = m_scratch.Path() + "/live-x.png";
    ASSERT_EQ(InHost({"env", "-u", "QT_QPA_PLATFORM", "xvfb-run", "-a", "-s",
                      "-screen 0 1024x768x24", SNAPVIEW_PROGRAM, "--open", "0", "--bus", bus,
                      "--play", "--screenshot", onX, "--after", "1.5"},
                     &output),
              0)
        << output;
    QImage rendered(QString::fromStdString(onX));
    ASSERT_FALSE(rendered.isNull());
    EXPECT_GT(PatternRows(rendered), 300);
    if (const char* docs = std::getenv("SNAPVIEW_DOCS_PICTURE")) {
        rendered.save(docs);
    }
}

// Scan lines of the picture's middle that carry text (dark pixels), counted as runs: one per
// row of a tree or list, none for an empty frame.
int TextRows(const QImage& image) {
    int rows = 0;
    bool inText = false;
    for (int y = 0; y < image.height(); ++y) {
        bool dark = false;
        for (int x = image.width() / 20; x < image.width() * 19 / 20 && !dark; ++x) {
            dark = qGray(image.pixel(x, y)) < 96;
        }
        rows += dark && !inText ? 1 : 0;
        inText = dark;
    }
    return rows;
}

TEST_F(SnapviewProgramTest, ScreenshotOfTheConfigurationDialogShowsTheCamerasFeatures) {
    std::string output;
    // The feature explorer control, registered as an installer does, into this test's registry.
    ASSERT_EQ(RunCommand({REGCOMPONENT_PROGRAM, NODESCOPE_LIBRARY}, &output), 0) << output;
    const std::string file = m_scratch.Path() + "/configuration.png";
    ASSERT_EQ(InHost({SNAPVIEW_PROGRAM, "--open", "0", "--bus", "Filter\\" + m_link.HostInterface(),
                      "--config-screenshot", file},
                     &output),
              0)
        << output;
    QImage dialog(QString::fromStdString(file));
    ASSERT_FALSE(dialog.isNull()) << output;
    // The dialog's own size, not the camera window's.
    EXPECT_EQ(dialog.size(), QSize(540, 478));
    // A tree of the camera's categories and features: many rows of text, not an empty frame
    // or a one-line error.
    EXPECT_GT(TextRows(dialog), 8) << output;
    EXPECT_GT(Colours(dialog), 10u);

    EXPECT_EQ(InHost({SNAPVIEW_PROGRAM, "--config-screenshot", file}, &output), 2);
    EXPECT_NE(output.find("--config-screenshot needs --open DEVICE"), std::string::npos) << output;
}

}  // namespace
