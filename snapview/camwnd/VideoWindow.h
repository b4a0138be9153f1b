// CVideoWindow: the top-level window that shows one stream channel of one device. This
// module is the window itself: construction from a prepared CAMERA_SETUP (node maps loaded on
// the management worker), the device shared with the other windows of the device, title,
// menu, toolbar, status bar, tooltips, the idle refresh of every command state, windows for
// further stream channels, the device configuration dialog and the display of errors.
// Acquisition (CWindowAcquisition), the picture (CVideoView), saving, multi-snapshot,
// statistics, the option dialogs and the configuration files are wired to its commands.
//
// Owned by Qt (deleted on close); the main window keeps it in its window set until it closes.
// UI thread, except the atomics that an acquisition thread writes.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "snapview/acquisition/StatisticsWindow.h"
#include "snapview/app/Context.h"
#include "snapview/camwnd/CameraSetup.h"
#include "snapview/camwnd/CameraWindowOwner.h"
#include "snapview/camwnd/WhiteBalanceMode.h"
#include "snapview/camwnd/WindowAcquisition.h"
#include "snapview/nodemaps/CameraConfigDlg.h"
#include "snapview/nodemaps/ComPorts.h"
#include "snapview/saving/MultiSnapDlg.h"

class QAction;
class QMenu;
class QToolBar;

namespace snapview {

class CVideoView;

class CVideoWindow : public QMainWindow {
    Q_OBJECT

public:
    CVideoWindow(SNAPVIEW_CONTEXT& context, ICameraWindowOwner& owner, CAMERA_SETUP setup);
    ~CVideoWindow() override;

    // The node maps were set up and the ports connected; a window that was not constructed
    // is destroyed without being shown.
    bool Constructed() const { return m_constructed; }
    // Title, menu, toolbar and status bar; call once after construction succeeded.
    void Initialize();

    const std::string& DeviceKey() const { return m_setup.deviceKey; }
    uint32_t Channel() const { return m_setup.channel; }
    TL_HANDLE TransportLayer() const { return m_setup.tl; }
    DEV_HANDLE Device() const { return m_setup.device; }
    const DEVICE_IDENTITY& Identity() const { return m_setup.identity; }
    uint32_t StreamChannels() const { return m_streamChannels; }
    // A number that names the window to remote-control clients (never reused).
    int WindowId() const { return m_windowId; }
    const CAMERA_NODEMAPS* NodeMaps() const { return m_setup.maps.get(); }

    // The acquisition thread exists.
    bool IsRunning() const { return m_acquisition != nullptr && m_acquisition->Running(); }
    // Play, Stop, fit or actual pixels, save the current frame as BMP: the remote control's
    // entry points. False when the window cannot do it now.
    bool Play();
    void Stop();
    void FitToWindow(bool fit);
    bool SaveBitmap(const std::string& path);

    // The idle refresh of toolbar, menu and status bar.
    void KickIdle();
    // Shows an error text in a box captioned "Error" (what the acquisition thread posts).
    void ShowError(const QString& text);

    // Frame counter and frames per second of the acquisition thread.
    uint32_t FrameCount() const { return m_acquisition ? m_acquisition->FrameCount() : 0; }
    double Fps() const { return m_acquisition ? m_acquisition->Fps() : 0.0; }
    CVideoView* View() const { return m_view; }
    CWindowAcquisition* Acquisition() const { return m_acquisition.get(); }
    CStatisticsWindow* Statistics() const { return m_statistics; }
    CMultiSnapDlg* MultiSnapshotDialog() const { return m_multiSnapshot; }

    QAction* Action(int command) const;
    QString StatusText(int part) const;
    bool DeviceConfigurationOpen() const { return m_deviceConfig != nullptr; }
    CCameraConfigDlg* DeviceConfiguration() const { return m_deviceConfig; }
    // The white-balance mode; null when the camera lacks one of the four gain features.
    const CWhiteBalanceMode* WhiteBalance() const { return m_whiteBalance.get(); }

public slots:
    void ToggleDeviceConfiguration();
    void ToggleStatistics();
    void ToggleMultiSnapshot();
    void SaveSnapshot();
    void ExportConfiguration();
    void ImportConfiguration();
    void AskImageTimeout();
    void AskBufferSize();
    void AskMulticast();
    void AskMaxDisplayRate();
    // "&Calculate white balance": enters the mode, or leaves it.
    void ToggleWhiteBalance();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenuAndToolbar();
    void CreateStatusBar();
    QAction* AddAction(QMenu* menu, int command, const QString& text);
    void OpenStreamChannel(uint32_t channel);
    void AskStreamChannel();
    void ReadImageSize();
    void CreateAcquisition();
    void SetStatus(int part, const QString& text);
    void CreateWhiteBalanceMode();
    // The menu tick and the picture's cursor follow the mode.
    void ShowWhiteBalanceMode();
    // Relays a node change from the configuration dialog; nonzero refuses it.
    intptr_t OnNodeChanged(const char* nodeName, intptr_t lParam);

    SNAPVIEW_CONTEXT& m_context;
    ICameraWindowOwner& m_owner;
    CAMERA_SETUP m_setup;
    std::unique_ptr<CameraPort> m_cameraComPort;
    bool m_constructed = false;
    bool m_initialized = false;
    bool m_closing = false;
    uint32_t m_streamChannels = 0;
    int m_windowId;
    bool m_showVideo = true;
    bool m_broughtToFront = false;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    uint32_t m_lastFpsTick = 0;
    CVideoView* m_view = nullptr;
    std::unique_ptr<CWindowAcquisition> m_acquisition;
    std::unique_ptr<CWhiteBalanceMode> m_whiteBalance;
    QPointer<CCameraConfigDlg> m_deviceConfig;
    QPointer<CStatisticsWindow> m_statistics;
    QPointer<CMultiSnapDlg> m_multiSnapshot;
    std::map<int, QAction*> m_actions;
    QLabel* m_statusParts[10] = {};
};

}  // namespace snapview
