// The dialogs' control ids. Every control carries its id in the "controlId" property, so
// tests and tools find it without depending on the layout.
#pragma once

class QObject;
class QWidget;

namespace addrset {

inline constexpr char kControlIdProperty[] = "controlId";

enum CONTROL_ID : int {
    IDOK = 1,
    IDCLOSE = 1,
    IDC_SCAN = 1002,
    IDC_NIC_LIST = 1004,
    IDC_CAMERA_LIST = 1005,
    IDC_AUTOCONFIG = 1006,
    IDC_VENDOR = 1008,
    IDC_MODEL_NAME = 1009,
    IDC_MAC_ADDRESS = 1010,
    IDC_DHCP = 1011,
    IDC_PERSISTENT_IP = 1012,
    IDC_PERSISTENT_IP_ADDRESS = 1013,
    IDC_PERSISTENT_SUBNET_MASK = 1014,
    IDC_PERSISTENT_GATEWAY = 1015,
    IDC_USER_DEFINED_NAME = 1016,
    IDC_WRITE = 1017,
};

void SetControlId(QObject& control, int id);
// The child of dialog with that id, or null.
QWidget* FindControl(const QWidget& dialog, int id);

}  // namespace addrset
