// One row of a CPropTree: a label on the left, a value column (the attribute rectangle)
// on the right, an info text for the info pane, and child rows. Rows are created by the
// caller and handed to the tree with CPropTree::InsertItem, which owns them from then
// on. A row that edits its value owns its editor widget: created on first activation as
// a child of the tree's control parent, shown while editing, hidden at commit, deleted
// with the row. Everything runs on the user-interface thread.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QWidget;

namespace proptree {

class CPropTree;

class CPropTreeItem {
public:
    CPropTreeItem();
    virtual ~CPropTreeItem();
    CPropTreeItem(const CPropTreeItem&) = delete;
    CPropTreeItem& operator=(const CPropTreeItem&) = delete;

    // Draws the value column; the base draws nothing.
    virtual void DrawAttribute(QPainter& painter, const QRect& rc);
    // Row height in pixels.
    virtual int GetHeight();
    // The row's value where it has a numeric one (64-bit: rows never narrow a value).
    virtual int64_t GetItemValue();
    virtual void SetItemValue(int64_t value);
    // The attribute rectangle moved: move an existing editor there.
    virtual void OnMove();
    // Show the value again in an existing editor.
    virtual void OnRefresh();
    // The edit ends: hide the editor and take its value.
    virtual void OnCommit();
    // The user activated a writable row: show the editor.
    virtual void OnActivate();
    // The edit is dropped (Escape, tree reset): hide the editor, keep the value.
    virtual void OnCancel();
    // Whether the row has an editor to show; plain rows have none.
    virtual bool CanActivate() const { return false; }

    // Ends an active edit: OnCommit, then the item-changed notification to the tree's
    // listener. Does nothing when the row is not being edited.
    void CommitChanges();
    bool IsActive() const { return m_active; }

    void SetLabelText(const QString& text) { m_label = text; }
    const QString& GetLabelText() const { return m_label; }
    void SetInfoText(const QString& text) { m_info = text; }
    const QString& GetInfoText() const { return m_info; }
    void Expand(bool expand = true);
    bool IsExpanded() const { return m_expanded; }
    void ReadOnly(bool readOnly = true);
    bool IsReadOnly() const { return m_readOnly; }
    int GetCtrlID() const { return m_ctrlId; }

    CPropTreeItem* GetParent() const { return m_parent; }
    const std::vector<std::unique_ptr<CPropTreeItem>>& GetChildren() const { return m_children; }
    int GetDepth() const;
    CPropTree* GetPropTree() const { return m_tree; }
    // The value column of the row in the tree's control parent; empty while not shown.
    QRect GetAttributeRect() const;
    // The row's editor window (null before the first activation).
    QWidget* GetEditor() const { return m_editor; }

protected:
    // Whether a commit has something to report; when false CommitChanges sends no
    // notification.
    virtual bool HasChangesToReport() { return true; }
    // Value text in the tree's normal font when read-only, bold otherwise; black,
    // single line, vertically centred.
    void DrawValueText(QPainter& painter, const QRect& rc, const QString& text);
    // The tree's control parent, the parent of editor windows.
    QWidget* GetCtrlParent() const;
    // Places an editor on rc and shows it without raising other windows above it.
    static void PlaceEditor(QWidget* editor, const QRect& rc);

    // SetEditor hands the row its editor window, which it deletes with itself. The base
    // OnMove moves it to the attribute rectangle and the base OnCancel hides it.
    void SetEditor(QWidget* editor);
    void HideEditor();
    // The usual way an edit ends: Enter commits (and gives the tree the focus back),
    // Escape cancels, and focus leaving the editor (owner and its children) commits.
    // beforeEnter runs first on Enter.
    void WatchEditorKeys(std::initializer_list<QWidget*> widgets,
                         std::function<void()> beforeEnter = {});

private:
    friend class CPropTree;

    QString m_label;
    QString m_info;
    bool m_expanded = false;
    bool m_readOnly = false;
    bool m_active = false;
    int m_ctrlId = 0;
    CPropTree* m_tree = nullptr;
    CPropTreeItem* m_parent = nullptr;
    std::vector<std::unique_ptr<CPropTreeItem>> m_children;
    QPointer<QWidget> m_editor;
};

// A plain row (categories) 40 pixels high.
class CPropTreeItemX : public CPropTreeItem {
public:
    int GetHeight() override { return 40; }
};

}  // namespace proptree
