#include "snapview/display/VideoView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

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
        } else {
            painter.drawImage(rect(), image);
        }
        if (m_view.m_dragging) {
            DrawBand(painter, m_view.m_dragStart, m_view.m_dragEnd);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_view.Pressed(event->position().toPoint());
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) {
            m_view.DragTo(event->position().toPoint());
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_view.Released(event->position().toPoint());
        }
    }

private:
    // The outline of the pixels between the two points, each pixel inverted once.
    static void DrawBand(QPainter& painter, const QPoint& from, const QPoint& to) {
        const int left = std::min(from.x(), to.x());
        const int right = std::max(from.x(), to.x());
        const int top = std::min(from.y(), to.y());
        const int bottom = std::max(from.y(), to.y());
        if (right <= left || bottom <= top) {
            return;
        }
        const int width = right - left;
        const int height = bottom - top;
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.fillRect(left, top, width, 1, Qt::white);
        if (height > 1) {
            painter.fillRect(left, bottom - 1, width, 1, Qt::white);
        }
        if (height > 2) {
            painter.fillRect(left, top + 1, 1, height - 2, Qt::white);
            if (width > 1) {
                painter.fillRect(right - 1, top + 1, 1, height - 2, Qt::white);
            }
        }
    }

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
    if (m_dragging) {
        // Held in the slot until the rubber band is released: what is measured is what the
        // user saw while dragging.
        return;
    }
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

QImage CVideoView::TurnedImage() {
    if (!m_picture || m_picture->pixels.empty()) {
        return {};
    }
    // The turned picture is kept between draws: its pages stay mapped, so a draw costs the
    // turn and not a fresh allocation of a frame's size.
    RotatePicture(*m_picture, m_angle, m_turned);
    return PictureToQImage(m_turned);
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

bool CVideoView::event(QEvent* event) {
    // The window no longer gets the mouse: the release may never come. (Handled here, not in
    // the picture, which outlives this object's destructor.)
    if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide) {
        CancelDrag();
    }
    return QScrollArea::event(event);
}

QImage CVideoView::Rendered() const {
    return m_canvas->grab().toImage();
}

void CVideoView::SetWhiteBalanceMode(bool on) {
    if (!on) {
        CancelDrag();
    }
    m_whiteBalanceMode = on;
    if (on) {
        viewport()->setCursor(Qt::CrossCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void CVideoView::DragTo(const QPoint& point) {
    if (m_dragging && point != m_dragEnd) {
        m_dragEnd = point;
        m_canvas->update();
    }
}

void CVideoView::EndDrag() {
    m_dragging = false;
    m_canvas->update();
    emit DragChanged(false);
    TakeLatest();
}

void CVideoView::CancelDrag() {
    if (m_dragging) {
        EndDrag();
    }
}

void CVideoView::Released(const QPoint& point) {
    if (!m_dragging) {
        return;
    }
    m_dragEnd = point;
    // The band is gone before the picture is measured (rendering it again leaves it out).
    m_dragging = false;
    const WHITE_BALANCE_RESULT result =
        MeasureShown(m_dragStart.x(), m_dragStart.y(), m_dragEnd.x(), m_dragEnd.y());
    EndDrag();
    emit WhiteBalanceMeasured(result);
}

WHITE_BALANCE_RESULT CVideoView::MeasureShown(int left, int top, int right, int bottom) const {
    const QRect area = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & m_canvas->rect();
    if (right <= left || bottom <= top || area.isEmpty()) {
        return MeasureWhiteBalance(nullptr, 0, 0, 0, 0, 0, 0, 0);
    }
    // The picture as drawn (turned and stretched), one image pixel per screen pixel.
    QImage shown(area.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    m_canvas->render(&shown, QPoint(), QRegion(area));
    return MeasureWhiteBalance(reinterpret_cast<const uint32_t*>(shown.constBits()), shown.width(),
                               shown.height(), static_cast<int>(shown.bytesPerLine() / 4), 0, 0,
                               shown.width(), shown.height());
}

void CVideoView::Pressed(const QPoint& point) {
    // The canvas's own coordinates start at the picture's top-left corner, scrolling included.
    const std::optional<IMAGE_POINT> readout =
        MouseReadout(point.x(), point.y(), PictureSize(), m_display);
    if (readout) {
        emit MouseReadoutChanged(
            QString("MousePoint  X = %1  Y = %2").arg(readout->x).arg(readout->y));
    }
    if (m_whiteBalanceMode && !m_dragging) {
        m_dragStart = point;
        m_dragEnd = point;
        m_dragging = true;
        emit DragChanged(true);
    }
}

}  // namespace snapview
