// The camera window's white-balance mode offscreen against the fake flat interface: the gain
// registers written on entering, uploading and leaving, the rubber band drawn and measured on
// the picture as shown, the question, and drawing paused while a rectangle is dragged (with
// the acquisition thread playing).
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "snapview/camwnd/Commands.h"
#include "snapview/display/VideoView.h"
#include "tests/snapview/SnapviewHarness.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;
using snapviewtest::WaitUntil;
using WRITE = CFakePortix::WRITE_RECORD;

// Four 32-bit registers in a row, four bytes apart.
constexpr uint64_t kGainR = 0x00010050;
constexpr uint64_t kGainG1 = 0x00010054;
constexpr uint64_t kGainG2 = 0x00010058;
constexpr uint64_t kGainB = 0x0001005C;

// The four gain writes R, G1, G2, B of the camera "CAM", big-endian as the camera holds them.
std::vector<WRITE> GainWrites(uint32_t r, uint32_t g1, uint32_t g2, uint32_t b) {
    std::vector<WRITE> writes;
    // The order matters: tests compare whole write lists, so the same four values written in
    // another order would fail.
    const std::pair<uint64_t, uint32_t> gains[] = {
        {kGainR, r}, {kGainG1, g1}, {kGainG2, g2}, {kGainB, b}};
    for (const auto& [address, value] : gains) {
        // The highest byte goes first: 0x4800 becomes 00 00 48 00.
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        // The length is given because the bytes contain zeros; without it the string would end at
        // the first one and 0x4800 would become an empty string.
        writes.push_back({"CAM", address, std::string(bytes, 4)});
    }
    return writes;
}

// A picture of one colour, 24 bits (blue, green, red in each pixel).
std::shared_ptr<const DISPLAY_FRAME> Uniform(uint8_t red, uint8_t green, uint8_t blue,
                                             uint32_t width = 64, uint32_t height = 48) {
    auto picture = std::make_shared<DISPLAY_FRAME>(DISPLAY_FRAME{width, height, 24, {}});
    // The rows follow one another without padding, three bytes to a pixel.
    for (uint32_t i = 0; i < width * height; ++i) {
        picture->pixels.insert(picture->pixels.end(), {blue, green, red});
    }
    return picture;
}

// sendEvent calls the handlers before it returns, so a test can look at the result on the next
// line. That also means a question raised by a release is asked inside this call.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const QPointF point(at);
    // Qt reports no button of its own for a move, only the ones held. For a release, the held
    // buttons are those still down afterwards, hence none.
    QMouseEvent event(type, point, target->mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

class WhiteBalanceModeTest : public ::testing::Test {
protected:
    // The camera's gains before the window opens, R, G1, G2, B.
    CVideoWindow* OpenCamera(uint32_t r = 0x3000, uint32_t g1 = 0x4800, uint32_t g2 = 0x4400,
                             uint32_t b = 0x5000) {
        AddCamera(m_harness.Fake(), "Filter\\eth1", "CAM");
        m_harness.Fake().SetRegister("CAM", kGainR, r);
        m_harness.Fake().SetRegister("CAM", kGainG1, g1);
        m_harness.Fake().SetRegister("CAM", kGainG2, g2);
        m_harness.Fake().SetRegister("CAM", kGainB, b);
        m_harness.Start();
        EXPECT_TRUE(m_harness.Search());
        m_harness.Fake().SetRegister("CAM", 0x0A00, 2);
        EXPECT_GT(m_harness.Open("CAM"), 0);
        CVideoWindow* window = m_harness.Window().CurrentCameraWindow();
        // A failed opening leaves the canvas null; the tests assert on the window before they send
        // any mouse event.
        if (window != nullptr) {
            m_canvas = window->View()->widget();
        }
        // Drops whatever was written while opening, so the tests can compare the complete list of
        // writes that follow.
        m_harness.Fake().ClearWrites();
        return window;
    }

    void Press(QPoint at) { SendMouse(m_canvas, QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void Move(QPoint at) { SendMouse(m_canvas, QEvent::MouseMove, at, Qt::LeftButton); }
    void Release(QPoint at) { SendMouse(m_canvas, QEvent::MouseButtonRelease, at, Qt::NoButton); }
    // Passes through the middle point, so the view sees more than one move before the release, as
    // with a real pointer.
    void Drag(QPoint from, QPoint to) {
        Press(from);
        Move((from + to) / 2);
        Move(to);
        Release(to);
    }

    std::vector<WRITE> Writes() { return m_harness.Fake().Writes(); }

    CHarness m_harness{true};
    // Set by OpenCamera; the mouse helpers dereference it and must not be called earlier.
    QWidget* m_canvas = nullptr;
};

// The texts follow from the default gains of OpenCamera and a picture of colour 200, 160, 100. A
// register holds the gain times 16384: 0x3000 is 12288, so 0.75, and 0x4800 is 18432, so 1.125.
// Each calculated gain is the largest average divided by the channel's own: 200/200 = 1, 200/160 =
// 1.25, 200/100 = 2. Both greens share one average and so get the same gain.
const char* const kUploadQuestion =
    "White balance calculation:\n\n"
    "Previous values: R=0.750000,G1=1.125000,G2=1.062500,B=1.250000\n"
    "Averages: R=200.000000,G=160.000000,B=100.000000\n"
    "Calculated values: R=1.000000,G1=1.250000,G2=1.250000,B=2.000000\n\n"
    "Do you want to upload the new values to the device?";

TEST_F(WhiteBalanceModeTest, EnterMeasureUploadAndLeave) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    QAction* item = window->Action(ID_WHITE_BALANCE);
    ASSERT_TRUE(item->isVisible());
    ASSERT_TRUE(item->isEnabled());
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    CVideoView* view = window->View();
    view->ShowPicture(Uniform(200, 160, 100));
    // Shown at its own size, so the mouse points below are picture pixels as well.
    ASSERT_EQ(view->DisplaySize(), (VIEW_SIZE{64, 48}));

    // Entering writes 0x4000, which is gain 1.0, to all four registers, after the present gains
    // have been saved.
    item->trigger();
    EXPECT_EQ(Writes(), GainWrites(0x4000, 0x4000, 0x4000, 0x4000));
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(view->WhiteBalanceMode());
    EXPECT_EQ(m_canvas->cursor().shape(), Qt::CrossCursor);
    const int64_t saved[4] = {0x3000, 0x4800, 0x4400, 0x5000};
    EXPECT_TRUE(std::equal(saved, saved + 4, window->WhiteBalance()->Saved()));

    // While dragging, the outline of the rectangle's pixels is drawn inverted.
    Press({10, 5});
    Move({20, 20});
    Move({30, 25});
    EXPECT_TRUE(view->Dragging());
    const QImage band = view->Rendered();
    // Each channel is 255 minus its value: 200 gives 55, 160 gives 95, 100 gives 155.
    const QRgb inverted = qRgb(55, 95, 155);
    const QRgb picture = qRgb(200, 160, 100);
    // The end point is exclusive: from (10, 5) to (30, 25) the rectangle covers columns 10 to 29
    // and rows 5 to 24, so its corners are the four pixels checked here.
    EXPECT_EQ(band.pixel(10, 5), inverted);
    EXPECT_EQ(band.pixel(29, 5), inverted);
    EXPECT_EQ(band.pixel(10, 24), inverted);
    EXPECT_EQ(band.pixel(29, 24), inverted);
    EXPECT_EQ(band.pixel(20, 15), picture) << "inside";
    EXPECT_EQ(band.pixel(30, 25), picture) << "the pointer's pixel is outside";
    EXPECT_EQ(band.pixel(9, 5), picture);

    m_harness.Fake().ClearWrites();
    // Queued before the release, because the question is asked and answered within it.
    m_harness.Prompts().answers.push_back(EAnswer::Yes);
    Release({30, 25});
    EXPECT_FALSE(view->Dragging());
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    const auto& box = m_harness.Prompts().boxes[0];
    EXPECT_EQ(box.caption, "Snapview");
    EXPECT_EQ(box.text, kUploadQuestion);
    EXPECT_EQ(box.icon, EIcon::Question);
    EXPECT_EQ(box.buttons, EButtons::YesNo);
    // Uploaded truncate(gain x 16384); leaving then restores nothing.
    EXPECT_EQ(Writes(), GainWrites(0x4000, 0x5000, 0x5000, 0x8000));
    // Answering Yes also leaves the mode, without a further click on the item.
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(view->WhiteBalanceMode());
    // The cursor is unset, not replaced by an arrow, so the canvas takes its parent's cursor
    // again.
    EXPECT_FALSE(m_canvas->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(m_canvas->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view->Rendered().pixel(10, 5), picture) << "the outline is erased";

    // Entering again saves what was uploaded.
    m_harness.Fake().ClearWrites();
    item->trigger();
    const int64_t uploaded[4] = {0x4000, 0x5000, 0x5000, 0x8000};
    EXPECT_TRUE(std::equal(uploaded, uploaded + 4, window->WhiteBalance()->Saved()));
    item->trigger();
    // One round without an upload gives eight writes: the neutral gains on entering, then the
    // saved ones on leaving.
    auto expected = GainWrites(0x4000, 0x4000, 0x4000, 0x4000);
    const auto restored = GainWrites(0x4000, 0x5000, 0x5000, 0x8000);
    expected.insert(expected.end(), restored.begin(), restored.end());
    EXPECT_EQ(Writes(), expected);
    // Still the one question from before: entering and leaving without a drag asks nothing.
    EXPECT_EQ(m_harness.Prompts().boxes.size(), 1u);
}

TEST_F(WhiteBalanceModeTest, MeasuresOnlyThePixelsOfTheRectangleAsShown) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    // Left half red, right half blue, stretched to twice the size.
    auto picture = std::make_shared<DISPLAY_FRAME>(DISPLAY_FRAME{20, 10, 24, {}});
    // The column is i % 20, so the first ten pixels of every row are red 120 and the other ten
    // blue 240. The bytes go in as blue, green, red.
    for (int i = 0; i < 200; ++i) {
        const bool left = i % 20 < 10;
        picture->pixels.insert(picture->pixels.end(),
                               {uint8_t(left ? 0 : 240), 0, uint8_t(left ? 120 : 0)});
    }
    CVideoView* view = window->View();
    view->ShowPicture(picture);
    view->ZoomIn();
    // The size of a zoom step is not assumed here: it zooms until the picture is at least twice as
    // wide, and the points below are computed from the width reached.
    while (view->DisplaySize().width < 40) {
        view->ZoomIn();
    }
    const VIEW_SIZE shown = view->DisplaySize();
    // Straddling the seam at half the shown width: equal columns of red and blue.
    const int seam = shown.width / 2;
    const WHITE_BALANCE_RESULT both = view->MeasureShown(seam - 3, 2, seam + 3, 6);
    // Six columns by four rows, since the right and bottom bounds are exclusive. At a shown width
    // of 40 the seam is 20: columns 17 to 19 are red and 20 to 22 blue, twelve pixels each.
    EXPECT_EQ(both.pixels, 24u);
    EXPECT_EQ(both.sumRed, 12u * 120u);
    EXPECT_EQ(both.sumBlue, 12u * 240u);
    EXPECT_EQ(both.sumGreen, 0u);
    // Beyond the picture's edges only its own pixels count.
    const WHITE_BALANCE_RESULT corner = view->MeasureShown(-5, -5, 2, 3);
    // Clipped at the picture's origin, columns 0 and 1 and rows 0 to 2 remain: 2 x 3 = 6.
    EXPECT_EQ(corner.pixels, 6u);
    EXPECT_EQ(corner.sumRed, 6u * 120u);
    // Starts at the first column past the right edge, so nothing is left after clipping.
    const WHITE_BALANCE_RESULT outside =
        view->MeasureShown(shown.width, 0, shown.width + 10, shown.height);
    EXPECT_EQ(outside.pixels, 0u);
}

TEST_F(WhiteBalanceModeTest, ARectangleDraggedLeftwardsOrUpwardsGivesZeroGains) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    window->View()->ShowPicture(Uniform(200, 160, 100));
    window->Action(ID_WHITE_BALANCE)->trigger();
    m_harness.Fake().ClearWrites();
    // With no pixel measured the averages are zero, and the gains come out as zero instead of the
    // result of a division by zero. The previous values are the saved gains, not the neutral ones
    // the registers hold at this moment.
    const char* const zero =
        "White balance calculation:\n\n"
        "Previous values: R=0.750000,G1=1.125000,G2=1.062500,B=1.250000\n"
        "Averages: R=0.000000,G=0.000000,B=0.000000\n"
        "Calculated values: R=0.000000,G1=0.000000,G2=0.000000,B=0.000000\n\n"
        "Do you want to upload the new values to the device?";
    // Up and left, down and left, up and right, and a click without movement. Only a drag towards
    // the lower right spans any pixels; the corners are not swapped.
    const struct {
        QPoint from, to;
    } drags[] = {
        {{30, 25}, {10, 5}}, {{30, 5}, {10, 25}}, {{10, 25}, {30, 5}}, {{12, 12}, {12, 12}}};
    size_t asked = 0;
    for (const auto& drag : drags) {
        m_harness.Prompts().answers.push_back(EAnswer::No);
        Drag(drag.from, drag.to);
        // Every drag asks exactly once, even when its rectangle is empty.
        ASSERT_EQ(m_harness.Prompts().boxes.size(), ++asked);
        EXPECT_EQ(m_harness.Prompts().boxes.back().text, zero)
            << drag.from.x() << "," << drag.from.y() << " to " << drag.to.x() << "," << drag.to.y();
    }
    // No keeps the mode and writes nothing.
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(window->Action(ID_WHITE_BALANCE)->isChecked());
    EXPECT_TRUE(window->View()->WhiteBalanceMode());
    // Yes uploads the zero gains as calculated.
    m_harness.Prompts().answers.push_back(EAnswer::Yes);
    Drag({30, 25}, {10, 5});
    EXPECT_EQ(Writes(), GainWrites(0, 0, 0, 0));
    EXPECT_FALSE(window->Action(ID_WHITE_BALANCE)->isChecked());
}

TEST_F(WhiteBalanceModeTest, NoStaysInTheModeAndLeavingRestoresTheSavedGains) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    window->View()->ShowPicture(Uniform(200, 160, 100));
    QAction* item = window->Action(ID_WHITE_BALANCE);
    item->trigger();
    // Forgets the neutral gains written on entering, so the empty list below speaks for the drag
    // alone.
    m_harness.Fake().ClearWrites();
    m_harness.Prompts().answers.push_back(EAnswer::No);
    Drag({10, 5}, {30, 25});
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(m_harness.Prompts().boxes[0].text, kUploadQuestion);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(m_canvas->cursor().shape(), Qt::CrossCursor);

    // Leaving by the menu item after a No writes back the gains saved on entering.
    item->trigger();
    EXPECT_EQ(Writes(), GainWrites(0x3000, 0x4800, 0x4400, 0x5000));
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(window->View()->WhiteBalanceMode());
    EXPECT_EQ(m_canvas->cursor().shape(), Qt::ArrowCursor);
    // Out of the mode a drag draws and asks nothing.
    Drag({10, 5}, {30, 25});
    EXPECT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_FALSE(window->View()->Dragging());
}

TEST_F(WhiteBalanceModeTest, GainsThatWereAllZeroAreRestoredToo) {
    CVideoWindow* window = OpenCamera(0, 0, 0, 0);
    ASSERT_NE(window, nullptr);
    QAction* item = window->Action(ID_WHITE_BALANCE);
    // Enters and leaves at once. Four saved zeros are proper values and must not be taken for
    // nothing saved, or the camera would be left at the neutral gains.
    item->trigger();
    item->trigger();
    auto expected = GainWrites(0x4000, 0x4000, 0x4000, 0x4000);
    const auto restored = GainWrites(0, 0, 0, 0);
    expected.insert(expected.end(), restored.begin(), restored.end());
    EXPECT_EQ(Writes(), expected);
    EXPECT_EQ(m_harness.Fake().Register("CAM", kGainB), 0u);
}

TEST_F(WhiteBalanceModeTest, ARefusedWriteIsShownAndLosesNoGains) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    QAction* item = window->Action(ID_WHITE_BALANCE);
    auto& fake = m_harness.Fake();

    // The third write on entering fails: the two gains already set get their values back.
    fake.Inject("GCWriteData", GC_ERR_TIMEOUT, "CAM", 2, 1);
    // The failure is injected for a single write, so the writes that put the first two gains back
    // go through. Blue was not reached and keeps its value.
    item->trigger();
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 1u);
    EXPECT_EQ(m_harness.Prompts().boxes[0].caption, "Error");
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(window->View()->WhiteBalanceMode());
    EXPECT_EQ(fake.Register("CAM", kGainR), 0x3000u);
    EXPECT_EQ(fake.Register("CAM", kGainG1), 0x4800u);
    EXPECT_EQ(fake.Register("CAM", kGainG2), 0x4400u);
    EXPECT_EQ(fake.Register("CAM", kGainB), 0x5000u);

    // A gain beyond the feature's maximum (blue 5.0 = 81920) fails verification: the mode
    // stays with the saved gains, which leaving writes back.
    window->View()->ShowPicture(Uniform(200, 200, 40));
    // The injected failure is used up, so entering succeeds this time.
    item->trigger();
    ASSERT_TRUE(item->isChecked());
    fake.ClearWrites();
    m_harness.Prompts().answers.push_back(EAnswer::Yes);
    Drag({0, 0}, {8, 8});
    // The error from the failed entry, the question, and the error from the refused upload. The
    // blue gain is 200/40 = 5.0, and 5 x 16384 = 81920.
    ASSERT_EQ(m_harness.Prompts().boxes.size(), 3u);
    EXPECT_EQ(m_harness.Prompts().boxes[2].caption, "Error");
    EXPECT_TRUE(item->isChecked());
    // Only blue is checked: the other gains may or may not have been written before the refusal.
    for (const WRITE& write : Writes()) {
        EXPECT_NE(write.address, kGainB) << "the refused value never reaches the camera";
    }
    fake.ClearWrites();
    item->trigger();
    // All four saved gains are written, whichever of them the failed upload had changed.
    EXPECT_EQ(Writes(), GainWrites(0x3000, 0x4800, 0x4400, 0x5000));
    EXPECT_FALSE(item->isChecked());
}

TEST_F(WhiteBalanceModeTest, ClosingTheWindowInTheModeRestoresTheGains) {
    CVideoWindow* window = OpenCamera();
    ASSERT_NE(window, nullptr);
    window->Action(ID_WHITE_BALANCE)->trigger();
    // Makes sure the mode was really entered; otherwise the gains found after closing would prove
    // nothing.
    ASSERT_EQ(m_harness.Fake().Register("CAM", kGainR), 0x4000u);
    window->close();
    // From here on the test asks the main window and the fake camera, and no longer touches the
    // closed window.
    ASSERT_TRUE(WaitUntil([&] { return m_harness.Window().CameraWindowCount() == 0; }));
    m_harness.Settle();
    EXPECT_EQ(m_harness.Fake().Register("CAM", kGainR), 0x3000u);
    EXPECT_EQ(m_harness.Fake().Register("CAM", kGainB), 0x5000u);
}

// Playing: no picture is drawn from press to release, and drawing resumes however the drag
// ends.
class WhiteBalanceDragWhilePlaying : public WhiteBalanceModeTest {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs, which is why
    // it checks the window for null.
    void SetUp() override {
        m_window = OpenCamera();
        ASSERT_NE(m_window, nullptr);
        // Set so high that the display limit does not hold frames back; otherwise a picture left
        // out could be the limiter's doing and not the drag's.
        m_window->Acquisition()->SetMaxDisplayRate(10000);
        ASSERT_TRUE(m_window->Play());
        m_window->Action(ID_WHITE_BALANCE)->trigger();
        ASSERT_TRUE(m_window->View()->WhiteBalanceMode());
        // Every test starts with grey 40 on the screen, the value ExpectNothingDrawnDuring
        // compares with.
        ASSERT_TRUE(ShowsGrey(40));
    }
    void TearDown() override {
        if (m_window != nullptr) {
            m_window->Stop();
        }
    }

    // Offers the frame again until the fake accepts it, for up to 5000. The picture takes one byte
    // per pixel.
    bool Deliver(uint8_t grey) {
        const std::vector<uint8_t> bytes(640 * 480, grey);
        return WaitUntil([&] { return m_harness.Fake().DeliverFrame(640, 480, 0x01080001, bytes); },
                         5000);
    }
    // The outline of the drags below never runs through (200, 200), so this pixel is not inverted
    // while dragging. With equal red, green and blue, qGray returns that same value.
    int ShownGrey() { return qGray(m_window->View()->Rendered().pixel(200, 200)); }
    // Frames of that grey until one is drawn.
    bool ShowsGrey(uint8_t grey) {
        // Each attempt delivers one more frame, since drawing runs behind the acquisition thread
        // and may not yet show the frame just sent.
        return WaitUntil([&] { return Deliver(grey) && ShownGrey() == grey; });
    }
    // Frames of another grey arrive and are counted, but none is drawn.
    void ExpectNothingDrawnDuring(const char* what) {
        const uint64_t shown = m_window->View()->PicturesShown();
        const uint32_t frames = m_window->FrameCount();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(Deliver(99));
        }
        // Waits until the frames are counted, which proves they arrived. Without this the
        // unchanged picture could simply mean that the frames were still on their way.
        ASSERT_TRUE(WaitUntil([&] { return m_window->FrameCount() >= frames + 5; }));
        // Lets a drawing request that is already queued be carried out, so that it would show up
        // in the checks below.
        m_harness.Settle();
        EXPECT_EQ(m_window->View()->PicturesShown(), shown) << what;
        EXPECT_EQ(ShownGrey(), 40) << what;
        // The thread converted none of them either: the frame kept for saving is the last drawn.
        SAVE_FRAME current;
        ASSERT_TRUE(m_window->Acquisition()->CopyCurrentFrame(current));
        ASSERT_FALSE(current.picture.pixels.empty());
        EXPECT_EQ(current.picture.pixels[0], 40) << what;
    }

    // Null until SetUp has opened the camera.
    CVideoWindow* m_window = nullptr;
};

TEST_F(WhiteBalanceDragWhilePlaying, ReleasedInsideOrOutsideTheView) {
    // The pointer's last place: inside the picture, and far beyond the window.
    const QPoint ends[] = {{150, 150}, {5000, 5000}};
    size_t asked = 0;
    for (const QPoint& end : ends) {
        SCOPED_TRACE(end.x());
        // No keeps the mode on, so the second round can drag again without entering it.
        m_harness.Prompts().answers.push_back(EAnswer::No);
        Press({100, 100});
        Move(end);
        ExpectNothingDrawnDuring("dragging");
        Release(end);
        EXPECT_FALSE(m_window->View()->Dragging());
        ASSERT_EQ(m_harness.Prompts().boxes.size(), ++asked);
        const QString& question = m_harness.Prompts().boxes.back().text;
        // The frames of grey 99 that arrived meanwhile must not enter the average. For the far end
        // point only the part of the rectangle inside the picture counts.
        EXPECT_NE(question.indexOf("Averages: R=40.000000,G=40.000000,B=40.000000"), -1)
            << "measured on the picture shown while dragging: " << question.toStdString();
        EXPECT_TRUE(ShowsGrey(70)) << "drawing resumed";
        // Puts grey 40 back for the next round.
        ASSERT_TRUE(ShowsGrey(40));
    }
}

TEST_F(WhiteBalanceDragWhilePlaying, TheWindowLosesTheMouse) {
    Press({100, 100});
    Move({150, 150});
    ExpectNothingDrawnDuring("dragging");
    // Sent directly, as there is no other window here to take the activation away.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(m_window, &deactivate);
    EXPECT_FALSE(m_window->View()->Dragging());
    EXPECT_TRUE(ShowsGrey(70)) << "drawing resumed";
    // The button comes up after the drag has already ended. No answer is queued, because no
    // question may follow.
    Release({150, 150});
    EXPECT_TRUE(m_harness.Prompts().boxes.empty()) << "a lost drag measures nothing";
}

TEST_F(WhiteBalanceDragWhilePlaying, LeavingTheModeEndsTheDrag) {
    // No move follows: the press alone must already hold the drawing.
    Press({100, 100});
    ExpectNothingDrawnDuring("dragging");
    m_window->Action(ID_WHITE_BALANCE)->trigger();
    EXPECT_FALSE(m_window->View()->Dragging());
    EXPECT_TRUE(ShowsGrey(70)) << "drawing resumed";
}

}  // namespace
