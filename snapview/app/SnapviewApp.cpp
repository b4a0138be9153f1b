/*
 * Builds the program's parts, wires them together and carries out the command line. The
 * constructor makes what the windows need and gathers it in the context; Start adds the main
 * window and the remote server. Run calls Start, sets up the open, play and screenshot options as
 * a chain of callbacks (search finished, device selected, opened, played, rendered) and then
 * enters the event loop. The callbacks share status, a local of Run, which stays valid while the
 * loop runs.
 */
#include "snapview/app/SnapviewApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "snapview/camwnd/VideoWindow.h"
#include "snapview/mainwnd/SnapviewDlg.h"
#include "snapview/remote/RemoteServer.h"

namespace snapview {

std::string InstalledGenicamRoot() {
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {program + "/genicam", program + "/../share/lumenar/genicam"}) {
        if (QDir(candidate).exists()) {
            // canonicalPath removes the "..": with the program in /opt/app/bin, the second
            // candidate becomes /opt/app/share/lumenar/genicam.
            return QDir(candidate).canonicalPath().toStdString();
        }
    }
    return std::string();
}

namespace {

// Opens the camera window's configuration dialog (its Device parameters command) and renders
// it once the feature tree is built.
template <typename Shoot, typename Fail>
void ShootConfiguration(CVideoWindow& camera, const std::string& file, Shoot& shootTo, Fail& fail) {
    camera.ToggleDeviceConfiguration();
    CCameraConfigDlg* dialog = camera.DeviceConfiguration();
    if (dialog == nullptr) {
        fail("the configuration dialog could not be opened");
        return;
    }
    shootTo(dialog, file);
}

}  // namespace

CSnapviewApp::CSnapviewApp(std::unique_ptr<IPortixApi> api, std::unique_ptr<IPrompts> prompts)
    : m_api(api ? std::move(api) : std::make_unique<CRealPortixApi>()),
      m_prompts(prompts ? std::move(prompts) : std::make_unique<CQtPrompts>()),
      m_worker(std::make_unique<CManagementWorker>()) {
    IPortixApi& flat = *m_api;
    CManagementWorker& worker = *m_worker;
    m_sharing = std::make_unique<CDeviceSharing>([&flat, &worker](DEV_HANDLE device) {
        // CDeviceSharing calls this while holding its lock, so it only queues the close and
        // returns.
        worker.Post([&flat, device] { flat.DevClose(device); });
    });
    m_context.reset(new SNAPVIEW_CONTEXT{*m_api, *m_prompts, *m_worker, *m_sharing, {}});
    m_context->xml.fallbackRoot = InstalledGenicamRoot();
}

CSnapviewApp::~CSnapviewApp() {
    // The server's callbacks hold a raw pointer to the main window, so the server goes first. The
    // windows go before the worker because closing their devices posts to it. The worker then runs
    // its remaining jobs while the context, the sharing set and the flat interface still exist.
    m_remote.reset();
    m_mainWindow.reset();
    m_worker.reset();
}

void CSnapviewApp::Start(const COMMAND_LINE& line, const std::string& socketPath) {
    m_mainWindow = std::make_unique<CSnapviewDlg>(*m_context, line.embedding);
    CSnapviewDlg* window = m_mainWindow.get();
    IPrompts* prompts = m_prompts.get();
    m_remote = std::make_unique<CRemoteServer>(
        [window](const REMOTE_REQUEST& request, int clientId, CRemoteServer::ReplyFunction reply) {
            window->HandleRemote(request, clientId, std::move(reply));
        },
        [prompts] {
            return prompts->OpenCount() > 0 || QApplication::activeModalWidget() != nullptr;
        });
    std::string error;
    if (m_remote->Listen(socketPath.empty() ? RemoteSocketPath() : socketPath, error)) {
        // The window is given the server only once it listens. A failed one stays in m_remote, so
        // RemoteServer() is not null even then.
        window->SetRemoteServer(m_remote.get());
    } else {
        std::fprintf(stderr, "snapview: remote control is off: %s\n", error.c_str());
    }
}

int CSnapviewApp::Run(const COMMAND_LINE& line) {
    Start(line);
    CSnapviewDlg* window = m_mainWindow.get();
    window->show();
    int status = 0;
    const bool screenshot = !line.screenshot.empty() || !line.configScreenshot.empty();
    // Renders a window into a screenshot file and ends the program.
    auto shootTo = [&status](QWidget* shown, const std::string& file) {
        QApplication::processEvents();
        if (!shown->grab().save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "snapview: cannot write the screenshot %s\n", file.c_str());
            status = 1;
        }
        // exit, not quit: quitting closes the windows, and the main window would ask first.
        QCoreApplication::exit(0);
    };
    auto shoot = [&shootTo, &line](QWidget* shown) { shootTo(shown, line.screenshot); };
    auto fail = [&status, screenshot](const std::string& text) {
        std::fprintf(stderr, "snapview: %s\n", text.c_str());
        status = 1;
        // Without a screenshot the program stays open after a failure, and status makes Run return
        // 1 when it ends.
        if (screenshot) {
            // exit, not quit: quitting closes the windows, and the main window would ask first.
            QCoreApplication::exit(0);
        }
    };
    if (!line.open.empty()) {
        // Once, after the start-up search.
        auto opened = std::make_shared<bool>(false);
        QObject::connect(window, &CSnapviewDlg::SearchFinished, window, [=, &line]() {
            // SearchFinished may come again after later searches. The flag is set before the
            // device is tried, so a failure is not retried; it sits behind a pointer because the
            // lambda's own copies are const.
            if (*opened) {
                return;
            }
            *opened = true;
            if (!window->SelectDeviceBy(line.open, line.bus)) {
                fail("no device '" + line.open + "' that can be opened was found");
                return;
            }
            window->OpenSelectedDevice([=, &line](int64_t id) {
                CVideoWindow* camera = window->CurrentCameraWindow();
                if (id < 0 || camera == nullptr) {
                    fail("the device '" + line.open + "' could not be opened");
                    return;
                }
                if (line.play && !camera->Play()) {
                    fail("the device '" + line.open + "' does not play");
                    return;
                }
                // The configuration picture wins: when both files are named, only that one is
                // written.
                if (!line.configScreenshot.empty()) {
                    ShootConfiguration(*camera, line.configScreenshot, shootTo, fail);
                } else if (screenshot && line.play) {
                    // The user may close the window during the wait, so it is held by a QPointer,
                    // which turns null once the window is destroyed. The timer counts
                    // milliseconds: 2 seconds give 2000.
                    QPointer<CVideoWindow> shown(camera);
                    QTimer::singleShot(static_cast<int>(line.afterSeconds * 1000), window, [=] {
                        if (shown == nullptr) {
                            fail("the camera window closed before the screenshot");
                        } else {
                            shoot(shown);
                        }
                    });
                } else if (screenshot) {
                    shoot(camera);
                }
            });
        });
    } else if (screenshot && line.embedding) {
        // A zero timer fires once the event loop runs; calling exit before that would have no
        // effect.
        QTimer::singleShot(0, window, [=] { shoot(window); });
    } else if (screenshot) {
        QObject::connect(window, &CSnapviewDlg::SearchFinished, window, [=] { shoot(window); });
    }
    const int result = QApplication::exec();
    // The screenshot paths leave the loop with 0 even after a failure, so status is looked at
    // first.
    return status != 0 ? status : result;
}

}  // namespace snapview
