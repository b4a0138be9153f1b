/*
 * Keeps the text in m_text and lends it to a line edit that is created once and reused; only
 * OnCommit copies the text back.
 */
#include "proptree/PropTreeItemEdit.h"

#include <QLineEdit>

#include "proptree/PropTree.h"

namespace proptree {

QLineEdit* CPropTreeItemEdit::Edit() const {
    return static_cast<QLineEdit*>(GetEditor());
}

void CPropTreeItemEdit::DrawAttribute(QPainter& painter, const QRect& rc) {
    DrawValueText(painter, rc, m_text);
}

void CPropTreeItemEdit::OnRefresh() {
    if (Edit() != nullptr) {
        Edit()->setText(m_text);
    }
}

void CPropTreeItemEdit::OnCommit() {
    if (Edit() != nullptr) {
        m_text = Edit()->text();
        HideEditor();
    }
}

void CPropTreeItemEdit::OnActivate() {
    if (Edit() == nullptr) {
        auto* edit = new QLineEdit(GetCtrlParent());
        edit->setFont(GetPropTree()->GetNormalFont());
        SetEditor(edit);
        WatchEditorKeys({edit});
    }
    // Text left in the box by a cancelled edit is overwritten here. Selecting comes after setText,
    // which would clear the selection, so typing replaces the whole value.
    Edit()->setText(m_text);
    Edit()->selectAll();
    PlaceEditor(Edit(), GetAttributeRect());
    Edit()->setFocus(Qt::OtherFocusReason);
}

}  // namespace proptree
