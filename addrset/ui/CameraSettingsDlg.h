// The "IP Configuration" dialog: one camera's identity, its DHCP and persistent IP switches,
// the persistent addresses and the user-defined name, written to the camera with "Write".
// Opens filled with the camera's current values.
//
// Borrows the configurator, the adapter the camera was found on and the message service; all
// must outlive the dialog. UI thread only.
#pragma once

#include <QDialog>

#include "addrset/core/IpConfigurator.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace addrset {

class IMessageService;

class CCameraSettingsDlg final : public QDialog {
public:
    CCameraSettingsDlg(CIpConfigurator& configurator, const ADAPTER_ENTRY& adapter,
                       const CAMERA_ENTRY& camera, IMessageService& messages,
                       QWidget* parent = nullptr);

    // What "Write" does: checks the three addresses, writes and shows the outcome.
    void OnWrite();

private:
    QLineEdit* AddressField(int id);

    CIpConfigurator& m_configurator;
    ADAPTER_ENTRY m_adapter;
    CAMERA_ENTRY m_camera;
    IMessageService& m_messages;
    QCheckBox* m_dhcp = nullptr;
    QCheckBox* m_persistentIp = nullptr;
    QLineEdit* m_ip = nullptr;
    QLineEdit* m_mask = nullptr;
    QLineEdit* m_gateway = nullptr;
    QLineEdit* m_name = nullptr;
};

}  // namespace addrset
