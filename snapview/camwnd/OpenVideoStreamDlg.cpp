/*
 * Builds a small modal form with one spin box and an OK/Cancel pair; the caller runs it and reads
 * the channel after acceptance.
 */
#include "snapview/camwnd/OpenVideoStreamDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace snapview {

COpenVideoStreamDlg::COpenVideoStreamDlg(uint32_t channels, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Open Video Stream");
    auto* layout = new QFormLayout(this);
    m_channel = new QSpinBox(this);
    // The upper bound is the last index: 4 channels give 0 to 3, while 0 channels give 0 to 0
    // instead of wrapping below zero.
    m_channel->setRange(
        0, channels == 0 ? 0 : static_cast<int>(std::min<uint32_t>(channels, 1u << 30) - 1));
    layout->addRow("&Channel", m_channel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

uint32_t COpenVideoStreamDlg::Channel() const {
    return static_cast<uint32_t>(m_channel->value());
}

}  // namespace snapview
