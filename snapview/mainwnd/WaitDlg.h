// "Please wait...": a modeless box with a text and a progress bar that moves every 100 ms
// (positions 2, 3, ..., 10, 0, 1, ...) while the management worker runs a search or opens a
// device. Its owner takes no input while it shows. UI thread.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;

namespace snapview {

class CWaitDlg : public QDialog {
    Q_OBJECT

public:
    CWaitDlg(const QString& text, QWidget* owner);
    ~CWaitDlg() override;
    int Position() const;
    QString Text() const;

private:
    void Step();

    QLabel* m_text;
    QProgressBar* m_progress;
    QTimer m_timer;
    int m_position = 1;
};

}  // namespace snapview
