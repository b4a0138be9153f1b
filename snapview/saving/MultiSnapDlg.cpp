/*
 * Lets the user set up, start and stop a snapshot series and shows how far it has come. The dialog
 * writes no files: Start and StopSeries change its own copy of the state and pass it out through
 * the apply hook, and SetState brings progress back in. Refresh derives the bar and the buttons
 * from that copy, so it must run after each change to it.
 */
#include "snapview/saving/MultiSnapDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace snapview {

const char* const kSnapshotFilter =
    "Bitmap (*.bmp);;JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;All files (*)";

CMultiSnapDlg::CMultiSnapDlg(IPrompts& prompts, const MULTI_SNAPSHOT_STATE& state, HOOKS hooks,
                             QWidget* parent)
    : QDialog(parent),
      m_prompts(prompts),
      m_state(state),
      m_hooks(std::move(hooks)),
      m_frames(new QLineEdit(this)),
      m_fileName(new QLineEdit(this)),
      m_start(new QPushButton("start", this)),
      m_stop(new QPushButton("stop", this)),
      m_progress(new QProgressBar(this)) {
    setWindowTitle("Multi snapshot");
    setModal(false);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("save frame value", this), 0, 0);
    layout->addWidget(m_frames, 0, 1);
    layout->addWidget(new QLabel("file name", this), 1, 0);
    layout->addWidget(m_fileName, 1, 1);
    auto* browse = new QPushButton("...", this);
    layout->addWidget(browse, 1, 2);
    layout->addWidget(m_start, 2, 0);
    layout->addWidget(m_stop, 2, 1);
    layout->addWidget(m_progress, 3, 0, 1, 3);
    connect(browse, &QPushButton::clicked, this, &CMultiSnapDlg::Browse);
    connect(m_start, &QPushButton::clicked, this, &CMultiSnapDlg::Start);
    connect(m_stop, &QPushButton::clicked, this, &CMultiSnapDlg::StopSeries);
    m_frames->setText(QString::number(m_state.frames));
    m_fileName->setText(QString::fromStdString(m_state.fileName));
    Refresh();
}

void CMultiSnapDlg::Refresh() {
    // The upper end is kept at 1 or more, so a frame count of 0 still gives a valid range. An idle
    // series, or one with no file yet, shows the value 1.
    m_progress->setRange(1, std::max(1, m_state.frames));
    m_progress->setValue(std::max(1, m_state.active ? m_state.counter : 0));
    m_start->setEnabled(!m_state.active);
    m_stop->setEnabled(m_state.active);
}

void CMultiSnapDlg::SetState(const MULTI_SNAPSHOT_STATE& state) {
    m_state = state;
    Refresh();
}

void CMultiSnapDlg::Browse() {
    const QString path =
        m_prompts.GetSaveFileName(this, "Save multi snapshot", m_fileName->text(), kSnapshotFilter);
    // An empty path means the user cancelled, so the name already typed is kept.
    if (!path.isEmpty()) {
        m_fileName->setText(path);
    }
}

void CMultiSnapDlg::Start() {
    m_state.active = true;
    m_state.fileName = m_fileName->text().toStdString();
    // toInt gives 0 for text that is not a number, and a series of 0 frames ends at its first step
    // without a file.
    m_state.frames = m_frames->text().toInt();
    m_state.counter = 0;
    Refresh();
    if (m_hooks.apply) {
        m_hooks.apply(m_state);
    }
    if (m_hooks.close) {
        m_hooks.close();
    }
}

void CMultiSnapDlg::StopSeries() {
    m_state.active = false;
    m_state.counter = 0;
    Refresh();
    if (m_hooks.apply) {
        m_hooks.apply(m_state);
    }
}

// QDialog also comes here for Escape and the window's close button, so the close hook hears of
// those too.
void CMultiSnapDlg::reject() {
    QDialog::reject();
    if (m_hooks.close) {
        m_hooks.close();
    }
}

}  // namespace snapview
