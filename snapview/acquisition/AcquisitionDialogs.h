// The four option dialogs of a camera window that change acquisition: image timeout (500
// to 100000 ms, switched by "ON"), buffer pool size (10 to 300 MB), the stream's destination
// (unicast, or one of the multicast groups 224.0.5.1 to 224.0.5.15) and the maximum display
// rate (1 to 10000 frames per second). Values outside a range are refused by the spin
// boxes. UI thread.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace snapview {

class CImageTimeoutDlg : public QDialog {
    Q_OBJECT
public:
    CImageTimeoutDlg(uint32_t timeoutMs, bool check, QWidget* parent = nullptr);
    uint32_t TimeoutMs() const;
    bool Check() const;
    QSpinBox* Spin() const { return m_spin; }
    QCheckBox* On() const { return m_on; }

private:
    void Enable();
    QSpinBox* m_spin;
    QLabel* m_unit;
    QCheckBox* m_on;
};

// A number in a range with its unit: the buffer size and the maximum display rate.
class CNumberDlg : public QDialog {
    Q_OBJECT
public:
    CNumberDlg(const QString& title, int minimum, int maximum, int value, const QString& unit,
               QWidget* parent = nullptr);
    uint32_t Value() const;
    QSpinBox* Spin() const { return m_spin; }

private:
    QSpinBox* m_spin;
};

CNumberDlg* NewBufferSizeDlg(uint32_t megabytes, QWidget* parent);
CNumberDlg* NewMaxFrameRateDlg(uint32_t rate, QWidget* parent);

class CMulticastDlg : public QDialog {
    Q_OBJECT
public:
    // address: GevSCDA in host order.
    CMulticastDlg(uint32_t address, QWidget* parent = nullptr);
    // The chosen group in host order, or 0 for unicast.
    uint32_t Address() const;
    QRadioButton* Unicast() const { return m_unicast; }
    QRadioButton* Multicast() const { return m_multicast; }
    QComboBox* Groups() const { return m_groups; }

private:
    QRadioButton* m_unicast;
    QRadioButton* m_multicast;
    QComboBox* m_groups;
};

// "a.b.c.d" of an address in host order, and back (0 for text that is no address).
QString DottedAddress(uint32_t address);
uint32_t ParseDottedAddress(const QString& text);

}  // namespace snapview
