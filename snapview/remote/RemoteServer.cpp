#include "snapview/remote/RemoteServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QPointer>
#include <cerrno>
#include <cstring>

namespace snapview {

namespace {

constexpr int kRetryMs = 50;
// A client that sends more than this without reading its replies is dropped.
constexpr size_t kMaxBuffered = 1 << 20;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

CRemoteServer::CRemoteServer(Handler handler, BlockedFunction blocked, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_blocked(std::move(blocked)) {
    m_retry.setInterval(kRetryMs);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CRemoteServer::Dispatch);
}

CRemoteServer::~CRemoteServer() {
    while (!m_clients.empty()) {
        Drop(m_clients.begin()->first, true);
    }
    m_listener.reset();
    if (m_listenFd >= 0) {
        close(m_listenFd);
        unlink(m_path.c_str());
    }
}

bool CRemoteServer::Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (!MakeAddress(path, address)) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    if (!PrepareRemoteFolder(path, error)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left by a Snapview that ended without removing it answers nobody; one
    // that answers belongs to a Snapview that still runs.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answers =
            S_ISSOCK(info.st_mode) && probe >= 0 &&
            ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (answers || !S_ISSOCK(info.st_mode)) {
            close(fd);
            error = answers ? "another Snapview already answers at " + path
                            : path + " exists and is not a socket";
            return false;
        }
        unlink(path.c_str());
    }
    const mode_t previous = umask(077);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    umask(previous);
    if (bound != 0 || listen(fd, 8) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    m_listenFd = fd;
    m_path = path;
    m_listener = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_listener.get(), &QSocketNotifier::activated, this, &CRemoteServer::Accept);
    return true;
}

void CRemoteServer::Accept() {
    for (;;) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            (peer.uid != getuid() && peer.uid != 0)) {
            // Remote control writes registers and files: only this user (or root) may.
            ++m_refused;
            close(fd);
            continue;
        }
        const int id = m_nextClient++;
        CLIENT& client = m_clients[id];
        client.fd = fd;
        client.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(client.readable.get(), &QSocketNotifier::activated, this, [this, id] { Read(id); });
        client.writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        client.writable->setEnabled(false);
        connect(client.writable.get(), &QSocketNotifier::activated, this,
                [this, id] { Flush(id); });
    }
}

void CRemoteServer::Read(int clientId) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    CLIENT& client = it->second;
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(client.fd, buffer, sizeof(buffer), 0);
        if (got > 0) {
            client.input.append(buffer, static_cast<size_t>(got));
            if (client.input.size() > kMaxBuffered) {
                Drop(clientId);
                return;
            }
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Drop(clientId);
            return;
        }
        if (errno != EINTR) {
            break;
        }
    }
    for (;;) {
        REMOTE_REQUEST request;
        size_t consumed = 0;
        const EDecode decoded = DecodeRequest(client.input, consumed, request);
        if (decoded == EDecode::NeedMore) {
            break;
        }
        if (decoded == EDecode::Broken) {
            Drop(clientId);
            return;
        }
        client.input.erase(0, consumed);
        m_pending.push_back(PENDING{clientId, std::move(request)});
    }
    Dispatch();
}

void CRemoteServer::Dispatch() {
    if (m_busy || m_pending.empty()) {
        return;
    }
    if (m_blocked && m_blocked()) {
        m_retry.start();
        return;
    }
    PENDING next = std::move(m_pending.front());
    m_pending.pop_front();
    m_busy = true;
    const int clientId = next.clientId;
    auto answered = std::make_shared<bool>(false);
    // The reply may come after work on the management worker; the server may be gone then.
    QPointer<CRemoteServer> self(this);
    m_handler(next.request, clientId, [self, clientId, answered](const REMOTE_REPLY& reply) {
        if (self == nullptr || *answered) {
            return;  // one reply per request
        }
        *answered = true;
        self->Send(clientId, EncodeReply(reply));
        self->m_busy = false;
        // The next request waits for the event loop, never runs inside this reply.
        QTimer::singleShot(0, self.data(), &CRemoteServer::Dispatch);
    });
}

void CRemoteServer::Post(int clientId, const REMOTE_REPLY& posted) {
    REMOTE_REPLY frame = posted;
    frame.kind = ERemoteKind::Posted;
    Send(clientId, EncodeReply(frame));
}

void CRemoteServer::Send(int clientId, const std::string& frame) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    it->second.output += frame;
    Flush(clientId);
}

void CRemoteServer::Flush(int clientId) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    CLIENT& client = it->second;
    while (!client.output.empty()) {
        const ssize_t sent = send(client.fd, client.output.data(), client.output.size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            client.output.erase(0, static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        Drop(clientId);
        return;
    }
    if (client.output.size() > kMaxBuffered) {
        Drop(clientId);
        return;
    }
    client.writable->setEnabled(!client.output.empty());
}

void CRemoteServer::Drop(int clientId, bool now) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    // The notifiers may be the sender of the signal being handled: delete them later.
    for (auto* notifier : {it->second.readable.release(), it->second.writable.release()}) {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            if (now) {
                delete notifier;
            } else {
                notifier->deleteLater();
            }
        }
    }
    close(it->second.fd);
    m_clients.erase(it);
    // Requests of a connection that is gone are not run.
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        pending = pending->clientId == clientId ? m_pending.erase(pending) : pending + 1;
    }
}

}  // namespace snapview
