/*
 * A repeating timer advances a counter and copies it to the bar, so the movement shows that the UI
 * event loop is running, not how far the work has come.
 */
#include "snapview/mainwnd/WaitDlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace snapview {

namespace {

constexpr int kStepMs = 100;

}  // namespace

CWaitDlg::CWaitDlg(const QString& text, QWidget* owner) : QDialog(owner) {
    setWindowTitle("Please wait...");
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(text, this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 10);
    m_progress->setTextVisible(false);
    layout->addWidget(m_text);
    layout->addWidget(m_progress);
    setFixedWidth(300);
    // The owner takes no input while the dialog shows (window-modal, shown without a
    // nested event loop).
    setWindowModality(Qt::WindowModal);
    connect(&m_timer, &QTimer::timeout, this, &CWaitDlg::Step);
    m_timer.start(kStepMs);
    // Moves the bar at once instead of after the first timeout: m_position starts at 1, so the box
    // opens at 2.
    Step();
}

CWaitDlg::~CWaitDlg() {
    m_timer.stop();
}

void CWaitDlg::Step() {
    // The modulus is one more than the bar's maximum, so 10 is followed by (10 + 1) % 11 = 0 and
    // the value stays in the bar's range; change both together.
    m_position = (m_position + 1) % 11;
    m_progress->setValue(m_position);
}

int CWaitDlg::Position() const {
    return m_progress->value();
}

QString CWaitDlg::Text() const {
    return m_text->text();
}

}  // namespace snapview
