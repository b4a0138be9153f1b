// The camera window plays against the fake flat interface: Play and Stop with their status
// texts, frames reaching the picture and the saves, a missing stream, the feature-change
// question, the statistics window fed by copies, the multi-snapshot dialog, the option
// dialogs and a window closed while it plays.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <filesystem>

#include "snapview/acquisition/AcquisitionDialogs.h"
#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/camwnd/Commands.h"
#include "snapview/display/VideoView.h"
#include "tests/snapview/SnapviewHarness.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;
using snapviewtest::WaitUntil;

// With one byte per pixel a frame takes 640 * 480 = 307200 bytes. The buffer pool test divides by
// the same product, so changing the size here changes the number of buffers it expects.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kMono8 = 0x01080001;

// Each test gets its own harness and its own temporary directory. The tests queue answers and file
// names in the harness prompts before the step that asks for them, and read message boxes back
// from the same object; the box list is not cleared within a test, so its size counts from the
// start of that test.
class CameraWindowPlayTest : public ::testing::Test {
protected:
    // The order matters: the camera must exist before the search can find it, and the control
    // register must be set before Open. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value, so callers have to test the pointer themselves. Anything a
    // test injects into the opening has to be set up before this call.
    CVideoWindow* OpenCamera() {
        AddCamera(m_harness.Fake(), "Filter\\eth1", "CAM");
        m_harness.Start();
        EXPECT_TRUE(m_harness.Search());
        // Opened, the camera grants this program control: the window drives acquisition.
        m_harness.Fake().SetRegister("CAM", 0x0A00, 2);
        EXPECT_GT(m_harness.Open("CAM"), 0);
        return m_harness.Window().CurrentCameraWindow();
    }

    // A frame of the given grey once a buffer is queued.
    bool Deliver(uint8_t grey, uint32_t width = kWidth, uint32_t height = kHeight) {
        // Widening to size_t first keeps the multiplication out of 32 bits, where large sizes
        // would wrap.
        const std::vector<uint8_t> bytes(size_t{width} * height, grey);
        // Delivery is tried again until the fake accepts the frame, because a buffer may not be
        // queued yet. True means only that the frame was accepted; the window handles it later, so
        // tests wait on FrameCount or on the view as well.
        return WaitUntil(
            [&] { return m_harness.Fake().DeliverFrame(width, height, kMono8, bytes); }, 5000);
    }

    CHarness m_harness{true};
    testsupport::CTempDir m_dir;
};

TEST_F(CameraWindowPlayTest, PlayShowsFramesSavesThemAndStops) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Acquisition()->HasStream());
    // An empty list here shows that opening the camera raised no message. The same check at the
    // end of the test then covers the whole run.
    EXPECT_TRUE(m_harness.Prompts().boxes.empty());
    EXPECT_FALSE(window->SaveBitmap(m_dir.Path() + "/none.bmp")) << "no frame yet";

    // Going through the menu action also covers its connection to Play. The running state and the
    // status text are read with no wait, so both must be set by the time trigger returns.
    window->Action(ID_VIDEO_PLAY)->trigger();
    ASSERT_TRUE(window->IsRunning());
    EXPECT_EQ(window->StatusText(0), "   PLAYING");
    // An idle pass runs before the command states are read here, and again below before the frame
    // count text is read.
    window->KickIdle();
    EXPECT_FALSE(window->Action(ID_VIDEO_PLAY)->isEnabled());
    EXPECT_TRUE(window->Action(ID_VIDEO_STOP)->isEnabled());
    EXPECT_FALSE(window->Action(ID_BUFFER_SIZE)->isEnabled());
    EXPECT_FALSE(window->Play()) << "a second Play does nothing";

    // Three different greys make it possible to tell that a saved picture came from one of these
    // frames.
    for (uint8_t grey : {10, 20, 30}) {
        ASSERT_TRUE(Deliver(grey));
    }
    // Counting and displaying are waited for separately, since a frame can be counted without
    // being displayed when the display rate is limited.
    ASSERT_TRUE(WaitUntil([&] { return window->FrameCount() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return window->View()->PicturesShown() > 0; }));
    window->KickIdle();
    EXPECT_EQ(window->StatusText(1), " 3 frames");

    // The remote control's save and the menu's save both read the frame shown.
    const std::string bitmap = m_dir.Path() + "/remote.bmp";
    ASSERT_TRUE(window->SaveBitmap(bitmap));
    QImage saved(QString::fromStdString(bitmap));
    ASSERT_EQ(saved.size(), QSize(kWidth, kHeight));
    // Which of the three frames is on screen depends on timing, so any of their greys is accepted;
    // another value would mean the picture was not one of them.
    const int grey = qGray(saved.pixel(5, 5));
    EXPECT_TRUE(grey == 10 || grey == 20 || grey == 30) << grey;
    // The answer for the file name prompt has to be queued before the trigger, because the save
    // runs inside it and the file is expected as soon as it returns.
    m_harness.Prompts().fileNames.push_back(QString::fromStdString(m_dir.Path() + "/shot.tif"));
    window->Action(ID_SAVE_SNAPSHOT)->trigger();
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() + "/shot.tif"));

    window->Action(ID_VIDEO_STOP)->trigger();
    EXPECT_FALSE(window->IsRunning());
    EXPECT_EQ(window->StatusText(0), "   STOPPED");
    EXPECT_FALSE(m_harness.Fake().Acquiring());
    EXPECT_EQ(m_harness.Fake().Register("CAM", 0x00010034), 0u) << "TLParamsLocked back to 0";
    // Settling first means that a message raised late by the stop would still be counted below.
    m_harness.Settle();
    EXPECT_TRUE(m_harness.Prompts().boxes.empty());
}

TEST_F(CameraWindowPlayTest, ATimeoutIsShownOnceAndTheWindowStops) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    // No frame is delivered in this test, so the wait for an image must run out. 500 is also the
    // lowest value the timeout dialog offers.
    window->Acquisition()->SetImageTimeout(500, true);
    ASSERT_TRUE(window->Play());
    ASSERT_TRUE(WaitUntil([&] { return !m_harness.Prompts().boxes.empty(); }, 5000));
    // The number of boxes is checked only after the window has stopped, so a second message raised
    // on the way there would be noticed.
    ASSERT_TRUE(WaitUntil([&] { return window->StatusText(0) == "   STOPPED"; }));
    EXPECT_FALSE(window->IsRunning());
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(m_harness.Prompts().boxes[0].caption, "Error");
    EXPECT_EQ(m_harness.Prompts().boxes[0].text, acquisition_text::kTimeout);
}

TEST_F(CameraWindowPlayTest, WithoutAStreamPlayCannotStart) {
    // The stream is created while the camera opens, so the error must be injected before
    // OpenCamera. The window still opens, with the first message already recorded; the refused
    // Play then adds the second.
    m_harness.Fake().Inject("DevCreateDataStream", GC_ERR_INVALID_PARAMETER);
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(m_harness.Prompts().boxes[0].text, acquisition_text::kPacketTooLarge);
    EXPECT_FALSE(window->Play());
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 2u);
    EXPECT_EQ(m_harness.Prompts().boxes[1].caption, "Can not start playing");
}

TEST_F(CameraWindowPlayTest, ChangingAStreamFeatureWhilePlayingAsksFirst) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Play());
    m_harness.Prompts().answers.push_back(EAnswer::No);
    // A result of 1 vetoes the change and 0 lets it go ahead. Answering No must therefore give 1
    // and leave the window running.
    EXPECT_EQ(window->Acquisition()->FeatureChanged("OffsetX"), 1);
    EXPECT_TRUE(window->IsRunning()) << "No leaves acquisition running";
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(m_harness.Prompts().boxes[0].caption, "Attention");
    EXPECT_EQ(m_harness.Prompts().boxes[0].text, acquisition_text::kAskStopForChange);

    EXPECT_EQ(window->Acquisition()->FeatureChanged("Gain"), 0) << "no question";
    EXPECT_EQ(m_harness.Prompts().boxes.size(), 1u);

    m_harness.Prompts().answers.push_back(EAnswer::Yes);
    // With Yes the stop happens inside the call, so IsRunning is already false when it returns.
    // Replacing the stream comes later and needs the Settle below.
    EXPECT_EQ(window->Acquisition()->FeatureChanged("Width"), 0);
    EXPECT_FALSE(window->IsRunning());
    // The stream is released and set up again afterwards.
    m_harness.Settle();
    // One close together with one open stream shows that the old stream was replaced, not just
    // released.
    EXPECT_TRUE(WaitUntil([&] { return m_harness.Fake().Calls("DSClose") == 1; }));
    EXPECT_EQ(m_harness.Fake().OpenStreams(), 1);
    EXPECT_EQ(window->StatusText(0), "   STOPPED");

    // The camera's own start and stop commands move the window in and out of the running state
    // just as Play and Stop do, and neither is vetoed.
    EXPECT_EQ(window->Acquisition()->FeatureChanged("AcquisitionStart"), 0);
    EXPECT_TRUE(window->IsRunning());
    EXPECT_EQ(window->Acquisition()->FeatureChanged("AcquisitionStop"), 0);
    EXPECT_FALSE(window->IsRunning());
}

TEST_F(CameraWindowPlayTest, StatisticsWindowShowsPostedCopies) {
    m_harness.Fake().SetStreamInfo(STREAM_INFO_NUM_DELIVERED, 42);
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    window->Action(ID_VIEW_STATISTICS)->trigger();
    ASSERT_NE(window->Statistics(), nullptr);
    QTreeWidget* list = window->Statistics()->List();
    ASSERT_EQ(list->columnCount(), 5);
    EXPECT_EQ(list->headerItem()->text(0), "Parameter");
    EXPECT_EQ(list->headerItem()->text(4), "Average");
    const int rows = list->topLevelItemCount();
    ASSERT_GT(rows, 1);
    EXPECT_EQ(list->topLevelItem(rows - 1)->text(0), "LostBuffersQueueFull");
    ASSERT_TRUE(window->Play());
    ASSERT_TRUE(Deliver(1));
    // The value column stays empty until the first copy of the statistics arrives, so text in it
    // is the sign that one was posted.
    ASSERT_TRUE(WaitUntil([&] { return !list->topLevelItem(rows - 1)->text(1).isEmpty(); }));
    EXPECT_EQ(list->topLevelItem(rows - 1)->text(1), "0");
    window->Stop();
    // The command toggles: the second trigger removes the window, so the list pointer must not be
    // used after this line.
    window->Action(ID_VIEW_STATISTICS)->trigger();
    EXPECT_EQ(window->Statistics(), nullptr);
}

TEST_F(CameraWindowPlayTest, MultiSnapshotWritesNumberedFilesAndStops) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    // Every frame is displayed (a series saves displayed frames only).
    ASSERT_TRUE(window->Acquisition()->SetMaxDisplayRate(10000));
    ASSERT_TRUE(window->Play());
    window->Action(ID_SAVE_MULTI_SNAPSHOT)->trigger();
    CMultiSnapDlg* dialog = window->MultiSnapshotDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->Frames()->setText("3");
    dialog->FileName()->setText(QString::fromStdString(m_dir.Path() + "/a.bmp"));
    dialog->Start();
    ASSERT_TRUE(WaitUntil([&] { return window->MultiSnapshotDialog() == nullptr; }))
        << "start closes the dialog; the series runs on";
    // The series is three frames long and the fourth checks that it has ended. Waiting for each
    // frame to be counted before sending the next keeps them in step, so file number i must hold
    // grey i.
    for (uint8_t grey = 1; grey <= 4; ++grey) {
        ASSERT_TRUE(Deliver(grey));
        ASSERT_TRUE(WaitUntil([&] { return window->FrameCount() == grey; }));
    }
    EXPECT_FALSE(window->Acquisition()->MultiSnapshot().active);
    EXPECT_EQ(window->Acquisition()->MultiSnapshot().counter, 3);
    for (int i = 1; i <= 3; ++i) {
        char name[32];
        // The number goes before the extension with five digits, so a.bmp becomes a-00001.bmp for
        // the first frame.
        std::snprintf(name, sizeof(name), "/a-%05d.bmp", i);
        QImage image(QString::fromStdString(m_dir.Path() + name));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(qGray(image.pixel(0, 0)), i) << "frame " << i;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/a-00004.bmp"));
    window->Stop();
}

TEST_F(CameraWindowPlayTest, BufferSizeRebuildsThePoolAndTheRateRefusesZero) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    const size_t before = m_harness.Fake().BufferHistories().size();
    // 50 * 1048576 / 307200 is 170.67, so 170 whole buffers fit in the default pool.
    EXPECT_EQ(before, 50u * 1048576 / (kWidth * kHeight));
    window->Acquisition()->SetPoolMegabytes(10);
    // 10 * 1048576 / 307200 gives 34 buffers. The histories now number 34 and not 170 + 34, so
    // they cover the new pool alone.
    EXPECT_EQ(m_harness.Fake().BufferHistories().size(), 10u * 1048576 / (kWidth * kHeight));
    EXPECT_EQ(m_harness.Fake().BuffersLeftAtClose(), 0);
    // A refused rate returns false and leaves the old value of 30 in force.
    EXPECT_FALSE(window->Acquisition()->SetMaxDisplayRate(0));
    EXPECT_EQ(window->Acquisition()->MaxDisplayRate(), 30u);
    EXPECT_TRUE(window->Acquisition()->SetMaxDisplayRate(100));
    EXPECT_EQ(window->Acquisition()->MaxDisplayRate(), 100u);
}

TEST_F(CameraWindowPlayTest, ClosingAPlayingWindowStopsAndReleasesEverything) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Play());
    ASSERT_TRUE(Deliver(9));
    // From here on only the fake is examined; the window pointer is not used again after close.
    window->close();
    m_harness.Settle();
    ASSERT_TRUE(WaitUntil([&] { return m_harness.Fake().OpenStreams() == 0; }));
    EXPECT_EQ(m_harness.Fake().BuffersLeftAtClose(), 0);
    EXPECT_EQ(m_harness.Fake().RegisteredEvents(), 0);
    EXPECT_FALSE(m_harness.Fake().Acquiring());
    // Exactly one announce and one revoke per buffer rules out both a buffer left behind and one
    // revoked twice.
    for (const auto& [id, history] : m_harness.Fake().BufferHistories()) {
        EXPECT_EQ(history.announced, 1);
        EXPECT_EQ(history.revoked, 1);
    }
}

TEST(AcquisitionDialogs, RangesChecksAndAddresses) {
    // Qt needs an application object before the first widget is built, and this test has no
    // harness to create one.
    snapviewtest::Application();
    CImageTimeoutDlg timeout(5000, false);
    EXPECT_EQ(timeout.Spin()->minimum(), 500);
    EXPECT_EQ(timeout.Spin()->maximum(), 100000);
    EXPECT_FALSE(timeout.Spin()->isEnabled()) << "only while ON is ticked";
    timeout.On()->setChecked(true);
    EXPECT_TRUE(timeout.Spin()->isEnabled());
    timeout.Spin()->setValue(1200);
    EXPECT_EQ(timeout.TimeoutMs(), 1200u);
    EXPECT_TRUE(timeout.Check());

    std::unique_ptr<CNumberDlg> buffer(NewBufferSizeDlg(50, nullptr));
    // A spin box moves a value outside its range to the nearest limit, so 5 becomes 10 here and a
    // rate of 0 becomes 1 below.
    buffer->Spin()->setValue(5);
    EXPECT_EQ(buffer->Value(), 10u) << "below the range is refused";
    std::unique_ptr<CNumberDlg> rate(NewMaxFrameRateDlg(30, nullptr));
    EXPECT_EQ(rate->windowTitle(), "Max. Frame Rate");
    rate->Spin()->setValue(0);
    EXPECT_EQ(rate->Value(), 1u);

    // The highest byte comes first: 0xE0, 0x00, 0x05, 0x07 read as 224, 0, 5, 7. In the parser a
    // part above 255, such as 700, makes the whole result 0.
    EXPECT_EQ(DottedAddress(0xE0000507), "224.0.5.7");
    EXPECT_EQ(ParseDottedAddress("224.0.5.7"), 0xE0000507u);
    EXPECT_EQ(ParseDottedAddress("224.0.5.700"), 0u);
    CMulticastDlg group(0xE0000507);
    EXPECT_TRUE(group.Multicast()->isChecked());
    EXPECT_EQ(group.Groups()->currentText(), "224.0.5.7");
    EXPECT_EQ(group.Address(), 0xE0000507u);
    // The first byte, 0x0A, lies outside the multicast range that starts at 224, so the dialog
    // opens on Unicast. Address then answers 0 and not the value passed in; ticking Multicast
    // makes it return the selected group.
    CMulticastDlg unicast(0x0AD50001);
    EXPECT_TRUE(unicast.Unicast()->isChecked());
    EXPECT_FALSE(unicast.Groups()->isEnabled());
    EXPECT_EQ(unicast.Groups()->count(), 15);
    EXPECT_EQ(unicast.Address(), 0u);
    unicast.Multicast()->setChecked(true);
    EXPECT_TRUE(unicast.Groups()->isEnabled());
    EXPECT_EQ(unicast.Address(), 0xE0000501u);
}

}  // namespace
