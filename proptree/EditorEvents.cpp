/*
 * Turns key presses and focus loss on editor widgets into callbacks. Install attaches one filter
 * to several widgets, and eventFilter consumes only keys that have a handler.
 */
#include "proptree/EditorEvents.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

namespace proptree {

CEditorEvents::CEditorEvents(QObject* parent, HANDLERS handlers)
    : QObject(parent), m_handlers(std::move(handlers)) {}

CEditorEvents* CEditorEvents::Install(std::initializer_list<QWidget*> widgets, HANDLERS handlers) {
    // The list must not be empty. When the first widget is destroyed, the filter goes too and the
    // others are no longer watched.
    auto* filter = new CEditorEvents(*widgets.begin(), std::move(handlers));
    for (QWidget* widget : widgets) {
        widget->installEventFilter(filter);
    }
    return filter;
}

bool CEditorEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_handlers.onEnter) {
            m_handlers.onEnter();
            return true;
        }
        if (key->key() == Qt::Key_Escape && m_handlers.onEscape) {
            m_handlers.onEscape();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut && m_handlers.onFocusOut) {
        const auto* focus = static_cast<QFocusEvent*>(event);
        // A popup (a combo box list) takes the focus only for a while.
        if (focus->reason() != Qt::PopupFocusReason) {
            // The event still goes on to the editor through the base class, so the handler must
            // not delete the editor directly.
            m_handlers.onFocusOut(QApplication::focusWidget());
        }
    }
    return QObject::eventFilter(watched, event);
}

bool IsWithin(const QWidget* widget, const QWidget* owner) {
    // A null widget, as when focus leaves the application, gives false.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w == owner) {
            return true;
        }
    }
    return false;
}

}  // namespace proptree
