#include "snapview/remote/RemoteClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace snapview {

CRemoteClient::~CRemoteClient() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool CRemoteClient::Connect(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "no Snapview answers at " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CRemoteClient::SendRaw(const std::string& bytes, std::string& error) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("the connection to Snapview broke: ") + std::strerror(errno);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CRemoteClient::Receive(REMOTE_REPLY& reply, int timeoutMs,
                            const std::function<void(const REMOTE_REPLY&)>& onPosted,
                            std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t consumed = 0;
        REMOTE_REPLY frame;
        const EDecode decoded = DecodeReply(m_input, consumed, frame);
        if (decoded == EDecode::Broken) {
            error = "Snapview sent a broken frame";
            return false;
        }
        if (decoded == EDecode::Done) {
            m_input.erase(0, consumed);
            if (frame.kind == ERemoteKind::Posted) {
                if (onPosted) {
                    onPosted(frame);
                }
                continue;
            }
            reply = frame;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            error = "Snapview did not answer in time";
            return false;
        }
        pollfd wait{m_fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline check above ends the wait
        }
        char buffer[4096];
        const ssize_t got = recv(m_fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            error = "Snapview closed the connection";
            return false;
        }
        m_input.append(buffer, static_cast<size_t>(got));
    }
}

bool CRemoteClient::Call(const REMOTE_REQUEST& request, REMOTE_REPLY& reply, int timeoutMs,
                         const std::function<void(const REMOTE_REPLY&)>& onPosted,
                         std::string& error) {
    return SendRaw(EncodeRequest(request), error) && Receive(reply, timeoutMs, onPosted, error);
}

}  // namespace snapview
