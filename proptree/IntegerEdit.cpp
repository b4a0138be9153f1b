#include "proptree/IntegerEdit.h"

#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <climits>
#include <limits>

namespace proptree {
namespace {

constexpr int kSliderHeight = 20;
constexpr uint64_t kMaxSteps = INT_MAX;

}  // namespace

CEditEx::CEditEx(QWidget* parent) : QLineEdit(parent) {
    AllowNegative(false);
}

void CEditEx::AllowNegative(bool allow) {
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(allow ? QStringLiteral("-?[0-9]*") : QStringLiteral("[0-9]*")), this));
}

// Spans are taken in unsigned 64-bit arithmetic, where max - min is exact for any pair
// with max >= min; the stride grows until the step count fits the slider's int.
CSliderScale::CSliderScale(int64_t minimum, int64_t maximum, int64_t increment)
    : m_minimum(minimum), m_maximum(std::max(minimum, maximum)) {
    const uint64_t span = static_cast<uint64_t>(m_maximum) - static_cast<uint64_t>(m_minimum);
    const uint64_t inc = increment > 0 ? static_cast<uint64_t>(increment) : 1;
    uint64_t steps = span / inc;
    m_stride = inc;
    if (steps > kMaxSteps) {
        // inc < span / kMaxSteps here, so inc * multiple stays below 2 * span / kMaxSteps.
        const uint64_t multiple = steps / kMaxSteps + 1;
        m_stride = inc * multiple;
        steps = span / m_stride;
    }
    m_steps = static_cast<int>(steps);
}

int CSliderScale::Position(int64_t value) const {
    if (value <= m_minimum) {
        return 0;
    }
    const int64_t clamped = std::min(value, m_maximum);
    const uint64_t offset = static_cast<uint64_t>(clamped) - static_cast<uint64_t>(m_minimum);
    return static_cast<int>(std::min<uint64_t>(offset / m_stride, static_cast<uint64_t>(m_steps)));
}

int64_t CSliderScale::Value(int position) const {
    const uint64_t steps = static_cast<uint64_t>(std::clamp(position, 0, m_steps));
    const uint64_t span = static_cast<uint64_t>(m_maximum) - static_cast<uint64_t>(m_minimum);
    const uint64_t offset = std::min(steps * m_stride, span);
    return static_cast<int64_t>(static_cast<uint64_t>(m_minimum) + offset);
}

int64_t ParseLeadingInteger(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulated as a magnitude up to 2^63, the largest a negative value needs.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i].unicode() - '0');
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= kLimit ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(magnitude);
}

CIntegerEdit::CIntegerEdit(int64_t minimum, int64_t maximum, int64_t increment, QWidget* parent)
    : QWidget(parent),
      m_edit(new CEditEx(this)),
      m_slider(new QSlider(Qt::Horizontal, this)),
      m_scale(minimum, maximum, increment) {
    // A click on the slider looks for a focus taker upwards from it: this widget takes it
    // and hands it to the edit box, so the edit goes on.
    m_slider->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(m_edit);
    m_slider->setTickPosition(QSlider::NoTicks);
    SetRange(minimum, maximum, increment);
    QObject::connect(m_slider, &QSlider::valueChanged, this,
                     [this](int position) { SliderMoved(position); });
    QObject::connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_onSliderEnd) {
            m_onSliderEnd();
        }
    });
}

void CIntegerEdit::SetRange(int64_t minimum, int64_t maximum, int64_t increment) {
    m_scale = CSliderScale(minimum, maximum, increment);
    m_edit->AllowNegative(minimum < 0);
    const QSignalBlocker blocker(m_slider);
    m_slider->setRange(0, m_scale.Steps());
}

void CIntegerEdit::SetValue(int64_t value) {
    m_edit->setText(QString::number(value));
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(m_scale.Position(value));
    m_slider->update();
}

int64_t CIntegerEdit::GetValue() const {
    return ParseLeadingInteger(m_edit->text());
}

void CIntegerEdit::SliderMoved(int position) {
    m_edit->setText(QString::number(m_scale.Value(position)));
    // A drag ends at the release; clicks on the track and keys end at once.
    if (!m_slider->isSliderDown() && m_onSliderEnd) {
        m_onSliderEnd();
    }
}

void CIntegerEdit::resizeEvent(QResizeEvent* event) {
    const QSize size = event->size();
    m_edit->setGeometry(0, 0, size.width(), std::max(0, size.height() - kSliderHeight));
    m_slider->setGeometry(0, std::max(0, size.height() - kSliderHeight), size.width(),
                          kSliderHeight);
}

}  // namespace proptree
