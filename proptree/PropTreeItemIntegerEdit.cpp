/*
 * Edits a 64-bit integer with a CIntegerEdit built from the row's limits and increment. The value
 * comes back from the editor in two ways: at the end of a slider movement, while the edit goes on,
 * and at the commit, which ends it.
 */
#include "proptree/PropTreeItemIntegerEdit.h"

#include "proptree/IntegerEdit.h"
#include "proptree/PropTree.h"

namespace proptree {

CPropTreeItemIntegerEdit::CPropTreeItemIntegerEdit(int64_t minimum, int64_t maximum,
                                                   int64_t increment, bool notifyOnRelease)
    : m_minimum(minimum),
      m_maximum(maximum),
      m_increment(increment),
      m_notifyOnRelease(notifyOnRelease) {}

CIntegerEdit* CPropTreeItemIntegerEdit::GetIntegerEdit() const {
    return static_cast<CIntegerEdit*>(GetEditor());
}

QString CPropTreeItemIntegerEdit::ValueText() const {
    return QString::number(m_value);
}

void CPropTreeItemIntegerEdit::DrawAttribute(QPainter& painter, const QRect& rc) {
    DrawValueText(painter, rc, ValueText());
}

void CPropTreeItemIntegerEdit::OnRefresh() {
    if (GetIntegerEdit() != nullptr) {
        GetIntegerEdit()->SetValue(m_value);
    }
}

void CPropTreeItemIntegerEdit::OnCommit() {
    if (GetIntegerEdit() != nullptr) {
        HideEditor();
        m_value = GetIntegerEdit()->GetValue();
    }
}

// Runs only as the editor's handler, so the editor exists. The value is stored even without the
// notify flag; a later Escape therefore keeps the slider's value and drops only what was changed
// after it.
void CPropTreeItemIntegerEdit::SliderEnded() {
    m_value = GetIntegerEdit()->GetValue();
    if (m_notifyOnRelease && GetPropTree() != nullptr) {
        GetPropTree()->SendNotify(PTN_ITEMCHANGED, this);
    }
}

void CPropTreeItemIntegerEdit::OnActivate() {
    if (GetIntegerEdit() == nullptr) {
        auto* editor = new CIntegerEdit(m_minimum, m_maximum, m_increment, GetCtrlParent());
        editor->setFont(GetPropTree()->GetNormalFont());
        SetEditor(editor);
        editor->SetSliderEndHandler([this] { SliderEnded(); });
        // The focus goes to the inner edit box, not to the surrounding widget, so that is where
        // the keys must be watched.
        WatchEditorKeys({editor->GetEdit()});
    }
    CIntegerEdit* editor = GetIntegerEdit();
    editor->SetValue(m_value);
    PlaceEditor(editor, GetAttributeRect());
    editor->GetEdit()->setFocus(Qt::OtherFocusReason);
    editor->GetEdit()->selectAll();
}

uint64_t CPropTreeItemTimestampEdit::SetValue64(uint64_t value) {
    SetItemValue(static_cast<int64_t>(value));
    return value;
}

// Values from 2^63 up are stored as negative numbers; casting back restores them, so a stored -1
// is drawn as 18446744073709551615.
QString CPropTreeItemTimestampEdit::ValueText() const {
    return QString::number(static_cast<uint64_t>(Value()));
}

}  // namespace proptree
