// Snapview plays the virtual camera through the filter capture path: the camera in one
// private network namespace, this test's UI thread (and so every thread Portix and the
// camera window start) in the other, the capture filter installed in a temporary network
// configuration store. The window's frame count rises, the pictures are the camera's
// pattern, and a TIFF and a 10-frame bitmap series saved from the live window read back
// with libtiff's tiffinfo and with Qt.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "setup/svpathsetup/SVPATHSetup.h"
#include "snapview/display/VideoView.h"
#include "tests/snapview/SnapviewHarness.h"
#include "tests/support/NetNamespace.h"

namespace {

using namespace testsupport;
using namespace snapview;
using snapviewtest::WaitUntil;

// Mono8 of the virtual camera: (x + 2y + 3n) mod 256 for frame n; any frame will do.
bool IsCameraPattern(const DISPLAY_FRAME& picture, std::string& why) {
    // The size test runs before pixels[0] is read, so an empty picture ends here with a reason in
    // why instead of an access outside its data.
    if (picture.bitCount != 8 || picture.width < 64 || picture.height < 64) {
        why = "not an 8-bit picture of the camera's size";
        return false;
    }
    // The frame number is unknown, but pixel (0, 0) holds 3n mod 256 and so stands in for the
    // whole frame term. With an origin of 250, pixel (5, 7) must be 250 + 5 + 14 = 269, which the
    // cast to eight bits wraps to 13.
    const uint8_t origin = picture.pixels[0];
    // A sparse grid is enough for a regular pattern: 640 by 480 pixels give 69 rows of 128
    // samples.
    for (uint32_t y = 0; y < picture.height; y += 7) {
        for (uint32_t x = 0; x < picture.width; x += 5) {
            const uint8_t expected = static_cast<uint8_t>(origin + x + 2 * y);
            // Rows are taken as packed, width bytes each with no padding. Widening y first keeps
            // the product from being computed in 32 bits.
            const uint8_t got = picture.pixels[size_t{y} * picture.width + x];
            if (got != expected) {
                why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                      std::to_string(got) + ", the pattern has " + std::to_string(expected);
                return false;
            }
        }
    }
    return true;
}

class LiveVcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link.Camera(),
            std::vector<std::string>{vcam, "--interface", m_link.CameraInterface(), "--fps", "60"});
        // The search further down needs a camera that already listens, so the set-up waits for its
        // port and shows the program's output if it never opens.
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
        // A new thread inherits the network namespace of the thread that creates it, so this must
        // come before the app exists and starts threads of its own.
        m_scope = std::make_unique<CNamespaceScope>(m_link.Host());
        ASSERT_TRUE(m_scope->Entered());
        const std::string inf = m_dir.Path() + "/svpathd.inf";
        std::ofstream(inf) << "[Version]\n";
        // Each byte becomes one UTF-16 unit, which is right only as long as the temporary path is
        // plain ASCII.
        const std::u16string path(inf.begin(), inf.end());
        ASSERT_EQ(SVPATHSetupInstall(path.c_str(), path.c_str()), SVPATHSETUP_SUCCESS);

        snapviewtest::Application();
        m_app = std::make_unique<CSnapviewApp>(nullptr, std::make_unique<CRecordedPrompts>());
        // Set before any camera window is opened, because the loader turns to this folder for
        // installed descriptions when GENICAM_ROOT is not set.
        m_app->Context().xml.fallbackRoot = SNAPVIEW_GENICAM_ROOT;
        COMMAND_LINE line;
        // Embedding keeps the app from searching by itself at start-up. Otherwise the search asked
        // for below could find one already running, and its callback would come at once, before
        // the tree is filled.
        line.embedding = true;
        m_app->Start(line, m_dir.Path() + "/snapview.sock");
        bool searched = false;
        m_app->MainWindow().SearchDevices(false, [&searched] { searched = true; });
        ASSERT_TRUE(WaitUntil([&searched] { return searched; }, 20000));
        ASSERT_TRUE(m_app->MainWindow().SelectDeviceBy("0", "Filter\\" + m_link.HostInterface()));
        bool opened = false;
        // The callback drops its argument, so the flag says only that opening has ended. The
        // window pointer and HasStream below tell whether it worked.
        m_app->MainWindow().OpenSelectedDevice([&opened](int64_t) { opened = true; });
        ASSERT_TRUE(WaitUntil([&opened] { return opened; }, 20000));
        m_window = m_app->MainWindow().CurrentCameraWindow();
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(m_window->Acquisition()->HasStream()) << Boxes();
    }

    void TearDown() override {
        // The app is destroyed while this thread is still in the host namespace. The camera
        // process and the link are members, so they last until the fixture itself is destroyed,
        // after both resets.
        m_app.reset();
        m_scope.reset();
    }

    std::string Boxes() {
        std::string text;
        // SetUp installed CRecordedPrompts, so the reference cast holds. Messages are recorded
        // instead of shown, and this text puts them into the failure output.
        for (const auto& box : dynamic_cast<CRecordedPrompts&>(m_app->Prompts()).boxes) {
            text += box.caption.toStdString() + ": " + box.text.toStdString() + "\n";
        }
        return text;
    }

    CTempRegistry m_registry;
    CTempDir m_dir;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::unique_ptr<CNamespaceScope> m_scope;
    std::unique_ptr<CSnapviewApp> m_app;
    // Borrowed from the main window and not to be used once m_app is reset.
    CVideoWindow* m_window = nullptr;
};

TEST_F(LiveVcamTest, PlaysSavesATiffAndABitmapSeries) {
    ASSERT_TRUE(m_window->Play()) << Boxes();
    ASSERT_TRUE(WaitUntil([this] { return m_window->FrameCount() >= 10; }, 10000)) << Boxes();
    const uint32_t early = m_window->FrameCount();
    // With early at 12 the count must reach 42, so a stream that stalls after its first pictures
    // fails here.
    ASSERT_TRUE(WaitUntil([&] { return m_window->FrameCount() >= early + 30; }, 10000));
    m_window->KickIdle();
    EXPECT_EQ(m_window->StatusText(0), "   PLAYING");
    EXPECT_NE(m_window->StatusText(1), "");
    EXPECT_GT(m_window->View()->PicturesShown(), 0u);

    SAVE_FRAME frame;
    ASSERT_TRUE(m_window->Acquisition()->CopyCurrentFrame(frame));
    std::string why;
    EXPECT_TRUE(IsCameraPattern(frame.picture, why)) << why;

    const std::string tiff = m_dir.Path() + "/live.tif";
    std::string error;
    ASSERT_TRUE(m_window->Acquisition()->SaveSnapshot(tiff, error)) << error;
    std::string info;
    ASSERT_EQ(RunCommand({"tiffinfo", tiff}, &info), 0) << info;
    EXPECT_NE(info.find("Image Width: 640 Image Length: 480"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;

    const std::string series = m_dir.Path() + "/series/shot.bmp";
    std::filesystem::create_directories(m_dir.Path() + "/series");
    MULTI_SNAPSHOT_STATE state;
    state.active = true;
    // The name serves as a pattern: a five-digit number goes in before the extension, so shot.bmp
    // becomes shot-00001.bmp up to shot-00010.bmp.
    state.fileName = series;
    state.frames = 10;
    m_window->Acquisition()->SetMultiSnapshot(state);
    // The series runs on while the window plays, and active going back to false is the sign that
    // it is complete.
    ASSERT_TRUE(
        WaitUntil([this] { return !m_window->Acquisition()->MultiSnapshot().active; }, 15000));
    EXPECT_EQ(m_window->Acquisition()->MultiSnapshot().counter, 10);
    // Numbering starts at 1, and the loop goes one past the end to look for a file that must not
    // exist.
    for (int i = 1; i <= 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "/series/shot-%05d.bmp", i);
        QImage image(QString::fromStdString(m_dir.Path() + name));
        if (i == 11) {
            EXPECT_TRUE(image.isNull()) << "the series stops after 10 files";
            continue;
        }
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(640, 480));
        // The file's rows are the camera's pattern too.
        const int origin = qGray(image.pixel(0, 0));
        // An origin of 200 gives (200 + 100 + 2 * 50) mod 256 = 144. In an upside-down picture y
        // would count backwards and the pixel would equal the origin, so this also proves the row
        // order.
        EXPECT_EQ(qGray(image.pixel(100, 50)), (origin + 100 + 100) % 256) << name;
    }

    m_window->Stop();
    EXPECT_FALSE(m_window->IsRunning());
    EXPECT_EQ(m_window->StatusText(0), "   STOPPED");
    // Playing again queues the same pool again.
    const uint32_t before = m_window->FrameCount();
    ASSERT_TRUE(m_window->Play());
    // The Stop the first run posted when it ended must not stop this one.
    EXPECT_TRUE(WaitUntil([&] { return m_window->FrameCount() >= 5; }, 10000)) << before << Boxes();
    EXPECT_TRUE(m_window->IsRunning());
    m_window->Stop();
}

}  // namespace
