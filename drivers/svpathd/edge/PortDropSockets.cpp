#include "drivers/svpathd/edge/PortDropSockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

#include "drivers/svpathd/edge/StreamFilter.h"

namespace svpathd {

void CPortDropSockets::SetPorts(const std::set<uint16_t>& ports) {
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        it = ports.count(it->first) != 0 ? std::next(it) : m_sockets.erase(it);
    }
    for (uint16_t port : ports) {
        CFileDescriptor& socket = m_sockets[port];
        if (!socket.IsValid()) {
            socket = Open(port);  // also again for one that was taken before
        }
    }
}

std::set<uint16_t> CPortDropSockets::HeldPorts() const {
    std::set<uint16_t> held;
    for (const auto& [port, socket] : m_sockets) {
        if (socket.IsValid()) {
            held.insert(port);
        }
    }
    return held;
}

CFileDescriptor CPortDropSockets::Open(uint16_t port) const {
    CFileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) {
        return fd;
    }
    // The filter goes on before the bind, so not one datagram is ever queued.
    std::vector<sock_filter> program = BuildDropAllFilter();
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, m_adapterName.c_str(),
                   static_cast<socklen_t>(m_adapterName.size())) != 0) {
        return CFileDescriptor();
    }
    // No SO_REUSEADDR: a socket that holds the port already (the application's own) keeps
    // receiving; the stack then has someone to deliver to and sends no ICMP either.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = port;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return CFileDescriptor();
    }
    return fd;
}

}  // namespace svpathd
