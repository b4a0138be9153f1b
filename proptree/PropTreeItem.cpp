/*
 * Supplies a row's default behaviour and runs the end of its edit. CommitChanges, reached from the
 * tree or from the editor's Enter key and focus loss, fixes the order: deactivate, commit, notify.
 * A row may exist without a tree; its value rectangle is then empty, its control parent null, and
 * no notification goes out. The row owns one editor widget at a time and deletes it in its
 * destructor.
 */
#include "proptree/PropTreeItem.h"

#include <QPainter>
#include <QWidget>

#include "proptree/EditorEvents.h"
#include "proptree/PropTree.h"

namespace proptree {

CPropTreeItem::CPropTreeItem() = default;

CPropTreeItem::~CPropTreeItem() {
    delete m_editor.data();
}

void CPropTreeItem::DrawAttribute(QPainter&, const QRect&) {}

int CPropTreeItem::GetHeight() {
    return 20;
}

int64_t CPropTreeItem::GetItemValue() {
    return 0;
}

void CPropTreeItem::SetItemValue(int64_t) {}

void CPropTreeItem::OnMove() {
    if (m_editor != nullptr) {
        m_editor->setGeometry(GetAttributeRect());
    }
}

void CPropTreeItem::OnRefresh() {}

void CPropTreeItem::OnCommit() {}

void CPropTreeItem::OnActivate() {}

void CPropTreeItem::OnCancel() {
    HideEditor();
}

// The notification comes last, after OnCommit has finished and only if HasChangesToReport agrees;
// nothing here touches the row after it.
void CPropTreeItem::CommitChanges() {
    if (!m_active) {
        return;
    }
    // Cleared first: hiding the editor moves the focus, and that must not commit twice.
    if (m_tree != nullptr) {
        m_tree->ItemDeactivated(this);
    }
    m_active = false;
    OnCommit();
    if (m_tree != nullptr && HasChangesToReport()) {
        m_tree->SendNotify(PTN_ITEMCHANGED, this);
    }
}

void CPropTreeItem::Expand(bool expand) {
    if (m_tree != nullptr) {
        m_tree->ExpandItem(this, expand);
    } else {
        m_expanded = expand;
    }
}

// Only sets the flag; an edit already open goes on until the tree's UpdatedItems drops it.
void CPropTreeItem::ReadOnly(bool readOnly) {
    m_readOnly = readOnly;
}

int CPropTreeItem::GetDepth() const {
    int depth = 0;
    for (const CPropTreeItem* p = m_parent; p != nullptr; p = p->m_parent) {
        ++depth;
    }
    return depth;
}

// The same cell that PaintRows draws: with the column at 100 and a 300-pixel view, x starts at 101
// and the width is 199.
QRect CPropTreeItem::GetAttributeRect() const {
    if (m_tree == nullptr) {
        return QRect();
    }
    const QRect row = m_tree->GetItemRect(this);
    if (row.isEmpty()) {
        return QRect();
    }
    return QRect(m_tree->GetColumn() + 1, row.top() + 1,
                 std::max(0, row.width() - m_tree->GetColumn() - 1), row.height() - 1);
}

void CPropTreeItem::DrawValueText(QPainter& painter, const QRect& rc, const QString& text) {
    if (m_tree != nullptr) {
        painter.setFont(IsReadOnly() ? m_tree->GetNormalFont() : m_tree->GetBoldFont());
    }
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(rc.adjusted(3, 0, -2, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

QWidget* CPropTreeItem::GetCtrlParent() const {
    return m_tree != nullptr ? m_tree->GetCtrlParent() : nullptr;
}

void CPropTreeItem::PlaceEditor(QWidget* editor, const QRect& rc) {
    editor->setGeometry(rc);
    editor->show();
}

}  // namespace proptree

namespace proptree {

void CPropTreeItem::SetEditor(QWidget* editor) {
    delete m_editor.data();
    m_editor = editor;
}

void CPropTreeItem::HideEditor() {
    if (m_editor != nullptr) {
        m_editor->hide();
    }
}

void CPropTreeItem::WatchEditorKeys(std::initializer_list<QWidget*> widgets,
                                    std::function<void()> beforeEnter) {
    CEditorEvents::HANDLERS handlers;
    handlers.onEnter = [this, beforeEnter] {
        if (beforeEnter) {
            beforeEnter();
        }
        // Copied because the listener notified by CommitChanges may delete this row; after that
        // call only the local pointer is used.
        CPropTree* tree = m_tree;
        CommitChanges();
        if (tree != nullptr) {
            tree->setFocus(Qt::OtherFocusReason);
        }
    };
    handlers.onEscape = [this] {
        if (m_tree != nullptr && m_active) {
            m_tree->CancelActive();
            m_tree->setFocus(Qt::OtherFocusReason);
        }
    };
    // Focus moving between parts of the same editor does not end the edit; a move outside it
    // commits. After Enter or Escape the row is already inactive, so this CommitChanges returns at
    // once.
    handlers.onFocusOut = [this](QWidget* next) {
        if (!IsWithin(next, m_editor)) {
            CommitChanges();
        }
    };
    CEditorEvents::Install(widgets, std::move(handlers));
}

}  // namespace proptree
