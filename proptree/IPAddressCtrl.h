// An IPv4 address editor: four fields of 0 to 255 separated by dots. Typing a third digit
// or a dot moves to the next field, Backspace in an empty field and the arrow keys at a
// field's edge move back and forth. Empty fields count as 0. Any program may use it.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

namespace proptree {

class CIPAddressCtrl : public QFrame {
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    // Bits 31-24 go to the first field.
    void SetAddress(uint32_t address);
    uint32_t GetAddress() const;
    bool IsBlank() const;
    void ClearAddress();
    void SetFieldFocus(int field);
    QLineEdit* GetField(int field) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int FieldIndex(QObject* object) const;

    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace proptree
