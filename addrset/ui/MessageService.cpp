/*
 * Shows messages through QMessageBox's static calls, each of which returns only after the user has
 * closed the box.
 */
#include "addrset/ui/MessageService.h"

#include <QMessageBox>

#include "addrset/core/AddrsetTexts.h"

namespace addrset {

void CMessageBoxService::Show(QWidget* parent, const QString& text, bool failure) {
    if (failure) {
        QMessageBox::warning(parent, QString::fromUtf8(text::kErrorCaption), text);
    } else {
        QMessageBox::information(parent, QString::fromUtf8(text::kTitle), text);
    }
}

}  // namespace addrset
