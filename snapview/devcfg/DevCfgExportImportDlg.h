// The small modeless window that shows an export or import of a device configuration file
// at work: the feature being handled and a progress bar. Owned by the command that runs the
// export or import; UI thread.
#pragma once

#include <QDialog>

#include "snapview/devcfg/DeviceConfigFile.h"

class QLabel;
class QProgressBar;

namespace snapview {

class CDevCfgExportImportDlg : public QDialog, public IDevCfgProgress {
    Q_OBJECT

public:
    CDevCfgExportImportDlg(QWidget* owner, const QString& title);

    void SetRange(int count) override;
    void Step() override;
    void SetText(const std::string& text) override;

    QString Text() const;
    int Position() const;
    int Maximum() const;

private:
    QLabel* m_text;
    QProgressBar* m_progress;
};

}  // namespace snapview
