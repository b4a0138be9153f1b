/*
 * Shows message boxes and file dialogs through Qt, or answers the same calls from queues without
 * showing anything. The Qt methods hold a COpenScope while they block, which keeps the count
 * behind OpenCount above 0. The recorded methods never touch that count, so it stays 0 for them.
 */
#include "snapview/seams/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace snapview {

namespace {

// Counts an open box or dialog for the lifetime of the scope.
class COpenScope {
public:
    // Holds a reference, so the counter must outlive the scope. Nested boxes add up: a second one
    // opened from the first one's event loop makes 2, then the count falls to 1 and 0.
    explicit COpenScope(int& count) : m_count(count) { ++m_count; }
    ~COpenScope() { --m_count; }
    // A copy would decrement a second time for a single increment.
    COpenScope(const COpenScope&) = delete;
    COpenScope& operator=(const COpenScope&) = delete;

private:
    int& m_count;
};

}  // namespace

EAnswer CQtPrompts::MessageBox(QWidget* parent, const QString& caption, const QString& text,
                               EIcon icon, EButtons buttons) {
    COpenScope open(m_open);
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // There is no default case, so an EIcon value without a case leaves the box with no icon.
    switch (icon) {
        case EIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case EIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case EIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case EIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    if (buttons == EButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Any result other than Yes counts as No.
        return box.exec() == QMessageBox::Yes ? EAnswer::Yes : EAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return EAnswer::Ok;
}

QString CQtPrompts::GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
    COpenScope open(m_open);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString CQtPrompts::GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
    COpenScope open(m_open);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

EAnswer CRecordedPrompts::MessageBox(QWidget*, const QString& caption, const QString& text,
                                     EIcon icon, EButtons buttons) {
    boxes.push_back(BOX{caption, text, icon, buttons});
    // An Ok box is recorded but takes nothing from the queue. With answers holding No, an Ok box
    // followed by two Yes/No boxes gives Ok, No, Yes.
    if (buttons == EButtons::Ok) {
        return EAnswer::Ok;
    }
    if (answers.empty()) {
        return EAnswer::Yes;
    }
    const EAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

QString CRecordedPrompts::GetSaveFileName(QWidget*, const QString&, const QString&,
                                          const QString&) {
    if (fileNames.empty()) {
        return QString();
    }
    QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

QString CRecordedPrompts::GetOpenFileName(QWidget* parent, const QString& caption,
                                          const QString& dir, const QString& filter) {
    // Both kinds of dialog draw on one queue, so names must be queued in the order the dialogs
    // appear.
    return GetSaveFileName(parent, caption, dir, filter);
}

}  // namespace snapview
