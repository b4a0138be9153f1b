/*
 * Edits an IPv4 address in four line edits, one per byte. SetAddress and GetAddress convert to and
 * from a number whose top byte is the first field, so 0xC0A80001 shows as 192.168.0.1. Typing and
 * the event filter both move between fields through SetFieldFocus.
 */
#include "proptree/IPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace proptree {

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new QIntValidator(0, 255, field));
        field->installEventFilter(this);
        // textEdited fires for typing but not for setText, so SetAddress does not move the focus.
        QObject::connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i + 1 < m_fields.size()) {
                SetFieldFocus(static_cast<int>(i) + 1);
            }
        });
        layout->addWidget(field, 1);
        m_fields[i] = field;
    }
    setFocusProxy(m_fields[0]);
}

void CIPAddressCtrl::SetAddress(uint32_t address) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // The shifts are 24, 16, 8 and 0 for fields 0 to 3.
        m_fields[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
    }
}

uint32_t CIPAddressCtrl::GetAddress() const {
    uint32_t address = 0;
    for (QLineEdit* field : m_fields) {
        // An empty field counts as 0. The clamp keeps an unfinished entry such as 999, which the
        // validator tolerates while typing, from spilling into the neighbouring byte.
        const uint32_t part = std::min(field->text().toUInt(), 255u);
        address = address << 8 | part;
    }
    return address;
}

bool CIPAddressCtrl::IsBlank() const {
    for (QLineEdit* field : m_fields) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

void CIPAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) {
        field->clear();
    }
}

// Ignores an index out of range, so callers may pass index + 1 from the last field.
void CIPAddressCtrl::SetFieldFocus(int field) {
    if (field >= 0 && field < static_cast<int>(m_fields.size())) {
        m_fields[static_cast<size_t>(field)]->setFocus(Qt::OtherFocusReason);
        m_fields[static_cast<size_t>(field)]->selectAll();
    }
}

QLineEdit* CIPAddressCtrl::GetField(int field) const {
    return field >= 0 && field < static_cast<int>(m_fields.size())
               ? m_fields[static_cast<size_t>(field)]
               : nullptr;
}

int CIPAddressCtrl::FieldIndex(QObject* object) const {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i] == object) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = FieldIndex(watched);
    if (index < 0 || event->type() != QEvent::KeyPress) {
        return QFrame::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = m_fields[static_cast<size_t>(index)];
    switch (key->key()) {
        case Qt::Key_Period:
        case Qt::Key_Space:
            if (!field->text().isEmpty()) {
                SetFieldFocus(index + 1);
            }
            // Consumed even when the field is empty, so neither key can skip a byte or reach the
            // text.
            return true;
        case Qt::Key_Backspace:
            if (field->text().isEmpty() || field->cursorPosition() == 0) {
                // With text selected, Backspace deletes the selection as usual instead of changing
                // field.
                if (index > 0 && !field->hasSelectedText()) {
                    SetFieldFocus(index - 1);
                    // Drops the selection SetFieldFocus made; otherwise the next Backspace would
                    // erase the whole byte rather than its last digit.
                    m_fields[static_cast<size_t>(index - 1)]->end(false);
                    return true;
                }
            }
            break;
        case Qt::Key_Left:
            if (field->cursorPosition() == 0 && index > 0) {
                SetFieldFocus(index - 1);
                return true;
            }
            break;
        case Qt::Key_Right:
            // The arrow leaves the field only from its end; elsewhere the line edit moves its own
            // cursor.
            if (field->cursorPosition() == field->text().size() && index + 1 < 4) {
                SetFieldFocus(index + 1);
                return true;
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace proptree
