/*
 * Paints pictures in code; each call makes a new pixmap and keeps nothing. A public function opens
 * an antialiasing painter on its pixmap and draws with fixed coordinates, partly through the
 * shared shapes in the unnamed namespace. Those shapes change the painter's pen and brush and do
 * not put them back. DrawCamera works in a 16-unit square, which callers scale for larger
 * pictures, while DrawMagnifier and DrawRotate are laid out for the 22-pixel toolbar images. The
 * QApplication must exist first, because pixmaps need it.
 */
#include "snapview/app/Icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace snapview {

namespace {

// These objects are built before main runs. QColor allows that because it needs no application
// object; a QPixmap constant here would not.
const QColor kInk(40, 48, 60);
const QColor kBlue(38, 110, 190);
const QColor kGreen(40, 150, 70);
const QColor kOrange(230, 140, 20);
const QColor kRed(200, 40, 40);
const QColor kGrey(150, 150, 150);

QPixmap Blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A small camera body with a lens, in a colour that says whether it can be opened.
void DrawCamera(QPainter& p, const QColor& body) {
    // The half coordinates put the one-unit pen on whole pixels: a line at 1.5 covers 1 to 2. With
    // it the shape reaches from 1 to 14 across and 2 to 14 down, inside the 16-unit square.
    p.setPen(QPen(kInk, 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 4.5, 12, 9), 1.5, 1.5);
    p.drawRect(QRectF(4.5, 2.5, 4, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(7.5, 9), 2.5, 2.5);
}

void DrawMagnifier(QPainter& p, bool plus) {
    p.setPen(QPen(kInk, 2));
    p.setBrush(QColor(220, 235, 250));
    p.drawEllipse(QPointF(9, 9), 6, 6);
    p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
    p.setPen(QPen(kBlue, 2));
    p.drawLine(QPointF(6, 9), QPointF(12, 9));
    if (plus) {
        p.drawLine(QPointF(9, 6), QPointF(9, 12));
    }
}

void DrawRotate(QPainter& p, bool left) {
    p.setPen(QPen(kBlue, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(4, 4, 14, 14);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so 270
    // * 16 = 4320 spans three quarters of the circle.
    p.drawArc(circle, left ? 90 * 16 : 0, 270 * 16);
    // The arrow head at the arc's open end.
    QPainterPath head;
    if (left) {
        head.moveTo(11, 1);
        head.lineTo(16, 4);
        head.lineTo(11, 7);
    } else {
        head.moveTo(11, 1);
        head.lineTo(6, 4);
        head.lineTo(11, 7);
    }
    head.closeSubpath();
    p.setBrush(kBlue);
    p.drawPath(head);
}

}  // namespace

QPixmap TreeImage(int index) {
    QPixmap pixmap = Blank(16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0:  // computer
            p.setPen(QPen(kInk, 1));
            p.setBrush(QColor(200, 220, 240));
            p.drawRect(QRectF(1.5, 1.5, 13, 9));
            p.setBrush(kInk);
            p.drawRect(QRectF(5.5, 11.5, 5, 1));
            p.drawRect(QRectF(3.5, 13.5, 9, 1));
            break;
        case 1:  // interface group: a folder
            p.setPen(QPen(kInk, 1));
            p.setBrush(QColor(240, 200, 90));
            p.drawRect(QRectF(1.5, 4.5, 13, 9));
            p.drawRect(QRectF(1.5, 2.5, 6, 2));
            break;
        case 2:  // interface: a network socket
            p.setPen(QPen(kInk, 1));
            p.setBrush(QColor(120, 180, 120));
            p.drawRect(QRectF(2.5, 3.5, 11, 10));
            p.setBrush(kInk);
            p.drawRect(QRectF(5.5, 6.5, 5, 4));
            p.drawRect(QRectF(6.5, 10.5, 3, 1));
            break;
        case 3:
            DrawCamera(p, kGreen);
            break;
        case 4:
            DrawCamera(p, kOrange);
            break;
        // Index 5 and values outside 0 to 5 both land here, so an unexpected index still gives a
        // picture.
        default:
            DrawCamera(p, kGrey);
            p.setPen(QPen(kRed, 2));
            p.drawLine(QPointF(9, 9), QPointF(15, 15));
            p.drawLine(QPointF(15, 9), QPointF(9, 15));
            break;
    }
    return pixmap;
}

QPixmap ToolbarImage(int index) {
    QPixmap pixmap = Blank(22);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        // The braces are needed: path has a constructor, and C++ forbids a jump to a later case
        // past its initialisation.
        case TOOL_PLAY: {
            QPainterPath path;
            path.moveTo(6, 4);
            path.lineTo(18, 11);
            path.lineTo(6, 18);
            path.closeSubpath();
            p.setPen(QPen(kInk, 1));
            p.setBrush(kGreen);
            p.drawPath(path);
            break;
        }
        case TOOL_STOP:
            p.setPen(QPen(kInk, 1));
            p.setBrush(kRed);
            p.drawRect(QRectF(5.5, 5.5, 11, 11));
            break;
        case TOOL_DEVICE_PARAMETERS:  // sliders
            p.setPen(QPen(kInk, 1.5));
            for (int i = 0; i < 3; ++i) {
                // The rows lie at 5, 11 and 17, and the knobs start at x 5, 10 and 15. Subtracting
                // 2.5, half the knob's height, centres it on its line.
                const double y = 5 + i * 6;
                p.drawLine(QPointF(3, y), QPointF(19, y));
                p.setBrush(kBlue);
                p.drawRect(QRectF(5 + i * 5, y - 2.5, 4, 5));
            }
            break;
        case TOOL_VIDEO:  // a screen with a picture
            p.setPen(QPen(kInk, 1));
            p.setBrush(QColor(30, 40, 60));
            p.drawRect(QRectF(2.5, 4.5, 17, 12));
            p.setBrush(QColor(120, 200, 255));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(8, 9), 2, 2);
            p.setBrush(kGreen);
            p.drawPolygon(QPolygonF({QPointF(4, 15), QPointF(10, 10), QPointF(18, 15)}));
            p.setPen(QPen(kInk, 1.5));
            p.drawLine(QPointF(8, 19), QPointF(14, 19));
            break;
        case TOOL_STATISTICS:  // bars
            p.setPen(QPen(kInk, 1));
            p.setBrush(kBlue);
            // The bars share a base line: y plus height is 19.5 for each, as in 11.5 + 8 and 5.5 +
            // 14. y grows downwards, so a taller bar needs a smaller y.
            p.drawRect(QRectF(3.5, 11.5, 4, 8));
            p.setBrush(kGreen);
            p.drawRect(QRectF(9.5, 5.5, 4, 14));
            p.setBrush(kOrange);
            p.drawRect(QRectF(15.5, 8.5, 4, 11));
            break;
        case TOOL_ZOOM_IN:
            DrawMagnifier(p, true);
            break;
        case TOOL_ZOOM_OUT:
            DrawMagnifier(p, false);
            break;
        case TOOL_FIT: {  // four arrows towards a frame
            p.setPen(QPen(kInk, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(2.5, 2.5, 17, 17));
            p.setPen(QPen(kBlue, 2));
            p.drawLine(QPointF(5, 5), QPointF(9, 9));
            p.drawLine(QPointF(17, 5), QPointF(13, 9));
            p.drawLine(QPointF(5, 17), QPointF(9, 13));
            p.drawLine(QPointF(17, 17), QPointF(13, 13));
            break;
        }
        case TOOL_ACTUAL_PIXELS: {
            p.setPen(QPen(kInk, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(2.5, 2.5, 17, 17));
            QFont font = p.font();
            // A pixel size, unlike a point size, does not depend on the screen's resolution, so
            // the text keeps fitting the 22-pixel picture.
            font.setPixelSize(9);
            font.setBold(true);
            p.setFont(font);
            p.setPen(kBlue);
            p.drawText(QRectF(2, 2, 18, 18), Qt::AlignCenter, "1:1");
            break;
        }
        case TOOL_ROTATE_LEFT:
            DrawRotate(p, true);
            break;
        // TOOL_ROTATE_RIGHT has no case of its own and is drawn here, as is a value outside the
        // enum's images.
        default:
            DrawRotate(p, false);
            break;
    }
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap = Blank(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // DrawCamera's 16 units are stretched to the pixmap, pen included: at size 48 the factor
        // is 3 and the outline 3 pixels wide.
        p.scale(size / 16.0, size / 16.0);
        DrawCamera(p, kBlue);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap Banner() {
    QPixmap pixmap(776, 80);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's end is given in pixels and must follow the pixmap's width.
    QLinearGradient gradient(0, 0, 776, 0);
    gradient.setColorAt(0, QColor(20, 60, 110));
    gradient.setColorAt(1, QColor(70, 140, 200));
    p.fillRect(pixmap.rect(), gradient);
    // save and restore confine the shift and scale to the camera; the text below is placed in
    // plain pixels. The camera's square becomes 16 * 3.2 = 51.2 wide and ends near x 69, left of
    // the text at 80.
    p.save();
    p.translate(18, 14);
    p.scale(3.2, 3.2);
    DrawCamera(p, QColor(230, 240, 250));
    p.restore();
    QFont font = p.font();
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(80, 8, 600, 40), Qt::AlignLeft | Qt::AlignVCenter, "KVS-Software");
    font.setPixelSize(14);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRect(82, 46, 600, 24), Qt::AlignLeft | Qt::AlignVCenter,
               "Camera control for GigE Vision cameras");
    return pixmap;
}

}  // namespace snapview
