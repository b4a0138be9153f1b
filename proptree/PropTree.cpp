/*
 * Turns the events of an inner row view into focus, expansion, scrolling and editing of the tree.
 * Geometry comes from two parallel lists, the visible rows and their tops, which are rebuilt on
 * demand once the shape has changed; painting, hit testing and scrolling read them. One row at
 * most is active, and both ways of ending its edit clear the tree's active pointer before the
 * row's own commit or cancel code runs. Code that adds, removes, expands or collapses rows must go
 * through ShapeChanged, or these lists keep stale pointers.
 */
#include "proptree/PropTree.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace proptree {
namespace {

constexpr int kIndent = 16;
constexpr int kInfoPaneHeight = 64;
constexpr int kSplitterGrip = 3;
constexpr int kMinColumn = 20;

}  // namespace

// The scrolling list of rows; its events go to the tree.
class CPropTree::CRowView : public QAbstractScrollArea {
public:
    CRowView(CPropTree& tree) : QAbstractScrollArea(&tree), m_tree(tree) {}

protected:
    void paintEvent(QPaintEvent*) override { m_tree.PaintRows(); }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        m_tree.ViewResized();
    }
    void mousePressEvent(QMouseEvent* event) override { m_tree.MousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override { m_tree.MouseMove(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_tree.MouseRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { m_tree.MouseDoubleClick(event); }
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_tree.KeyPress(event)) {
            QAbstractScrollArea::keyPressEvent(event);
        }
    }
    // Rows are painted relative to the scroll bar's value, so a scroll needs only a repaint and a
    // move of the open editor.
    void scrollContentsBy(int, int) override { m_tree.Scrolled(); }

private:
    CPropTree& m_tree;
};

// The row view is made first because viewport() and verticalScrollBar() go through m_view. The
// focus proxy makes setFocus on the tree land in the row view, where key presses are handled.
CPropTree::CPropTree(QWidget* parent) : QWidget(parent) {
    m_normalFont = font();
    m_boldFont = m_normalFont;
    m_boldFont.setBold(true);
    m_view = new CRowView(*this);
    m_view->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_view);
    // Without tracking, moves arrive only while a button is down, and the cursor would not change
    // when hovering over the splitter.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so the value column keeps its width when the tree grows or shrinks.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_infoPane = new QLabel(this);
    m_infoPane->setFixedHeight(kInfoPaneHeight);
    m_infoPane->setTextFormat(Qt::RichText);
    m_infoPane->setWordWrap(true);
    m_infoPane->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_infoPane->setMargin(4);
    m_infoPane->setFrameShape(QFrame::StyledPanel);
    m_infoPane->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(20);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_infoPane);
}

QWidget* CPropTree::viewport() const {
    return m_view->viewport();
}

QScrollBar* CPropTree::verticalScrollBar() const {
    return m_view->verticalScrollBar();
}

CPropTree::~CPropTree() {
    // An edit still open is dropped, not reported; rows delete their editors, which live
    // in the viewport, so rows go first.
    m_notify = nullptr;
    CancelActive();
    m_focused = nullptr;
    m_roots.clear();
}

void CPropTree::SetColumn(int x) {
    m_column = std::max(kMinColumn, x);
    MoveActiveEditor();
    viewport()->update();
}

// A null item is refused with null. Control ids count up from 1 and are not reused, even after
// DeleteAllItems. The raw pointer is taken before the move empties the unique_ptr.
CPropTreeItem* CPropTree::InsertItem(std::unique_ptr<CPropTreeItem> item, CPropTreeItem* parent) {
    if (!item) {
        return nullptr;
    }
    CPropTreeItem* raw = item.get();
    raw->m_tree = this;
    raw->m_parent = parent;
    raw->m_ctrlId = m_nextCtrlId++;
    if (parent != nullptr) {
        parent->m_children.push_back(std::move(item));
    } else {
        m_roots.push_back(std::move(item));
    }
    ShapeChanged();
    return raw;
}

// The active and focused pointers are dropped before the rows they point to are destroyed. Focus
// is cleared directly rather than through SetFocusedItem, hence the separate info pane update at
// the end.
void CPropTree::DeleteAllItems() {
    CancelActive();
    m_focused = nullptr;
    m_roots.clear();
    ShapeChanged();
    UpdateInfoPane();
}

void CPropTree::UpdatedItems() {
    if (m_activeItem != nullptr && m_activeItem->IsReadOnly()) {
        CancelActive();
    }
    viewport()->update();
}

void CPropTree::SendNotify(int code, CPropTreeItem* item) {
    if (!m_notify) {
        return;
    }
    // Notifications arrive from inside Qt's event handlers: nothing may leave them.
    try {
        m_notify(code, item);
    } catch (const std::exception& e) {
        qWarning("property tree: notification handler failed: %s", e.what());
    } catch (...) {
        qWarning("property tree: notification handler failed");
    }
}

QWidget* CPropTree::GetCtrlParent() const {
    return viewport();
}

void CPropTree::SetFocusedItem(CPropTreeItem* item) {
    if (m_focused == item) {
        return;
    }
    m_focused = item;
    UpdateInfoPane();
    viewport()->update();
}

// Commits the edit of another row first, then scrolls to the item and focuses it even if it is
// read-only or cannot be activated; false then means that only the focus moved. Asking for the row
// already active changes nothing and gives true.
bool CPropTree::ActivateItem(CPropTreeItem* item) {
    if (item == nullptr || item->m_tree != this) {
        return false;
    }
    if (item == m_activeItem) {
        return true;
    }
    CommitActive();
    EnsureVisible(item);
    SetFocusedItem(item);
    if (item->IsReadOnly() || !item->CanActivate()) {
        return false;
    }
    // Marked active before OnActivate, so a commit or cancel that comes from the new editor
    // already finds the row active.
    ItemActivated(item);
    item->OnActivate();
    return true;
}

void CPropTree::CommitActive() {
    if (m_activeItem != nullptr) {
        m_activeItem->CommitChanges();
    }
}

// Both active marks are cleared before OnCancel hides the editor: hiding can move the focus, and
// the focus-out handler calls CommitChanges, which would otherwise commit the edit being dropped.
void CPropTree::CancelActive() {
    CPropTreeItem* item = m_activeItem;
    if (item == nullptr) {
        return;
    }
    ItemDeactivated(item);
    item->m_active = false;
    item->OnCancel();
    viewport()->update();
}

void CPropTree::ItemActivated(CPropTreeItem* item) {
    m_activeItem = item;
    item->m_active = true;
}

void CPropTree::ItemDeactivated(CPropTreeItem* item) {
    if (m_activeItem == item) {
        m_activeItem = nullptr;
    }
    viewport()->update();
}

// Collapsing hides the rows below, so an edit among them is committed and a focus among them moves
// up to the collapsed row. The searches start at the parent, so an edit on the item itself goes
// on, since that row stays visible.
void CPropTree::ExpandItem(CPropTreeItem* item, bool expand) {
    if (item == nullptr || item->m_expanded == expand) {
        return;
    }
    if (!expand) {
        for (CPropTreeItem* p = m_activeItem != nullptr ? m_activeItem->m_parent : nullptr;
             p != nullptr; p = p->m_parent) {
            if (p == item) {
                CommitActive();
                break;
            }
        }
        for (CPropTreeItem* p = m_focused != nullptr ? m_focused->m_parent : nullptr; p != nullptr;
             p = p->m_parent) {
            if (p == item) {
                SetFocusedItem(item);
                break;
            }
        }
    }
    item->m_expanded = expand;
    ShapeChanged();
}

// Expands the ancestors, then scrolls by the least amount: a row above the view goes to its top
// edge, one below it to the bottom edge. With a 200-pixel view at scroll value 0, a row from 240
// to 260 sets the bar to 60.
void CPropTree::EnsureVisible(CPropTreeItem* item) {
    for (CPropTreeItem* p = item != nullptr ? item->m_parent : nullptr; p != nullptr;
         p = p->m_parent) {
        ExpandItem(p, true);
    }
    const int index = IndexOf(item);
    if (index < 0) {
        return;
    }
    // The range may still await the queued flush, and setValue clamps to it, so a newly revealed
    // row could stay out of reach.
    UpdateScrollBars();
    const int top = RowTop(static_cast<size_t>(index));
    const int bottom = RowTop(static_cast<size_t>(index) + 1);
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + viewport()->height()) {
        bar->setValue(bottom - viewport()->height());
    }
}

const std::vector<CPropTreeItem*>& CPropTree::GetVisibleItems() const {
    RebuildVisible();
    return m_visible;
}

// Many rows change shape in a row (a tree build inserts thousands): the visible list and
// the scroll range are brought up to date once, when the event loop comes back, or at once
// where something needs them.
void CPropTree::ShapeChanged() {
    m_visibleValid = false;
    viewport()->update();
    if (m_activeItem != nullptr) {
        FlushShape();
        return;
    }
    // One queued call serves the changes made before it runs. With this as its context, Qt drops
    // the call if the tree is destroyed first.
    if (!m_shapePending) {
        m_shapePending = true;
        QMetaObject::invokeMethod(
            this, [this] { FlushShape(); }, Qt::QueuedConnection);
    }
}

void CPropTree::FlushShape() {
    m_shapePending = false;
    UpdateScrollBars();
    MoveActiveEditor();
}

// Depth-first without recursion, so deep descriptions cannot exhaust the stack.
void CPropTree::RebuildVisible() const {
    if (m_visibleValid) {
        return;
    }
    m_visible.clear();
    m_rowTops.clear();
    std::vector<std::pair<const std::vector<std::unique_ptr<CPropTreeItem>>*, size_t>> stack;
    stack.emplace_back(&m_roots, 0);
    int top = 0;
    // A stack entry is a child list and the index of its next row. A row's children are pushed
    // right after it, so they come before its next sibling. Row heights 20, 20 and 30 give tops 0,
    // 20, 40 and a final 70.
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next >= list->size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before anything is pushed, because emplace_back below may
        // reallocate the stack and leave the references list and next dangling.
        CPropTreeItem* item = (*list)[next++].get();
        m_visible.push_back(item);
        m_rowTops.push_back(top);
        // At least 1 pixel per row keeps the tops strictly increasing, which lets the binary
        // searches settle on a single row.
        top += std::max(1, item->GetHeight());
        if (item->m_expanded && !item->m_children.empty()) {
            stack.emplace_back(&item->m_children, 0);
        }
    }
    m_rowTops.push_back(top);
    m_visibleValid = true;
}

int CPropTree::RowTop(size_t index) const {
    RebuildVisible();
    return index < m_rowTops.size() ? m_rowTops[index] : m_rowTops.back();
}

int CPropTree::IndexOf(const CPropTreeItem* item) const {
    RebuildVisible();
    if (item == nullptr) {
        return -1;
    }
    // Rows are few compared with what a linear pass costs; the index is rebuilt with the list.
    const auto found = std::find(m_visible.begin(), m_visible.end(), item);
    return found == m_visible.end() ? -1 : static_cast<int>(found - m_visible.begin());
}

QRect CPropTree::GetItemRect(const CPropTreeItem* item) const {
    const int index = IndexOf(item);
    if (index < 0) {
        return QRect();
    }
    const int top = RowTop(static_cast<size_t>(index)) - verticalScrollBar()->value();
    const int height = RowTop(static_cast<size_t>(index) + 1) - RowTop(static_cast<size_t>(index));
    return QRect(0, top, viewport()->width(), height);
}

CPropTreeItem* CPropTree::HitTest(const QPoint& point) const {
    RebuildVisible();
    const int y = point.y() + verticalScrollBar()->value();
    if (y < 0 || m_visible.empty()) {
        return nullptr;
    }
    // The first top greater than y belongs to the row after the one hit. With tops 0, 20, 40 and
    // total 60, y = 25 finds index 2 and so row 1; y = 60 finds the end, index 4, which exceeds
    // the 3 rows and gives null.
    const auto after = std::upper_bound(m_rowTops.begin(), m_rowTops.end(), y);
    const size_t index = static_cast<size_t>(after - m_rowTops.begin());
    if (index == 0 || index > m_visible.size()) {
        return nullptr;
    }
    return m_visible[index - 1];
}

QRect CPropTree::ExpanderRect(const CPropTreeItem* item, const QRect& row) const {
    const int x = item->GetDepth() * kIndent + 3;
    return QRect(x, row.top() + (row.height() - 9) / 2, 9, 9);
}

void CPropTree::UpdateScrollBars() {
    RebuildVisible();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(1, viewport()->height()));
    // The range ends where the last row touches the bottom of the view, and is 0 when the rows
    // fit. Lowering it may pull the scroll value back, which comes round through Scrolled.
    bar->setRange(0, std::max(0, m_rowTops.back() - viewport()->height()));
}

void CPropTree::UpdateInfoPane() {
    if (m_focused == nullptr) {
        m_infoPane->clear();
        return;
    }
    // The pane shows rich text, so row texts are escaped to appear literally. Both go into one arg
    // call, so a %2 inside the label is not taken for a placeholder.
    m_infoPane->setText(QStringLiteral("<b>%1</b><br>%2")
                            .arg(m_focused->GetLabelText().toHtmlEscaped(),
                                 m_focused->GetInfoText().toHtmlEscaped()));
}

void CPropTree::MoveActiveEditor() {
    if (m_activeItem != nullptr) {
        m_activeItem->OnMove();
    }
}

void CPropTree::PaintRows() {
    // A paint can come before the queued flush; the scroll value read below must fit the new row
    // list.
    if (m_shapePending) {
        FlushShape();
    }
    RebuildVisible();
    QPainter painter(viewport());
    const int width = viewport()->width();
    const int height = viewport()->height();
    painter.fillRect(QRect(0, 0, width, height), Qt::white);
    const int offset = verticalScrollBar()->value();
    // Starts at the row that covers the scroll value, the last one whose top is not beyond it.
    // Tops 0, 20, 40 and offset 25 start at row 1, drawn from y = -5.
    const auto first = std::upper_bound(m_rowTops.begin(), m_rowTops.end(), offset);
    size_t index =
        first == m_rowTops.begin() ? 0 : static_cast<size_t>(first - m_rowTops.begin()) - 1;
    const QColor gridColor(192, 192, 192);
    const QColor categoryColor(236, 236, 236);
    const QColor selectedColor(0, 120, 215);
    for (; index < m_visible.size(); ++index) {
        const int top = m_rowTops[index] - offset;
        if (top >= height) {
            break;
        }
        CPropTreeItem* item = m_visible[index];
        const QRect row(0, top, width, m_rowTops[index + 1] - m_rowTops[index]);
        const bool parent = !item->m_children.empty();
        const QRect label(0, row.top(), m_column, row.height());
        if (item == m_focused) {
            painter.fillRect(label, selectedColor);
        } else if (parent) {
            painter.fillRect(row, categoryColor);
        }
        if (parent) {
            const QRect box = ExpanderRect(item, row);
            painter.setPen(item == m_focused ? Qt::white : Qt::darkGray);
            painter.drawRect(box);
            painter.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
            if (!item->m_expanded) {
                painter.drawLine(box.center().x(), box.top() + 2, box.center().x(),
                                 box.bottom() - 2);
            }
        }
        const int textLeft = item->GetDepth() * kIndent + kIndent;
        painter.setFont(parent ? m_boldFont : m_normalFont);
        painter.setPen(item == m_focused ? Qt::white : Qt::black);
        const QRect labelText(textLeft, row.top(), std::max(0, m_column - textLeft - 2),
                              row.height());
        painter.drawText(labelText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(item->GetLabelText(), Qt::ElideRight,
                                                          labelText.width()));
        painter.setPen(gridColor);
        painter.drawLine(0, row.bottom(), width, row.bottom());
        if (!parent || item->GetHeight() > 0) {
            painter.drawLine(m_column, row.top(), m_column, row.bottom());
        }
        const QRect attribute(m_column + 1, row.top() + 1, std::max(0, width - m_column - 1),
                              row.height() - 1);
        // The row's own drawing is clipped to its value cell, and restore undoes the font, pen or
        // clip it set before the next row is drawn.
        painter.save();
        painter.setClipRect(attribute);
        item->DrawAttribute(painter, attribute);
        painter.restore();
    }
}

void CPropTree::ViewResized() {
    UpdateScrollBars();
    MoveActiveEditor();
}

void CPropTree::MousePress(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The splitter is tested before the rows, so a press within 3 pixels of it, 97 to 103 for a
    // column at 100, starts a drag and leaves an open edit running.
    if (std::abs(point.x() - m_column) <= kSplitterGrip) {
        m_draggingSplitter = true;
        return;
    }
    CPropTreeItem* item = HitTest(point);
    if (item == nullptr) {
        CommitActive();
        return;
    }
    const QRect row = GetItemRect(item);
    if (!item->m_children.empty() &&
        ExpanderRect(item, row).adjusted(-3, -3, 3, 3).contains(point)) {
        ExpandItem(item, !item->m_expanded);
        SetFocusedItem(item);
        return;
    }
    if (point.x() > m_column) {
        ActivateItem(item);
    } else {
        CommitActive();
        SetFocusedItem(item);
    }
}

void CPropTree::MouseMove(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (m_draggingSplitter) {
        // The inner max keeps the upper bound from falling below the lower one in a view narrower
        // than 40 pixels, which std::clamp does not allow.
        SetColumn(std::clamp(point.x(), kMinColumn,
                             std::max(kMinColumn, viewport()->width() - kMinColumn)));
        return;
    }
    viewport()->setCursor(std::abs(point.x() - m_column) <= kSplitterGrip ? Qt::SplitHCursor
                                                                          : Qt::ArrowCursor);
}

void CPropTree::MouseRelease(QMouseEvent*) {
    m_draggingSplitter = false;
}

// Qt sends a normal press for the first click and this event in place of the second press, so on
// the expander box the press toggles once and this toggles back.
void CPropTree::MouseDoubleClick(QMouseEvent* event) {
    CPropTreeItem* item = HitTest(event->position().toPoint());
    if (item != nullptr && !item->m_children.empty() && event->position().x() < m_column) {
        ExpandItem(item, !item->m_expanded);
    }
}

// Movement keys only choose a new index, applied after the switch; keys that expand, collapse or
// activate return at once. False hands the key to the scroll area's default handling.
bool CPropTree::KeyPress(QKeyEvent* event) {
    RebuildVisible();
    if (m_visible.empty()) {
        return false;
    }
    int index = std::max(0, IndexOf(m_focused));
    const int last = static_cast<int>(m_visible.size()) - 1;
    const int page = std::max(1, viewport()->height() / 40);
    switch (event->key()) {
        case Qt::Key_Up:
            index = std::max(0, index - 1);
            break;
        case Qt::Key_Down:
            index = m_focused == nullptr ? 0 : std::min(last, index + 1);
            break;
        case Qt::Key_PageUp:
            index = std::max(0, index - page);
            break;
        case Qt::Key_PageDown:
            index = std::min(last, index + page);
            break;
        case Qt::Key_Home:
            index = 0;
            break;
        case Qt::Key_End:
            index = last;
            break;
        // Left collapses an expanded row; on a row that is not expanded it goes to the parent, if
        // there is one.
        case Qt::Key_Left:
            if (m_focused != nullptr && m_focused->m_expanded) {
                ExpandItem(m_focused, false);
                return true;
            }
            if (m_focused != nullptr && m_focused->m_parent != nullptr) {
                index = IndexOf(m_focused->m_parent);
            }
            break;
        case Qt::Key_Right:
            if (m_focused != nullptr) {
                ExpandItem(m_focused, true);
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            ActivateItem(m_focused);
            return true;
        default:
            return false;
    }
    SetFocusedItem(m_visible[static_cast<size_t>(index)]);
    EnsureVisible(m_focused);
    return true;
}

void CPropTree::Scrolled() {
    MoveActiveEditor();
    viewport()->update();
}

}  // namespace proptree
