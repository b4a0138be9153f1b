// The integer editor: an edit box over a slider, for values between a minimum and a
// maximum in steps of an increment. All arithmetic is 64-bit: an increment of 0 (or less)
// counts as 1, and when the range holds more steps than a slider can, the slider moves in
// multiples of the increment. Typed text saturates at the 64-bit limits. The slider never
// takes the focus, so the edit box keeps it while the user drags.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>

class QSlider;

namespace proptree {

// The edit box: digits only (and a leading minus when the range has negative values).
class CEditEx : public QLineEdit {
public:
    explicit CEditEx(QWidget* parent);
    void AllowNegative(bool allow);
};

// Slider arithmetic, apart from the widgets so that it can be checked on its own.
class CSliderScale {
public:
    CSliderScale(int64_t minimum, int64_t maximum, int64_t increment);
    // The slider's range is 0 to Steps().
    int Steps() const { return m_steps; }
    int Position(int64_t value) const;
    int64_t Value(int position) const;
    // The distance in value between two slider positions.
    uint64_t Stride() const { return m_stride; }

private:
    int64_t m_minimum;
    int64_t m_maximum;
    uint64_t m_stride;
    int m_steps;
};

// The decimal number at the start of text (after spaces, with an optional minus);
// 0 when there are no digits; saturates at the int64 limits.
int64_t ParseLeadingInteger(const QString& text);

class CIntegerEdit : public QWidget {
public:
    CIntegerEdit(int64_t minimum, int64_t maximum, int64_t increment, QWidget* parent);

    void SetRange(int64_t minimum, int64_t maximum, int64_t increment);
    // Text and slider position.
    void SetValue(int64_t value);
    // The typed text read as a number.
    int64_t GetValue() const;

    CEditEx* GetEdit() const { return m_edit; }
    QSlider* GetSlider() const { return m_slider; }
    const CSliderScale& GetScale() const { return m_scale; }

    // Called when a slider movement ends (release, or a click or key step).
    void SetSliderEndHandler(std::function<void()> handler) { m_onSliderEnd = std::move(handler); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SliderMoved(int position);

    CEditEx* m_edit;
    QSlider* m_slider;
    CSliderScale m_scale;
    bool m_settingSlider = false;
    std::function<void()> m_onSliderEnd;
};

}  // namespace proptree
