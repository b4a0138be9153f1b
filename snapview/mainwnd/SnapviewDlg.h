// CSnapviewDlg: Snapview's main window. It shows the cameras that a device search found in a
// tree (computer, interface groups, interfaces, devices with their availability and
// tooltips), opens the selected device in a camera window (or brings an open one forward),
// keeps the set of open camera windows keyed on (device, stream channel), polls every 5 s for
// changed interfaces and device counts, and answers remote-control messages. Searching,
// polling, opening and register access run on the management worker; their results come
// back to the UI thread, so the window never freezes; the wait dialog shows meanwhile.
// UI thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "snapview/app/Context.h"
#include "snapview/camwnd/CameraSetup.h"
#include "snapview/camwnd/CameraWindowOwner.h"
#include "snapview/camwnd/VideoWindow.h"
#include "snapview/mainwnd/DeviceSearch.h"
#include "snapview/mainwnd/WaitDlg.h"
#include "snapview/remote/RemoteServer.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace snapview {

class CSnapviewDlg : public QWidget, public ICameraWindowOwner {
    Q_OBJECT

public:
    // embedding: started with "-Embedding": no search until one is asked for.
    CSnapviewDlg(SNAPVIEW_CONTEXT& context, bool embedding, QWidget* parent = nullptr);
    ~CSnapviewDlg() override;

    // The device search; confirm asks first when camera windows are open. done runs when the
    // search has ended, was refused or was not started (another one runs).
    void SearchDevices(bool confirm, std::function<void()> done = {});
    // Opens the selected device; done gets the current camera window's id or -1.
    void OpenSelectedDevice(std::function<void(int64_t)> done = {});
    void ShowAboutBox();
    void CloseAllCameraWindows();
    // The remote-control messages (CRemoteServer's handler).
    void HandleRemote(const REMOTE_REQUEST& request, int clientId,
                      CRemoteServer::ReplyFunction reply);
    void SetRemoteServer(CRemoteServer* server) { m_remote = server; }

    // ICameraWindowOwner
    CVideoWindow* FindCameraWindow(const std::string& deviceKey, uint32_t channel) override;
    void OpenChannelWindow(CVideoWindow& from, uint32_t channel) override;
    void OnCameraWindowClosed(CVideoWindow& window) override;

    // For tests and the screenshot.
    QTreeWidget* Tree() const { return m_tree; }
    CVideoWindow* CurrentCameraWindow() const { return m_current; }
    size_t CameraWindowCount();
    bool Busy() const { return m_busy; }
    bool PollTimerActive() const { return m_pollTimer.isActive(); }
    CWaitDlg* WaitDialog() const { return m_wait; }
    bool OpenLinkEnabled() const;
    void SetPollInterval(int milliseconds) { m_pollInterval = milliseconds; }
    // Runs the change poll now, as timer 2 does.
    void OnPollTimer();
    // Selects the device item of that name (the first one found); false when none.
    bool SelectDevice(const std::string& deviceName);
    // Selects a device that can be opened by its name, MAC address, IP address or number
    // among such devices in tree order (from 0), on the interface bus when that is not
    // empty; false when none matches.
    bool SelectDeviceBy(const std::string& what, const std::string& bus);
    TL_HANDLE TransportLayer() const { return m_tl; }

signals:
    void SearchFinished();
    void OpenFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct WINDOW_KEY {
        std::string device;
        uint32_t channel;
        bool operator<(const WINDOW_KEY& other) const {
            return std::tie(device, channel) < std::tie(other.device, other.channel);
        }
    };

    void BuildPage();
    void OnLink(const QString& id);
    void UpdateLinks();
    bool ConfirmCloseWindows();
    void ApplySearch(const SEARCH_RESULT& result);
    void ShowWait(const QString& text);
    void HideWait();
    void CloseWait();
    void ShowError(const QString& text);
    void AddCameraWindow(CVideoWindow* window);
    // Builds a window from a prepared set-up; null (after the "Error" box) when the set-up
    // failed.
    CVideoWindow* CreateCameraWindow(CAMERA_SETUP setup);
    void KickIdle();
    void RegisterAccess(const REMOTE_REQUEST& request, bool write,
                        CRemoteServer::ReplyFunction reply);

    SNAPVIEW_CONTEXT& m_context;
    bool m_embedding;
    TL_HANDLE m_tl = nullptr;
    uint32_t m_interfaceCount = 0;
    std::vector<uint32_t> m_deviceCounts;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_openLink = nullptr;
    std::mutex m_windowSetLock;
    std::map<WINDOW_KEY, CVideoWindow*> m_windows;
    QPointer<CVideoWindow> m_current;
    bool m_busy = false;
    bool m_opening = false;
    QPointer<CWaitDlg> m_wait;
    QTimer m_pollTimer;
    int m_pollInterval = 5000;
    QTimer m_idleTimer;
    CRemoteServer* m_remote = nullptr;
    int m_client = 0;  // the connection that sent WM_MYMSG_CONNECT
};

}  // namespace snapview
