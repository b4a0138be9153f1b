// Boolean rows: "[TRUE]" or "[FALSE]", edited with a check box. A click reports the new
// state at once (the value is written when clicked); the commit that follows when the
// box loses the focus reports only a state that was not reported yet.
#pragma once

#include "proptree/PropTreeItem.h"

class QCheckBox;

namespace proptree {

class CPropTreeItemCheck : public CPropTreeItem {
public:
    bool GetCheckState() const { return m_value; }
    void SetCheckState(bool value) { m_value = value; }

    int GetHeight() override { return 40; }
    // 1 or 0; any nonzero value is true.
    int64_t GetItemValue() override;
    void SetItemValue(int64_t value) override;
    void DrawAttribute(QPainter& painter, const QRect& rc) override;
    void OnRefresh() override;
    void OnCommit() override;
    void OnActivate() override;
    bool CanActivate() const override { return true; }

protected:
    bool HasChangesToReport() override;

private:
    QCheckBox* Box() const;

    bool m_value = false;
    bool m_reported = false;
};

}  // namespace proptree
