// "Open Video Stream": asks for a stream channel between 0 and the device's number of
// channels - 1. UI thread.
#pragma once

#include <QDialog>

class QSpinBox;

namespace snapview {

class COpenVideoStreamDlg : public QDialog {
    Q_OBJECT

public:
    COpenVideoStreamDlg(uint32_t channels, QWidget* parent);
    uint32_t Channel() const;

private:
    QSpinBox* m_channel;
};

}  // namespace snapview
