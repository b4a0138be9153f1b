// The picture area of a camera window: the newest picture, turned by the window's angle and
// stretched to the display size without smoothing, in a scroll area. Zoom in and out, fit to
// window, actual pixels, rotation in steps of 90 degrees, and the image coordinate under a
// click ("MousePoint  X = 12  Y = 34").
//
// In the white-balance mode the picture shows a cross cursor, and a drag with the left
// button draws a rubber band (a 1-pixel outline in inverted colours). While it is dragged no
// new picture is shown (DragChanged tells the window, which pauses drawing); on release the
// rectangle from the start point to the pointer is measured on the picture as shown, with
// left <= x < right and top <= y < bottom (one dragged leftwards or upwards holds no pixels),
// and WhiteBalanceMeasured reports the sums. A drag whose mouse is lost (the window
// deactivated or hidden, the mode left) ends without a measurement.
//
// Pictures arrive from the acquisition thread through Deliver (any thread), which keeps only
// the newest and wakes the UI thread once; everything else runs on the UI thread.
#pragma once

#include <QScrollArea>
#include <QString>

#include "snapview/display/DisplayConvert.h"
#include "snapview/display/LatestFrame.h"
#include "snapview/display/ViewGeometry.h"
#include "snapview/display/WhiteBalance.h"

namespace snapview {

class CPictureWidget;

class CVideoView : public QScrollArea {
    Q_OBJECT

public:
    explicit CVideoView(QWidget* parent = nullptr);

    // Any thread: hands over a converted picture.
    void Deliver(std::shared_ptr<const DISPLAY_FRAME> picture);
    // UI thread: shows a picture now.
    void ShowPicture(std::shared_ptr<const DISPLAY_FRAME> picture);

    void ZoomIn();
    void ZoomOut();
    void FitToWindow();
    void ActualPixels();
    void RotateLeft();
    void RotateRight();

    int Angle() const { return m_angle; }
    VIEW_SIZE DisplaySize() const { return m_display; }
    // The picture as turned and drawn (width and height exchanged when on its side).
    VIEW_SIZE PictureSize() const;
    // The image as it appears on screen now (turned and stretched), for tests and pictures.
    QImage Rendered() const;
    // Pictures shown since construction.
    uint64_t PicturesShown() const { return m_shown; }

    // The white-balance mode: the cross cursor and the rubber band. Leaving it ends a drag.
    void SetWhiteBalanceMode(bool on);
    bool WhiteBalanceMode() const { return m_whiteBalanceMode; }
    // A rubber band is being dragged.
    bool Dragging() const { return m_dragging; }
    // Ends a drag without measuring; nothing happens without one.
    void CancelDrag();
    // Sums the pixels of the picture as shown with left <= x < right and top <= y < bottom
    // (picture coordinates); the part outside the picture holds none.
    WHITE_BALANCE_RESULT MeasureShown(int left, int top, int right, int bottom) const;

signals:
    // "MousePoint  X = %d  Y = %d" for a click on the picture.
    void MouseReadoutChanged(const QString& text);
    // A rubber band starts (true) or ends (false): no picture is to be drawn meanwhile.
    void DragChanged(bool dragging);
    // The rectangle of a rubber band, measured on release.
    void WhiteBalanceMeasured(const snapview::WHITE_BALANCE_RESULT& result);

protected:
    bool event(QEvent* event) override;

private slots:
    void TakeLatest();

private:
    friend class CPictureWidget;
    void ApplyDisplaySize();
    void Pressed(const QPoint& point);
    void DragTo(const QPoint& point);
    void Released(const QPoint& point);
    // Clears the drag flag and the band and shows a picture that arrived meanwhile.
    void EndDrag();
    QImage TurnedImage();

    CLatestFrame m_latest;
    std::shared_ptr<const DISPLAY_FRAME> m_picture;
    DISPLAY_FRAME m_turned;  // the picture at the view's angle, reused between draws
    CPictureWidget* m_canvas;
    int m_angle = 0;
    VIEW_SIZE m_display{640, 480};
    uint64_t m_shown = 0;
    bool m_whiteBalanceMode = false;
    bool m_dragging = false;
    QPoint m_dragStart;
    QPoint m_dragEnd;
};

}  // namespace snapview
