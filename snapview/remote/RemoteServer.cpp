#include "snapview/remote/RemoteServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <vector>

#include "platform/LocalServer.h"

namespace snapview {

namespace {

constexpr int kRetryMs = 50;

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
    if (m_listen.IsValid()) {
        m_listen = platform::CFileDescriptor();
        unlink(m_path.c_str());
    }
}

bool CRemoteServer::Listen(const std::string& path, std::string& error) {
    platform::CFileDescriptor fd = platform::ListenLocalServer(path, error);
    if (!fd.IsValid()) {
        return false;
    }
    // Accepting never blocks the user interface: one connection per notification.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    m_listen = std::move(fd);
    m_path = path;
    m_listener = std::make_unique<QSocketNotifier>(m_listen.Get(), QSocketNotifier::Read);
    connect(m_listener.get(), &QSocketNotifier::activated, this, &CRemoteServer::Accept);
    return true;
}

void CRemoteServer::Accept() {
    platform::CFileDescriptor fd(
        accept4(m_listen.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.IsValid()) {
        return;
    }
    std::string why;
    if (!platform::CheckLocalPeer(fd.Get(), why)) {
        // Remote control writes registers and files: only this user (or root) may.
        ++m_refused;
        return;
    }
    const int id = m_nextClient++;
    CLIENT& client = m_clients[id];
    client.fd = std::move(fd);
    client.readable = std::make_unique<QSocketNotifier>(client.fd.Get(), QSocketNotifier::Read);
    connect(client.readable.get(), &QSocketNotifier::activated, this, [this, id] { Read(id); });
}

void CRemoteServer::Read(int clientId) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    std::vector<uint8_t> frame;
    const platform::ELocalReceive received =
        platform::ReceiveLocalFrame(it->second.fd.Get(), frame, 0);
    if (received == platform::ELocalReceive::Timeout) {
        return;
    }
    REMOTE_REQUEST request;
    size_t consumed = 0;
    const std::string bytes(frame.begin(), frame.end());
    // One request per message, exactly: anything else ends the connection.
    if (received != platform::ELocalReceive::Ok ||
        DecodeRequest(bytes, consumed, request) != EDecode::Done || consumed != bytes.size()) {
        Drop(clientId);
        return;
    }
    m_pending.push_back(PENDING{clientId, std::move(request)});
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
    if (it != m_clients.end() &&
        !platform::SendLocalFrame(it->second.fd.Get(), frame.data(), frame.size())) {
        Drop(clientId);
    }
}

void CRemoteServer::Drop(int clientId, bool now) {
    auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
        return;
    }
    // The notifier may be the sender of the signal being handled: delete it later.
    if (QSocketNotifier* notifier = it->second.readable.release()) {
        notifier->setEnabled(false);
        if (now) {
            delete notifier;
        } else {
            notifier->deleteLater();
        }
    }
    m_clients.erase(it);
    // Requests of a connection that is gone are not run.
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        pending = pending->clientId == clientId ? m_pending.erase(pending) : pending + 1;
    }
}

}  // namespace snapview
