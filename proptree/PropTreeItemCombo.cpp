/*
 * Keeps the entries and the selected index in the row itself and copies them into a combo box for
 * each edit. Positions in m_entries and in the box are the same, so a commit only has to take over
 * the box's index.
 */
#include "proptree/PropTreeItemCombo.h"

#include <QComboBox>

#include "proptree/PropTree.h"

namespace proptree {

int CPropTreeItemCombo::AddString(const QString& text) {
    m_entries.push_back({text, 0});
    return GetCount() - 1;
}

void CPropTreeItemCombo::SetItemData(int index, int64_t data) {
    if (index >= 0 && index < GetCount()) {
        m_entries[static_cast<size_t>(index)].data = data;
    }
}

QString CPropTreeItemCombo::GetString(int index) const {
    return index >= 0 && index < GetCount() ? m_entries[static_cast<size_t>(index)].text
                                            : QString();
}

void CPropTreeItemCombo::SetCurSel(int index) {
    m_selected = index >= 0 && index < GetCount() ? index : -1;
}

int64_t CPropTreeItemCombo::GetItemValue() {
    return m_selected >= 0 ? m_entries[static_cast<size_t>(m_selected)].data : 0;
}

// The search stops at the first match: with data 5, 7, 7 the value 7 selects index 1, and 9 leaves
// -1, which then reads back as 0.
void CPropTreeItemCombo::SetItemValue(int64_t value) {
    m_selected = -1;
    for (int i = 0; i < GetCount(); ++i) {
        if (m_entries[static_cast<size_t>(i)].data == value) {
            m_selected = i;
            break;
        }
    }
}

void CPropTreeItemCombo::DrawAttribute(QPainter& painter, const QRect& rc) {
    DrawValueText(painter, rc, GetString(m_selected));
}

QComboBox* CPropTreeItemCombo::Combo() const {
    return static_cast<QComboBox*>(GetEditor());
}

void CPropTreeItemCombo::OnRefresh() {
    if (Combo() != nullptr) {
        Combo()->setCurrentIndex(m_selected);
    }
}

void CPropTreeItemCombo::OnCommit() {
    if (Combo() != nullptr) {
        m_selected = Combo()->currentIndex();
        HideEditor();
    }
}

void CPropTreeItemCombo::OnActivate() {
    m_chosen = false;
    if (Combo() == nullptr) {
        auto* combo = new QComboBox(GetCtrlParent());
        combo->setFont(GetPropTree()->GetNormalFont());
        SetEditor(combo);
        // activated comes from user action only; setCurrentIndex does not emit it, so filling the
        // box cannot commit. m_chosen is set first because CommitChanges notifies the listener,
        // which may ask CommittedByChoice.
        QObject::connect(combo, &QComboBox::activated, combo, [this](int) {
            m_chosen = true;
            CommitChanges();
        });
        WatchEditorKeys({combo}, [this] { m_chosen = true; });
    }
    // Entries may have been added since the last edit, so the list is rebuilt. Adding to an empty
    // box selects its first entry; setting the index afterwards restores the row's selection,
    // including none for -1.
    Combo()->clear();
    for (const ENTRY& entry : m_entries) {
        Combo()->addItem(entry.text);
    }
    Combo()->setCurrentIndex(m_selected);
    PlaceEditor(Combo(), GetAttributeRect());
    Combo()->setFocus(Qt::OtherFocusReason);
}

}  // namespace proptree
