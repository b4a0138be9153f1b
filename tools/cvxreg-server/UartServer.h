// The serial-bridge server's socket side: accepts connections from this user's (or root's)
// processes at the listening socket, reads one call at a time from each and answers it
// through the handler (the CVXReg object's Handle). Everything runs on the thread that
// calls Run, so the calls of all connections reach the camera one after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clsercvx/UartWire.h"
#include "platform/FileDescriptor.h"

namespace cvxreg {

class CUartServer {
public:
    static constexpr size_t kMaxConnections = 64;
    using LogFunction = std::function<void(const std::string&)>;
    // Answers one call of a connection; created is the connection's own flag, false until
    // its CreateInstance succeeds.
    using CallHandler =
        std::function<clsercvx::UART_ANSWER(const clsercvx::UART_CALL& call, bool& created)>;

    // Takes the listening socket.
    CUartServer(platform::CFileDescriptor listener, CallHandler handler, LogFunction log);

    // Serves until stopFd becomes readable (or fails); false when polling failed.
    bool Run(int stopFd);

private:
    struct CONNECTION {
        platform::CFileDescriptor fd;
        bool created = false;
    };

    void Accept();
    // False when the connection is to be dropped.
    bool Serve(CONNECTION& connection);

    platform::CFileDescriptor m_listener;
    CallHandler m_handler;
    LogFunction m_log;
    std::vector<CONNECTION> m_connections;
};

}  // namespace cvxreg
