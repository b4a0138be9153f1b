// A Snapview program object over the fake flat interface and recorded prompts, with its
// remote-control socket in a temporary folder: what the window tests drive.
#pragma once

#include <QTreeWidget>
#include <memory>
#include <string>

#include "snapview/app/SnapviewApp.h"
#include "snapview/camwnd/VideoWindow.h"
#include "snapview/mainwnd/SnapviewDlg.h"
#include "tests/snapview/SnapviewTestSupport.h"
#include "tests/support/TestSupport.h"

namespace snapviewtest {

class CHarness {
public:
    explicit CHarness(bool embedding = false,
                      std::unique_ptr<snapview::IPrompts> prompts = nullptr) {
        Application();
        auto fake = std::make_unique<snapview::CFakePortix>();
        m_fake = fake.get();
        // Portix's default: heartbeat management on (HeartBeatMgmt, little-endian 1).
        m_fake->SetTransportLayerMemory(4, std::string("\x01\x00\x00\x00", 4));
        if (prompts == nullptr) {
            auto recorded = std::make_unique<snapview::CRecordedPrompts>();
            m_prompts = recorded.get();
            prompts = std::move(recorded);
        }
        m_app = std::make_unique<snapview::CSnapviewApp>(std::move(fake), std::move(prompts));
        m_app->Context().xml.fallbackRoot = SNAPVIEW_GENICAM_ROOT;
        m_embedding = embedding;
    }

    ~CHarness() { m_app.reset(); }

    // Builds the main window (the start-up search begins unless embedding).
    void Start() {
        snapview::COMMAND_LINE line;
        line.embedding = m_embedding;
        m_app->Start(line, SocketPath());
    }

    std::string SocketPath() const { return m_runtime.Path() + "/lumenar/snapview.sock"; }

    snapview::CSnapviewDlg& Window() { return m_app->MainWindow(); }
    snapview::CFakePortix& Fake() { return *m_fake; }
    snapview::CRecordedPrompts& Prompts() { return *m_prompts; }
    snapview::CSnapviewApp& App() { return *m_app; }

    // Runs a search and waits for its end.
    bool Search(bool confirm = false) {
        bool done = false;
        Window().SearchDevices(confirm, [&done] { done = true; });
        return WaitUntil([&done] { return done; });
    }

    // Opens the named device and waits; the current camera window's id or -1.
    int64_t Open(const std::string& deviceName) {
        if (!Window().SelectDevice(deviceName)) {
            return -2;
        }
        bool done = false;
        int64_t id = -1;
        Window().OpenSelectedDevice([&](int64_t result) {
            id = result;
            done = true;
        });
        WaitUntil([&done] { return done; });
        return id;
    }

    // Every job queued on the worker has run and its results have arrived.
    void Settle() {
        m_app->Worker().Drain();
        QCoreApplication::processEvents();
        m_app->Worker().Drain();
        QCoreApplication::processEvents();
    }

private:
    testsupport::CTempDir m_runtime;
    snapview::CFakePortix* m_fake = nullptr;
    snapview::CRecordedPrompts* m_prompts = nullptr;
    std::unique_ptr<snapview::CSnapviewApp> m_app;
    bool m_embedding = false;
};

}  // namespace snapviewtest
