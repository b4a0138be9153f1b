// Text rows: a value shown as text and edited in a one-line edit box.
#pragma once

#include "proptree/PropTreeItem.h"

class QLineEdit;

namespace proptree {

class CPropTreeItemEdit : public CPropTreeItem {
public:
    void SetText(const QString& text) { m_text = text; }
    const QString& GetText() const { return m_text; }

    void DrawAttribute(QPainter& painter, const QRect& rc) override;
    void OnRefresh() override;
    void OnCommit() override;
    void OnActivate() override;
    bool CanActivate() const override { return true; }

private:
    QLineEdit* Edit() const;

    QString m_text;
};

// A text row 40 pixels high.
class CPropTreeItemEditX : public CPropTreeItemEdit {
public:
    int GetHeight() override { return 40; }
};

}  // namespace proptree
