// Watches the network namespace it was created in for adapters and IPv4 addresses that
// come, go or change (rtnetlink link and address notifications) and calls its routine after
// each burst of them, on a thread of its own.
//
// Owned by the in-process engine. The routine runs on the monitor's thread; the destructor
// stops and joins the thread, so the routine must not destroy the monitor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "drivers/svpathd/edge/FileDescriptor.h"
#include "platform/Sync.h"

namespace svpathd {

class CLinkMonitor {
public:
    // Null when the notifications cannot be subscribed to.
    static std::unique_ptr<CLinkMonitor> Start(std::function<void()> routine);
    ~CLinkMonitor();
    CLinkMonitor(const CLinkMonitor&) = delete;
    CLinkMonitor& operator=(const CLinkMonitor&) = delete;

    // Quiet time that ends a burst of notifications.
    static constexpr int kSettleMs = 50;

private:
    CLinkMonitor(CFileDescriptor socket, std::function<void()> routine);
    void Run();
    // Reads every notification waiting; true when there was one.
    bool Drain();

    CFileDescriptor m_socket;
    std::function<void()> m_routine;
    platform::CEvent m_stop{true, false};
    std::thread m_thread;
};

}  // namespace svpathd
