// CSnapviewApp: the program object. Owns the flat interface, the prompts, the management
// worker, the device-sharing set, the main window and the remote-control server, and ends
// them in reverse order: windows first (their devices close on the worker), then the worker
// (which runs what is still queued), then the rest. UI thread.
#pragma once

#include <memory>
#include <string>

#include "snapview/app/CommandLine.h"
#include "snapview/app/Context.h"

namespace snapview {

class CSnapviewDlg;
class CRemoteServer;

class CSnapviewApp {
public:
    // api and prompts may be given (tests); otherwise the real ones are used.
    CSnapviewApp(std::unique_ptr<IPortixApi> api = nullptr,
                 std::unique_ptr<IPrompts> prompts = nullptr);
    ~CSnapviewApp();

    // Builds the main window and starts the remote-control server (at socketPath, or the
    // user's default path when empty). A server that cannot start is reported on stderr
    // and the program runs without it.
    void Start(const COMMAND_LINE& line, const std::string& socketPath = "");
    // Runs the event loop; the exit status.
    int Run(const COMMAND_LINE& line);

    CSnapviewDlg& MainWindow() { return *m_mainWindow; }
    CRemoteServer* RemoteServer() { return m_remote.get(); }
    SNAPVIEW_CONTEXT& Context() { return *m_context; }
    IPortixApi& Api() { return *m_api; }
    IPrompts& Prompts() { return *m_prompts; }
    CManagementWorker& Worker() { return *m_worker; }

private:
    std::unique_ptr<IPortixApi> m_api;
    std::unique_ptr<IPrompts> m_prompts;
    std::unique_ptr<CManagementWorker> m_worker;
    std::unique_ptr<CDeviceSharing> m_sharing;
    std::unique_ptr<SNAPVIEW_CONTEXT> m_context;
    std::unique_ptr<CSnapviewDlg> m_mainWindow;
    std::unique_ptr<CRemoteServer> m_remote;
};

// Where description files installed with the program are: <program folder>/genicam in a
// build tree, <prefix>/share/lumenar/genicam when installed; empty when neither exists.
std::string InstalledGenicamRoot();

}  // namespace snapview
