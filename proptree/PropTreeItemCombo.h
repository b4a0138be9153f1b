// List rows: a choice among entries, each a text with 64-bit item data; the row's value
// is the data of the selected entry. A value that no entry carries leaves the row
// without a selection. Picking an entry in the drop-down list (or Enter) commits at
// once and counts as an explicit choice; a commit because the focus left does not.
#pragma once

#include <vector>

#include "proptree/PropTreeItem.h"

class QComboBox;

namespace proptree {

class CPropTreeItemCombo : public CPropTreeItem {
public:
    int AddString(const QString& text);
    void SetItemData(int index, int64_t data);
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    QString GetString(int index) const;
    // -1 when nothing is selected.
    int GetCurSel() const { return m_selected; }
    void SetCurSel(int index);
    // Whether the last commit came from the user picking an entry.
    bool CommittedByChoice() const { return m_chosen; }

    // The selected entry's data (0 without a selection); selects the first entry
    // carrying value, or none.
    int64_t GetItemValue() override;
    void SetItemValue(int64_t value) override;
    void DrawAttribute(QPainter& painter, const QRect& rc) override;
    void OnRefresh() override;
    void OnCommit() override;
    void OnActivate() override;
    bool CanActivate() const override { return true; }

private:
    struct ENTRY {
        QString text;
        int64_t data;
    };

    QComboBox* Combo() const;

    std::vector<ENTRY> m_entries;
    int m_selected = -1;
    bool m_chosen = false;
};

// A list row 40 pixels high.
class CPropTreeItemComboX : public CPropTreeItemCombo {
public:
    int GetHeight() override { return 40; }
};

}  // namespace proptree
