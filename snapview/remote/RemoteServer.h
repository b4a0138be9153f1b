// The remote-control server: a local socket in a private folder of this user
// (RemoteSocketPath, made by platform/LocalServer), accepting connections only from
// processes of the same user or root (CheckLocalPeer), and handing their requests, one at a
// time and in arrival order, to a handler
// on the UI thread. A request is never dispatched while another is being answered or while a
// modal box or dialog is open, so a handler is never re-entered. The handler answers through
// the reply function it is given, at once or later (after work on the management worker).
// UI thread only; owned by the application object.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"
#include "snapview/remote/RemoteProtocol.h"

namespace snapview {

class CRemoteServer : public QObject {
    Q_OBJECT

public:
    using ReplyFunction = std::function<void(const REMOTE_REPLY&)>;
    // clientId names the connection (for posting to it later).
    using Handler =
        std::function<void(const REMOTE_REQUEST& request, int clientId, ReplyFunction reply)>;
    // True while requests must wait (a modal box or dialog is open).
    using BlockedFunction = std::function<bool()>;

    CRemoteServer(Handler handler, BlockedFunction blocked, QObject* parent = nullptr);
    ~CRemoteServer() override;

    // Listens at path; false with a message (another Snapview answers there, the folder is
    // not private, the socket cannot be made).
    bool Listen(const std::string& path, std::string& error);
    const std::string& Path() const { return m_path; }
    // Sends a posted frame to a connection, if it is still there.
    void Post(int clientId, const REMOTE_REPLY& posted);
    int RefusedPeers() const { return m_refused; }

private:
    struct CLIENT {
        platform::CFileDescriptor fd;
        std::unique_ptr<QSocketNotifier> readable;
    };
    struct PENDING {
        int clientId;
        REMOTE_REQUEST request;
    };

    void Accept();
    void Read(int clientId);
    void Send(int clientId, const std::string& frame);
    // now: delete the notifiers at once (only outside their signals).
    void Drop(int clientId, bool now = false);
    void Dispatch();

    Handler m_handler;
    BlockedFunction m_blocked;
    std::string m_path;
    platform::CFileDescriptor m_listen;
    std::unique_ptr<QSocketNotifier> m_listener;
    std::map<int, CLIENT> m_clients;
    std::deque<PENDING> m_pending;
    int m_nextClient = 1;
    bool m_busy = false;
    int m_refused = 0;
    QTimer m_retry;  // looks again while requests wait for a modal box to close
};

}  // namespace snapview
