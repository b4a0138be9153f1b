// Addrset's main dialog: the PC's adapters, the cameras found on the selected one with their
// settings checked (good rows light cyan, wrong ones red), "Scan and Check", "AutoConfig"
// and, on a click on a camera, its "IP Configuration" dialog.
//
// Borrows the configurator and the message service; both must outlive the dialog. UI thread
// only; scans and writes run on it and block it while they last (a scan takes about a second).
#pragma once

#include <QColor>
#include <QDialog>
#include <functional>
#include <vector>

#include "addrset/core/IpConfigurator.h"

class QTableWidget;

namespace addrset {

class CCameraSettingsDlg;
class IMessageService;

inline const QColor kGoodColour(180, 255, 255);
inline const QColor kNoGoodColour(255, 80, 80);

class CAddrsetDlg final : public QDialog {
public:
    CAddrsetDlg(CIpConfigurator& configurator, std::vector<ADAPTER_ENTRY> adapters,
                IMessageService& messages, QWidget* parent = nullptr);

    // Shows the conflict message of every pair of adapters on one subnet.
    void ShowAdapterConflicts();
    void OnScanAndCheck();
    void OnAutoConfig();
    // A click on the camera list: the settings dialog of the selected camera, then a new scan.
    void OnCameraClicked();

    // Runs the settings dialog; exec() unless a test puts something else here.
    std::function<void(CCameraSettingsDlg&)> runSettings;

    const std::vector<CAMERA_ENTRY>& Cameras() const { return m_cameras; }

private:
    const ADAPTER_ENTRY* SelectedAdapter();
    void ResetCameraList();
    void AddCameraRow(const CAMERA_ENTRY& camera);

    CIpConfigurator& m_configurator;
    std::vector<ADAPTER_ENTRY> m_adapters;
    IMessageService& m_messages;
    QTableWidget* m_nicList = nullptr;
    QTableWidget* m_cameraList = nullptr;
    std::vector<CAMERA_ENTRY> m_cameras;
    ADAPTER_ENTRY m_scannedAdapter;  // the adapter of the last scan
};

}  // namespace addrset
