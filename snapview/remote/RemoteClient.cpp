/*
 * Runs the request and reply exchange over one local connection held in m_fd. Connect must succeed
 * before anything is sent. Call encodes a request, sends it through SendRaw and hands over to
 * Receive, which reads frames until a reply arrives, passing posted ones to the callback. Failures
 * return false with a message in error.
 */
#include "snapview/remote/RemoteClient.h"

#include <chrono>
#include <vector>

#include "platform/LocalServer.h"

namespace snapview {

bool CRemoteClient::Connect(const std::string& path, std::string& error) {
    m_fd = platform::ConnectLocalServer(path, error);
    if (!m_fd.IsValid()) {
        error = "no Snapview answers: " + error;
        return false;
    }
    return true;
}

bool CRemoteClient::SendRaw(const std::string& bytes, std::string& error) {
    if (!platform::SendLocalFrame(m_fd.Get(), bytes.data(), bytes.size())) {
        error = "the connection to Snapview broke";
        return false;
    }
    return true;
}

bool CRemoteClient::Receive(REMOTE_REPLY& reply, int timeoutMs,
                            const std::function<void(const REMOTE_REPLY&)>& onPosted,
                            std::string& error) {
    using Clock = std::chrono::steady_clock;
    // The deadline is set once, so posted frames do not extend the wait: with 5000 ms allowed and
    // one arriving after 3000, about 2000 remain.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        std::vector<uint8_t> frame;
        switch (
            platform::ReceiveLocalFrame(m_fd.Get(), frame, left > 0 ? static_cast<int>(left) : 0)) {
            case platform::ELocalReceive::Ok:
                break;
            case platform::ELocalReceive::Timeout:
                error = "Snapview did not answer in time";
                return false;
            case platform::ELocalReceive::Closed:
                error = "Snapview closed the connection";
                return false;
            default:
                error = "the connection to Snapview broke";
                return false;
        }
        const std::string bytes(frame.begin(), frame.end());
        REMOTE_REPLY decoded;
        size_t consumed = 0;
        // A received frame must hold exactly one encoded message. NeedMore therefore counts as
        // broken here, as do bytes left over after the message.
        if (DecodeReply(bytes, consumed, decoded) != EDecode::Done || consumed != bytes.size()) {
            error = "Snapview sent a broken frame";
            return false;
        }
        // The caller's reply is written only here, so it keeps its old content when the wait
        // fails.
        if (decoded.kind == ERemoteKind::Reply) {
            reply = decoded;
            return true;
        }
        if (onPosted) {
            onPosted(decoded);
        }
    }
}

bool CRemoteClient::Call(const REMOTE_REQUEST& request, REMOTE_REPLY& reply, int timeoutMs,
                         const std::function<void(const REMOTE_REPLY&)>& onPosted,
                         std::string& error) {
    // A failed send skips the wait and leaves SendRaw's message in error.
    return SendRaw(EncodeRequest(request), error) && Receive(reply, timeoutMs, onPosted, error);
}

}  // namespace snapview
