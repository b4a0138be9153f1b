/*
 * Shows the progress of a run that works on the UI thread: SetRange gives the number of steps,
 * Step moves the bar, and SetText changes the label and lets the window repaint.
 */
#include "snapview/devcfg/DevCfgExportImportDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace snapview {

CDevCfgExportImportDlg::CDevCfgExportImportDlg(QWidget* owner, const QString& title)
    : QDialog(owner), m_text(new QLabel(this)), m_progress(new QProgressBar(this)) {
    setWindowTitle(title);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_progress);
    // An empty range makes Qt draw a busy bar until SetRange gives a count.
    m_progress->setRange(0, 0);
    m_progress->setValue(0);
    resize(360, 120);
}

void CDevCfgExportImportDlg::SetRange(int count) {
    m_progress->setRange(0, count);
    m_progress->setValue(0);
}

void CDevCfgExportImportDlg::Step() {
    // Capped, so extra steps stay at the end: with a maximum of 5, a sixth step leaves 5.
    m_progress->setValue(std::min(m_progress->value() + 1, m_progress->maximum()));
}

void CDevCfgExportImportDlg::SetText(const std::string& text) {
    m_text->setText(QString::fromStdString(text));
    // The run blocks the UI thread; let the text and the bar paint.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString CDevCfgExportImportDlg::Text() const {
    return m_text->text();
}

int CDevCfgExportImportDlg::Position() const {
    return m_progress->value();
}

int CDevCfgExportImportDlg::Maximum() const {
    return m_progress->maximum();
}

}  // namespace snapview
