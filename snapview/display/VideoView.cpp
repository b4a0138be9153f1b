#include "snapview/display/VideoView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "snapview/display/PictureImage.h"
#include "snapview/display/Rotation.h"

namespace snapview {

// The stretched picture; its size is the display size, so the scroll area scrolls it.
class CPictureWidget : public QWidget {
public:
    explicit CPictureWidget(CVideoView& view) : m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (image.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        painter.drawImage(rect(), image);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_view.Clicked(event->position().toPoint());
        }
    }

private:
    CVideoView& m_view;
};

CVideoView::CVideoView(QWidget* parent) : QScrollArea(parent), m_canvas(new CPictureWidget(*this)) {
    setWidget(m_canvas);
    setWidgetResizable(false);
    setBackgroundRole(QPalette::Dark);
    ApplyDisplaySize();
}

void CVideoView::Deliver(std::shared_ptr<const DISPLAY_FRAME> picture) {
    if (m_latest.Publish(std::move(picture))) {
        QMetaObject::invokeMethod(this, &CVideoView::TakeLatest, Qt::QueuedConnection);
    }
}

void CVideoView::TakeLatest() {
    if (std::shared_ptr<const DISPLAY_FRAME> picture = m_latest.Take()) {
        ShowPicture(std::move(picture));
    }
}

void CVideoView::ShowPicture(std::shared_ptr<const DISPLAY_FRAME> picture) {
    const bool resized =
        !m_picture || m_picture->width != picture->width || m_picture->height != picture->height;
    m_picture = std::move(picture);
    ++m_shown;
    m_canvas->image = TurnedImage();
    if (resized) {
        ActualPixels();
    }
    m_canvas->update();
}

QImage CVideoView::TurnedImage() const {
    if (!m_picture || m_picture->pixels.empty()) {
        return {};
    }
    DISPLAY_FRAME turned;
    RotatePicture(*m_picture, m_angle, turned);
    return PictureToQImage(turned);
}

VIEW_SIZE CVideoView::PictureSize() const {
    if (!m_picture) {
        return {640, 480};
    }
    return snapview::PictureSize(int(m_picture->width), int(m_picture->height), m_angle);
}

void CVideoView::ApplyDisplaySize() {
    m_canvas->resize(m_display.width, m_display.height);
    m_canvas->update();
}

void CVideoView::ZoomIn() {
    m_display = snapview::ZoomIn(m_display, PictureSize());
    ApplyDisplaySize();
}

void CVideoView::ZoomOut() {
    m_display = snapview::ZoomOut(m_display, PictureSize());
    ApplyDisplaySize();
}

void CVideoView::FitToWindow() {
    // The viewport plays the client area; the margins the fit leaves are kept.
    m_display =
        snapview::FitToWindow(PictureSize(), viewport()->width() + 20, viewport()->height() + 80);
    ApplyDisplaySize();
}

void CVideoView::ActualPixels() {
    m_display = PictureSize();
    ApplyDisplaySize();
}

void CVideoView::RotateLeft() {
    m_angle = snapview::RotateLeft(m_angle);
    m_display = {m_display.height, m_display.width};
    m_canvas->image = TurnedImage();
    ApplyDisplaySize();
}

void CVideoView::RotateRight() {
    m_angle = snapview::RotateRight(m_angle);
    m_display = {m_display.height, m_display.width};
    m_canvas->image = TurnedImage();
    ApplyDisplaySize();
}

QImage CVideoView::Rendered() const {
    return m_canvas->grab().toImage();
}

void CVideoView::Clicked(const QPoint& point) {
    // The canvas's own coordinates start at the picture's top-left corner, scrolling included.
    const std::optional<IMAGE_POINT> readout =
        MouseReadout(point.x(), point.y(), PictureSize(), m_display);
    if (readout) {
        emit MouseReadoutChanged(
            QString("MousePoint  X = %1  Y = %2").arg(readout->x).arg(readout->y));
    }
}

}  // namespace snapview
