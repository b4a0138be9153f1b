/*
 * Shows the control's questions and errors as modal Qt message boxes and translates the button
 * pressed into the IDOK, IDYES and IDNO values that callers compare with.
 */
#include "nodescope/Prompt.h"

#include <QMessageBox>

namespace nodescope {
namespace {

class CMessageBoxPrompt : public IPrompt {
public:
    int MessageBox(QWidget* parent, const QString& text, const QString& caption, EPromptIcon icon,
                   EPromptButtons buttons) override {
        QMessageBox box(
            icon == EPromptIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
            text,
            buttons == EPromptButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
            parent);
        // Blocks in a nested event loop until the box is closed, so other events can still reach
        // the program meanwhile.
        const int answer = box.exec();
        if (answer == QMessageBox::Yes) {
            return IDYES;
        }
        if (answer == QMessageBox::No) {
            return IDNO;
        }
        return IDOK;
    }
};

}  // namespace

IPrompt& DefaultPrompt() {
    static CMessageBoxPrompt prompt;
    return prompt;
}

}  // namespace nodescope
