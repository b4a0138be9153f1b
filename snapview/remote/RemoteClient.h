// The client side of the remote-control protocol: one connection to a Snapview of this user
// (the server's user is checked too), requests sent and their replies awaited with a time
// limit, posted frames handed to a callback on the way. Used by snapview-remote and the
// tests. One thread.
#pragma once

#include <functional>
#include <string>

#include "platform/FileDescriptor.h"
#include "snapview/remote/RemoteProtocol.h"

namespace snapview {

class CRemoteClient {
public:
    bool Connect(const std::string& path, std::string& error);
    // Sends one message of raw bytes (tests use it for broken frames).
    bool SendRaw(const std::string& bytes, std::string& error);
    // Sends the request and waits up to timeoutMs for its reply; posted frames that arrive
    // first go to onPosted. False with a message when the connection ends or time runs out.
    bool Call(const REMOTE_REQUEST& request, REMOTE_REPLY& reply, int timeoutMs,
              const std::function<void(const REMOTE_REPLY&)>& onPosted, std::string& error);
    // Waits for the next reply frame after SendRaw.
    bool Receive(REMOTE_REPLY& reply, int timeoutMs,
                 const std::function<void(const REMOTE_REPLY&)>& onPosted, std::string& error);

private:
    platform::CFileDescriptor m_fd;
};

}  // namespace snapview
