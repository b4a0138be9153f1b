#include "drivers/svpathd/edge/LinkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace svpathd {

std::unique_ptr<CLinkMonitor> CLinkMonitor::Start(std::function<void()> routine) {
    CFileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.IsValid()) {
        return nullptr;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return nullptr;
    }
    return std::unique_ptr<CLinkMonitor>(new CLinkMonitor(std::move(fd), std::move(routine)));
}

CLinkMonitor::CLinkMonitor(CFileDescriptor socket, std::function<void()> routine)
    : m_socket(std::move(socket)), m_routine(std::move(routine)) {
    m_thread = std::thread([this] { Run(); });
}

CLinkMonitor::~CLinkMonitor() {
    m_stop.Set();
    m_thread.join();
}

bool CLinkMonitor::Drain() {
    bool any = false;
    alignas(nlmsghdr) char buffer[16384];
    // A full socket (ENOBUFS) also means that something changed.
    for (;;) {
        const ssize_t n = recv(m_socket.Get(), buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        return any;
    }
}

void CLinkMonitor::Run() {
    pollfd waits[2] = {{m_socket.Get(), POLLIN, 0}, {m_stop.Fd(), POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        if (!Drain()) {
            continue;
        }
        // An adapter coming up sends several notifications (link, addresses, state): one
        // call once they have settled.
        while (poll(waits, 2, kSettleMs) > 0) {
            if (waits[1].revents != 0) {
                return;
            }
            Drain();
        }
        m_routine();
    }
}

}  // namespace svpathd
