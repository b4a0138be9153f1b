// Our property tree: a scrolling two-column list of rows (label | value) grouped under
// expandable parents, with a movable splitter column and an info pane that shows the
// selected row's label and info text. The tree owns its rows; editors are the rows' own
// widgets, parented to the control parent (the list's viewport). Clicking the value of
// a selected writable row, or Enter/F2 on it, activates it; the edit ends with the row's
// CommitChanges, which sends the listener the item-changed notification. Only rows that
// are on screen are drawn, and the visible-row list is rebuilt only when the shape of
// the tree changes, so large trees stay quick. User-interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "proptree/PropTreeItem.h"

class QLabel;
class QScrollBar;

namespace proptree {

// The notification sent when a row's value was committed (or a row sent it itself).
inline constexpr int PTN_ITEMCHANGED = -1105;

class CPropTree : public QWidget {
public:
    using NotifyHandler = std::function<void(int code, CPropTreeItem* item)>;

    explicit CPropTree(QWidget* parent = nullptr);
    ~CPropTree() override;

    // The x position of the splitter between the label and the value column.
    void SetColumn(int x);
    int GetColumn() const { return m_column; }

    // Appends item under parent (null: at the top level); returns the item, now owned
    // by the tree.
    CPropTreeItem* InsertItem(std::unique_ptr<CPropTreeItem> item, CPropTreeItem* parent = nullptr);
    // Removes every row (an active edit is dropped first).
    void DeleteAllItems();
    // Row states changed (read-only, values): redraw.
    void UpdatedItems();
    const std::vector<std::unique_ptr<CPropTreeItem>>& GetRootItems() const { return m_roots; }

    // Receives every notification the rows send.
    void SetNotifyHandler(NotifyHandler handler) { m_notify = std::move(handler); }
    // Passes a notification to the handler; nothing thrown there leaves this call.
    void SendNotify(int code, CPropTreeItem* item);

    QWidget* GetCtrlParent() const;
    const QFont& GetNormalFont() const { return m_normalFont; }
    const QFont& GetBoldFont() const { return m_boldFont; }

    void SetFocusedItem(CPropTreeItem* item);
    CPropTreeItem* GetFocusedItem() const { return m_focused; }
    // Starts editing item (selected first) unless it is read-only.
    bool ActivateItem(CPropTreeItem* item);
    CPropTreeItem* GetActiveItem() const { return m_activeItem; }
    // Ends the active edit with a commit, or drops it.
    void CommitActive();
    void CancelActive();

    // Expands or collapses a row (an active edit below it is committed first).
    void ExpandItem(CPropTreeItem* item, bool expand);
    void EnsureVisible(CPropTreeItem* item);

    // Rows now shown, top to bottom (children of collapsed rows left out).
    const std::vector<CPropTreeItem*>& GetVisibleItems() const;
    // Row rectangle in viewport coordinates; empty when the row is not shown.
    QRect GetItemRect(const CPropTreeItem* item) const;
    // The row at a viewport point, or null.
    CPropTreeItem* HitTest(const QPoint& point) const;
    QLabel* GetInfoPane() const { return m_infoPane; }
    // The scrolling area the rows are drawn in (the control parent).
    QWidget* viewport() const;
    QScrollBar* verticalScrollBar() const;

private:
    friend class CPropTreeItem;
    class CRowView;

    // Events of the row view.
    void PaintRows();
    void ViewResized();
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void MouseDoubleClick(QMouseEvent* event);
    bool KeyPress(QKeyEvent* event);
    void Scrolled();

    void ItemActivated(CPropTreeItem* item);
    void ItemDeactivated(CPropTreeItem* item);
    void ShapeChanged();
    void FlushShape();
    void RebuildVisible() const;
    void UpdateScrollBars();
    void UpdateInfoPane();
    void MoveActiveEditor();
    int RowTop(size_t index) const;
    int IndexOf(const CPropTreeItem* item) const;
    QRect ExpanderRect(const CPropTreeItem* item, const QRect& row) const;

    std::vector<std::unique_ptr<CPropTreeItem>> m_roots;
    mutable std::vector<CPropTreeItem*> m_visible;
    // Top of each visible row, plus the total height at the end.
    mutable std::vector<int> m_rowTops;
    mutable bool m_visibleValid = false;
    bool m_shapePending = false;
    NotifyHandler m_notify;
    CPropTreeItem* m_focused = nullptr;
    CPropTreeItem* m_activeItem = nullptr;
    int m_column = 100;
    bool m_draggingSplitter = false;
    int m_nextCtrlId = 1;
    QFont m_normalFont;
    QFont m_boldFont;
    CRowView* m_view = nullptr;
    QLabel* m_infoPane = nullptr;
};

}  // namespace proptree
