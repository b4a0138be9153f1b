/*
 * Runs a single-threaded poll loop over a stop descriptor, the listening socket and the open
 * connections. In each round Run serves one frame from each connection that has events, keeps
 * those for which Serve returns true, and then accepts at most one newcomer. Serve decodes the
 * frame, passes it to the handler with the connection's created flag and sends the answer back.
 */
#include "tools/cvxreg-server/UartServer.h"

#include <errno.h>
#include <poll.h>

#include <vector>

#include "platform/LocalServer.h"

using namespace clsercvx;

namespace cvxreg {

CUartServer::CUartServer(platform::CFileDescriptor listener, CallHandler handler, LogFunction log)
    : m_listener(std::move(listener)), m_handler(std::move(handler)), m_log(std::move(log)) {}

void CUartServer::Accept() {
    std::string error;
    platform::CFileDescriptor fd = platform::AcceptLocalPeer(m_listener.Get(), error);
    if (!fd.IsValid()) {
        m_log("refused a connection: " + error);
        return;
    }
    // Checked after accepting, not before: a peer left waiting would keep the listener readable,
    // and poll would return again and again without pause.
    if (m_connections.size() >= kMaxConnections) {
        m_log("refused a connection: " + std::to_string(kMaxConnections) + " are open");
        return;
    }
    m_connections.push_back(CONNECTION{std::move(fd), false});
}

bool CUartServer::Serve(CONNECTION& connection) {
    std::vector<uint8_t> frame;
    switch (platform::ReceiveLocalFrame(connection.fd.Get(), frame, 0)) {
        case platform::ELocalReceive::Ok:
            break;
        case platform::ELocalReceive::Timeout:
            return true;  // woken for nothing
        case platform::ELocalReceive::TooLong:
            m_log("dropped a connection that sent a message over the size limit");
            return false;
        default:
            return false;
    }
    UART_CALL call;
    UART_ANSWER answer;
    if (!DecodeCall(frame, call)) {
        answer.hresult = kHrInvalidArgument;  // answered all the same: the caller stays in step
    } else {
        answer = m_handler(call, connection.created);
    }
    const std::vector<uint8_t> reply = EncodeAnswer(answer);
    return platform::SendLocalFrame(connection.fd.Get(), reply.data(), reply.size());
}

bool CUartServer::Run(int stopFd) {
    for (;;) {
        // The stop descriptor and the listener hold positions 0 and 1, so connection i is found at
        // entries[i + 2].
        std::vector<pollfd> entries{{stopFd, POLLIN, 0}, {m_listener.Get(), POLLIN, 0}};
        for (const CONNECTION& connection : m_connections) {
            entries.push_back({connection.fd.Get(), POLLIN, 0});
        }
        if (poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_log("poll failed");
            return false;
        }
        if (entries[0].revents != 0) {
            return true;
        }
        // Connections first, by position, before Accept changes the list.
        std::vector<CONNECTION> kept;
        for (size_t i = 0; i < m_connections.size(); ++i) {
            // A hang-up or socket error also sets revents, so Serve is called for it too and its
            // receive decides whether the connection stays.
            const short events = entries[i + 2].revents;
            if (events == 0 || Serve(m_connections[i])) {
                kept.push_back(std::move(m_connections[i]));
            }
        }
        m_connections = std::move(kept);
        // More peers may be waiting; poll reports the listener again in the next round.
        if (entries[1].revents != 0) {
            Accept();
        }
    }
}

}  // namespace cvxreg
