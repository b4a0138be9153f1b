// Integer rows: a 64-bit value drawn in decimal, edited with CIntegerEdit. With the
// notify-on-release flag set, the end of a slider movement reports the value at once;
// otherwise only the commit does. Timestamp rows draw the value without sign.
#pragma once

#include "proptree/PropTreeItem.h"

namespace proptree {

class CIntegerEdit;

class CPropTreeItemIntegerEdit : public CPropTreeItem {
public:
    CPropTreeItemIntegerEdit(int64_t minimum, int64_t maximum, int64_t increment,
                             bool notifyOnRelease);

    int64_t GetMinimum() const { return m_minimum; }
    int64_t GetMaximum() const { return m_maximum; }
    int64_t GetIncrement() const { return m_increment; }
    bool NotifiesOnRelease() const { return m_notifyOnRelease; }
    // The editor (null before the first activation).
    CIntegerEdit* GetIntegerEdit() const;

    int GetHeight() override { return 40; }
    int64_t GetItemValue() override { return m_value; }
    void SetItemValue(int64_t value) override { m_value = value; }
    void DrawAttribute(QPainter& painter, const QRect& rc) override;
    void OnRefresh() override;
    void OnCommit() override;
    void OnActivate() override;
    bool CanActivate() const override { return true; }

protected:
    virtual QString ValueText() const;
    int64_t Value() const { return m_value; }

private:
    void SliderEnded();

    int64_t m_value = 0;
    int64_t m_minimum;
    int64_t m_maximum;
    int64_t m_increment;
    bool m_notifyOnRelease;
};

class CPropTreeItemTimestampEdit : public CPropTreeItemIntegerEdit {
public:
    using CPropTreeItemIntegerEdit::CPropTreeItemIntegerEdit;
    // Sets the 64-bit value the row shows and edits; returns it.
    uint64_t SetValue64(uint64_t value);

protected:
    QString ValueText() const override;
};

}  // namespace proptree
