/*
 * Tags controls with a dynamic Qt property and finds them by searching the dialog's descendants at
 * every depth.
 */
#include "addrset/ui/ControlIds.h"

#include <QVariant>
#include <QWidget>

namespace addrset {

void SetControlId(QObject& control, int id) {
    control.setProperty(kControlIdProperty, id);
}

QWidget* FindControl(const QWidget& dialog, int id) {
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        const QVariant value = child->property(kControlIdProperty);
        // Widgets without an id give an invalid value, which toInt() would turn into 0.
        if (value.isValid() && value.toInt() == id) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace addrset
