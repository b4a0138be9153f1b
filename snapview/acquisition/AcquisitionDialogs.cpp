#include "snapview/acquisition/AcquisitionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace snapview {

namespace {

QDialogButtonBox* AddButtons(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

}  // namespace

QString DottedAddress(uint32_t address) {
    return QString("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

uint32_t ParseDottedAddress(const QString& text) {
    const QStringList parts = text.split('.');
    if (parts.size() != 4) {
        return 0;
    }
    uint32_t address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint32_t value = part.toUInt(&ok);
        if (!ok || value > 255) {
            return 0;
        }
        address = address << 8 | value;
    }
    return address;
}

CImageTimeoutDlg::CImageTimeoutDlg(uint32_t timeoutMs, bool check, QWidget* parent)
    : QDialog(parent),
      m_spin(new QSpinBox(this)),
      m_unit(new QLabel("ms", this)),
      m_on(new QCheckBox("ON", this)) {
    setWindowTitle("Image Timeout");
    m_spin->setRange(500, 100000);
    m_spin->setValue(static_cast<int>(std::min<uint32_t>(timeoutMs, 100000)));
    m_on->setChecked(check);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_spin);
    row->addWidget(m_unit);
    row->addWidget(m_on);
    layout->addLayout(row);
    AddButtons(this, layout);
    connect(m_on, &QCheckBox::toggled, this, &CImageTimeoutDlg::Enable);
    Enable();
}

void CImageTimeoutDlg::Enable() {
    m_spin->setEnabled(m_on->isChecked());
    m_unit->setEnabled(m_on->isChecked());
}

uint32_t CImageTimeoutDlg::TimeoutMs() const {
    return static_cast<uint32_t>(m_spin->value());
}

bool CImageTimeoutDlg::Check() const {
    return m_on->isChecked();
}

CNumberDlg::CNumberDlg(const QString& title, int minimum, int maximum, int value,
                       const QString& unit, QWidget* parent)
    : QDialog(parent), m_spin(new QSpinBox(this)) {
    setWindowTitle(title);
    m_spin->setRange(minimum, maximum);
    m_spin->setValue(value);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_spin);
    row->addWidget(new QLabel(unit, this));
    layout->addLayout(row);
    AddButtons(this, layout);
}

uint32_t CNumberDlg::Value() const {
    return static_cast<uint32_t>(m_spin->value());
}

CNumberDlg* NewBufferSizeDlg(uint32_t megabytes, QWidget* parent) {
    return new CNumberDlg("Image Buffer Size", 10, 300, static_cast<int>(megabytes), "MB", parent);
}

CNumberDlg* NewMaxFrameRateDlg(uint32_t rate, QWidget* parent) {
    return new CNumberDlg("Max. Frame Rate", 1, 10000, static_cast<int>(rate), "FPS", parent);
}

CMulticastDlg::CMulticastDlg(uint32_t address, QWidget* parent)
    : QDialog(parent),
      m_unicast(new QRadioButton("&Unicast address", this)),
      m_multicast(new QRadioButton("&Multicast group", this)),
      m_groups(new QComboBox(this)) {
    setWindowTitle("Multicasting Configuration");
    for (int group = 1; group <= 15; ++group) {
        m_groups->addItem(QString("224.0.5.%1").arg(group));
    }
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox("Send video stream to", this);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(m_unicast);
    inner->addWidget(m_multicast);
    inner->addWidget(m_groups);
    layout->addWidget(box);
    AddButtons(this, layout);
    const int index = m_groups->findText(DottedAddress(address));
    if (index >= 0) {
        m_multicast->setChecked(true);
        m_groups->setCurrentIndex(index);
    } else {
        m_unicast->setChecked(true);
        m_groups->setCurrentIndex(0);
    }
    m_groups->setEnabled(m_multicast->isChecked());
    connect(m_multicast, &QRadioButton::toggled, m_groups, &QComboBox::setEnabled);
}

uint32_t CMulticastDlg::Address() const {
    return m_multicast->isChecked() ? ParseDottedAddress(m_groups->currentText()) : 0;
}

}  // namespace snapview
