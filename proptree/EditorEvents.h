// Watches an editor widget for the events that end an edit: Enter, Escape and the loss
// of focus. Rows are not QObjects, so each editor gets one of these as its event filter;
// it is a child of the editor and dies with it.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace proptree {

class CEditorEvents : public QObject {
public:
    struct HANDLERS {
        // Return or Enter; the key is consumed when this is set.
        std::function<void()> onEnter;
        std::function<void()> onEscape;
        // The focus left the watched widget; next is the widget that gets it (may be null).
        std::function<void(QWidget* next)> onFocusOut;
    };

    // Installs a filter on each widget; the filter belongs to the first one.
    static CEditorEvents* Install(std::initializer_list<QWidget*> widgets, HANDLERS handlers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CEditorEvents(QObject* parent, HANDLERS handlers);

    HANDLERS m_handlers;
};

// True when widget is owner or lies inside it.
bool IsWithin(const QWidget* widget, const QWidget* owner);

}  // namespace proptree
