// The camera window's picture area offscreen: the drawn pixels of a picture as it is turned
// and stretched, zoom and fit, the mouse read-out, pictures coalesced on delivery and held
// while a white-balance rectangle is dragged.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>

#include "snapview/display/VideoView.h"
#include "tests/snapview/SnapviewTestSupport.h"

namespace snapview {
namespace {

// Width, height and bits per pixel, then the rows without padding: 10 20 30 above 40 50 60. Six
// different greys let each pixel be traced through a turn.
std::shared_ptr<const DISPLAY_FRAME> ThreeByTwo() {
    return std::make_shared<const DISPLAY_FRAME>(DISPLAY_FRAME{3, 2, 8, {10, 20, 30, 40, 50, 60}});
}

std::vector<int> Greys(const QImage& image) {
    std::vector<int> greys;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            greys.push_back(qGray(image.pixel(x, y)));
        }
    }
    return greys;
}

class VideoView : public testing::Test {
protected:
    // Qt widgets need an application object, so it has to exist before a test body creates its
    // view.
    void SetUp() override { snapviewtest::Application(); }
};

TEST_F(VideoView, DrawsThePictureTurnedAtActualSize) {
    CVideoView view;
    view.resize(400, 300);
    view.ShowPicture(ThreeByTwo());
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{3, 2}));
    EXPECT_EQ(Greys(view.Rendered()), (std::vector<int>{10, 20, 30, 40, 50, 60}));

    // A right turn makes the left column, read upwards, the top row: 40 10, then 50 20, then 60
    // 30.
    view.RotateRight();
    EXPECT_EQ(view.Angle(), 90);
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{2, 3}));
    EXPECT_EQ(Greys(view.Rendered()), (std::vector<int>{40, 10, 50, 20, 60, 30}));

    // From 90 the two turns pass through 0 to -90: the angle is signed and does not come out as
    // 270.
    view.RotateLeft();
    view.RotateLeft();
    EXPECT_EQ(view.Angle(), -90);
    EXPECT_EQ(Greys(view.Rendered()), (std::vector<int>{30, 60, 20, 50, 10, 40}));
}

TEST_F(VideoView, StretchesWithoutSmoothing) {
    // 20 x 10: the left half red, the right half blue.
    auto picture = std::make_shared<DISPLAY_FRAME>(DISPLAY_FRAME{20, 10, 24, {}});
    // The 24-bit pixels are stored as blue, green, red, so the bytes 0, 0, 255 make a red one.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const uint8_t bgr[3] = {uint8_t(x < 10 ? 0 : 255), 0, uint8_t(x < 10 ? 255 : 0)};
            picture->pixels.insert(picture->pixels.end(), bgr, bgr + 3);
        }
    }
    CVideoView view;
    view.ShowPicture(picture);
    // Each step adds a tenth and drops the fraction: 20 goes to 22, 24, 26, 28 and 30, and 10 to
    // 11, 12, 13, 14 and 15. At one and a half times the size, smoothing would mix the two colours
    // at the seam.
    for (int i = 0; i < 5; ++i) {
        view.ZoomIn();
    }
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{30, 15}));
    const QImage rendered = view.Rendered();
    ASSERT_EQ(rendered.size(), QSize(30, 15));
    // Every drawn pixel is one of the two colours: nothing blended at the seam.
    for (int y = 0; y < rendered.height(); ++y) {
        for (int x = 0; x < rendered.width(); ++x) {
            const QRgb pixel = rendered.pixel(x, y);
            EXPECT_TRUE(pixel == qRgb(255, 0, 0) || pixel == qRgb(0, 0, 255)) << x << "," << y;
        }
    }
    // The loop above would also accept a picture of a single colour; the two corners show that
    // both halves are in place.
    EXPECT_EQ(rendered.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(rendered.pixel(29, 14), qRgb(0, 0, 255));
}

TEST_F(VideoView, FitAndZoomFollowTheArithmetic) {
    CVideoView view;
    view.resize(1000, 700);
    view.show();
    view.ShowPicture(std::make_shared<const DISPLAY_FRAME>(
        DISPLAY_FRAME{640, 480, 8, std::vector<uint8_t>(640 * 480, 9)}));
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{640, 480}));
    view.ZoomIn();
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{704, 528}));
    view.ZoomOut();
    EXPECT_EQ(view.DisplaySize(), (VIEW_SIZE{640, 479}));  // truncated each way
    view.RotateRight();
    // The fit works on the turned size, 480 x 640. The arithmetic function expects a size 20 wider
    // and 80 higher than the picture area, so the comparison below adds these to the viewport.
    view.FitToWindow();
    const QSize viewport = view.viewport()->size();
    EXPECT_EQ(view.DisplaySize(),
              snapview::FitToWindow({480, 640}, viewport.width() + 20, viewport.height() + 80));
    EXPECT_LE(view.DisplaySize().height, viewport.height());
}

TEST_F(VideoView, ClickReadsTheImageCoordinate) {
    CVideoView view;
    view.resize(800, 600);
    view.show();
    view.ShowPicture(std::make_shared<const DISPLAY_FRAME>(
        DISPLAY_FRAME{640, 480, 8, std::vector<uint8_t>(640 * 480, 9)}));
    QSignalSpy spy(&view, &CVideoView::MouseReadoutChanged);
    auto click = [&view](QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view.widget()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns only after the widget has handled the press, so no event loop has to
        // run before the spy is read.
        QCoreApplication::sendEvent(view.widget(), &press);
    };
    click({0, 0});
    click({100, 50});
    ASSERT_EQ(spy.count(), 2);
    // At actual size a widget position is also the image position. The read-out starts at 1
    // through a lower limit and not a shift: 0, 0 reads as 1, 1 while 100, 50 stays as it is.
    EXPECT_EQ(spy.at(0).at(0).toString(), "MousePoint  X = 1  Y = 1");
    EXPECT_EQ(spy.at(1).at(0).toString(), "MousePoint  X = 100  Y = 50");
}

TEST_F(VideoView, DeliveriesBeforeTheUiRunsShowOnlyTheNewest) {
    CVideoView view;
    for (uint8_t i = 1; i <= 5; ++i) {
        view.Deliver(std::make_shared<const DISPLAY_FRAME>(DISPLAY_FRAME{1, 1, 8, {i}}));
    }
    // Deliver does not draw by itself; the picture waits until the event loop runs, and by then 5
    // has replaced the four before it.
    EXPECT_EQ(view.PicturesShown(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.PicturesShown(), 1u);
    EXPECT_EQ(Greys(view.Rendered()), (std::vector<int>{5}));
    // A delivery after the first showing has to schedule a new one. If the view still took the
    // earlier one as pending, it would stay at 5.
    view.Deliver(std::make_shared<const DISPLAY_FRAME>(DISPLAY_FRAME{1, 1, 8, {7}}));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.PicturesShown(), 2u);
    EXPECT_EQ(Greys(view.Rendered()), (std::vector<int>{7}));
}

TEST_F(VideoView, PicturesDeliveredDuringADragWaitForItsEnd) {
    CVideoView view;
    view.ShowPicture(std::make_shared<const DISPLAY_FRAME>(
        DISPLAY_FRAME{8, 8, 8, std::vector<uint8_t>(64, 30)}));
    QSignalSpy drags(&view, &CVideoView::DragChanged);
    QSignalSpy measured(&view, &CVideoView::WhiteBalanceMeasured);
    auto mouse = [&view](QEvent::Type type, QPointF at) {
        // Qt's set of held buttons no longer contains the button being released, so a release
        // passes none there.
        QMouseEvent event(type, at, view.widget()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view.widget(), &event);
    };
    const auto picture = [](uint8_t grey) {
        return std::make_shared<const DISPLAY_FRAME>(
            DISPLAY_FRAME{8, 8, 8, std::vector<uint8_t>(64, grey)});
    };

    // Outside the mode a press starts nothing.
    mouse(QEvent::MouseButtonPress, {1, 1});
    EXPECT_FALSE(view.Dragging());
    mouse(QEvent::MouseButtonRelease, {4, 4});
    EXPECT_EQ(measured.count(), 0);

    view.SetWhiteBalanceMode(true);
    mouse(QEvent::MouseButtonPress, {1, 1});
    ASSERT_TRUE(view.Dragging());
    view.Deliver(picture(90));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.PicturesShown(), 1u) << "held while dragging";
    // The rectangle from 1, 1 to 5, 3 leaves out its far edges: 4 x 2 = 8 pixels. The red sum is 8
    // x 30 = 240 from the picture the user was dragging on; the held picture would give 8 x 90 =
    // 720.
    mouse(QEvent::MouseButtonRelease, {5, 3});
    EXPECT_EQ(view.PicturesShown(), 2u) << "shown once released";
    EXPECT_EQ(qGray(view.Rendered().pixel(0, 0)), 90);
    ASSERT_EQ(measured.count(), 1);
    const auto result = measured.at(0).at(0).value<WHITE_BALANCE_RESULT>();
    EXPECT_EQ(result.pixels, 8u) << "4 x 2 pixels";
    EXPECT_EQ(result.sumRed, 8u * 30u) << "measured on the picture shown while dragging";

    // A drag cancelled by leaving the mode shows the held picture and measures nothing.
    mouse(QEvent::MouseButtonPress, {1, 1});
    view.Deliver(picture(120));
    QCoreApplication::processEvents();
    view.SetWhiteBalanceMode(false);
    EXPECT_FALSE(view.Dragging());
    EXPECT_EQ(qGray(view.Rendered().pixel(0, 0)), 120);
    EXPECT_EQ(measured.count(), 1);
    // Two drags give one signal at the start and one at the end each, the cancelled drag included.
    // The press outside the mode gave none.
    ASSERT_EQ(drags.count(), 4);
    const bool states[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(drags.at(i).at(0).toBool(), states[i]) << i;
    }
}

}  // namespace
}  // namespace snapview
