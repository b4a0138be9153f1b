// The picture area of a camera window: the newest picture, turned by the window's angle and
// stretched to the display size without smoothing, in a scroll area. Zoom in and out, fit to
// window, actual pixels, rotation in steps of 90 degrees, and the image coordinate under a
// click ("MousePoint  X = 12  Y = 34").
//
// Pictures arrive from the acquisition thread through Deliver (any thread), which keeps only
// the newest and wakes the UI thread once; everything else runs on the UI thread.
#pragma once

#include <QScrollArea>
#include <QString>

#include "snapview/display/DisplayConvert.h"
#include "snapview/display/LatestFrame.h"
#include "snapview/display/ViewGeometry.h"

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

signals:
    // "MousePoint  X = %d  Y = %d" for a click on the picture.
    void MouseReadoutChanged(const QString& text);

private slots:
    void TakeLatest();

private:
    friend class CPictureWidget;
    void ApplyDisplaySize();
    void Clicked(const QPoint& point);
    QImage TurnedImage() const;

    CLatestFrame m_latest;
    std::shared_ptr<const DISPLAY_FRAME> m_picture;
    CPictureWidget* m_canvas;
    int m_angle = 0;
    VIEW_SIZE m_display{640, 480};
    uint64_t m_shown = 0;
};

}  // namespace snapview
