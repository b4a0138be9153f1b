// CMultiSnapDlg: the modeless "Multi snapshot" dialog: number of frames, file name (with
// "..." to choose it), "start", "stop" and the series' progress. It keeps its own copy of
// the series' state and hands changes to the camera window. UI thread.
#pragma once

#include <QDialog>
#include <functional>

#include "snapview/saving/MultiSnapshot.h"
#include "snapview/seams/Prompts.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace snapview {

class CMultiSnapDlg : public QDialog {
    Q_OBJECT
public:
    struct HOOKS {
        std::function<void(const MULTI_SNAPSHOT_STATE&)> apply;  // start and stop
        std::function<void()> close;                             // the window's toggle
    };

    CMultiSnapDlg(IPrompts& prompts, const MULTI_SNAPSHOT_STATE& state, HOOKS hooks,
                  QWidget* parent = nullptr);

    // A step of the running series (or its end).
    void SetState(const MULTI_SNAPSHOT_STATE& state);
    const MULTI_SNAPSHOT_STATE& State() const { return m_state; }

    void Start();
    void StopSeries();
    void Browse();

    QLineEdit* Frames() const { return m_frames; }
    QLineEdit* FileName() const { return m_fileName; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    QProgressBar* Progress() const { return m_progress; }

protected:
    void reject() override;

private:
    void Refresh();

    IPrompts& m_prompts;
    MULTI_SNAPSHOT_STATE m_state;
    HOOKS m_hooks;
    QLineEdit* m_frames;
    QLineEdit* m_fileName;
    QPushButton* m_start;
    QPushButton* m_stop;
    QProgressBar* m_progress;
};

// The file dialog filter of the snapshot commands.
extern const char* const kSnapshotFilter;

}  // namespace snapview
