/*
 * Holds a boolean in m_value and the state last made known to the listener in m_reported. A click
 * in the check box stores and reports at once, so the commit that later hides the box finds both
 * equal and sends nothing.
 */
#include "proptree/PropTreeItemCheck.h"

#include <QCheckBox>

#include "proptree/PropTree.h"

namespace proptree {

QCheckBox* CPropTreeItemCheck::Box() const {
    return static_cast<QCheckBox*>(GetEditor());
}

int64_t CPropTreeItemCheck::GetItemValue() {
    return m_value ? 1 : 0;
}

// The owner sets what the device holds, so that state counts as reported.
void CPropTreeItemCheck::SetItemValue(int64_t value) {
    m_value = value != 0;
    m_reported = m_value;
}

void CPropTreeItemCheck::DrawAttribute(QPainter& painter, const QRect& rc) {
    DrawValueText(painter, rc, m_value ? QStringLiteral("[TRUE]") : QStringLiteral("[FALSE]"));
}

void CPropTreeItemCheck::OnRefresh() {
    if (Box() != nullptr) {
        Box()->setChecked(m_value);
    }
}

void CPropTreeItemCheck::OnCommit() {
    if (Box() != nullptr) {
        m_value = Box()->isChecked();
        HideEditor();
    }
}

bool CPropTreeItemCheck::HasChangesToReport() {
    return m_value != m_reported;
}

void CPropTreeItemCheck::OnActivate() {
    if (Box() == nullptr) {
        auto* box = new QCheckBox(GetCtrlParent());
        SetEditor(box);
        // setChecked does not emit clicked, so OnRefresh and OnActivate cause no notification. The
        // box as context object ends the connection when it is deleted.
        QObject::connect(box, &QCheckBox::clicked, box, [this](bool checked) {
            m_value = checked;
            m_reported = checked;
            if (GetPropTree() != nullptr) {
                GetPropTree()->SendNotify(PTN_ITEMCHANGED, this);
            }
        });
        WatchEditorKeys({box});
    }
    // SetCheckState leaves m_reported alone, so the baseline is taken anew for each edit.
    m_reported = m_value;
    Box()->setChecked(m_value);
    PlaceEditor(Box(), GetAttributeRect());
    Box()->setFocus(Qt::OtherFocusReason);
}

}  // namespace proptree
