// The IUART interface of a CVXReg object in the serial-bridge server, as seen from this
// process: a connection to the server (the class factory) and the object created on it.
// A call waits for its answer up to the timeout; after a timeout or a broken answer the
// connection is out of step with the server and every later call fails with
// kHrDisconnected, so a late answer can never pass for the answer to another call.
//
// Not thread-safe: its owner serializes the calls.
#pragma once

#include <cstdint>
#include <string>

#include "clsercvx/UartWire.h"
#include "platform/FileDescriptor.h"

namespace clsercvx {

// Where the server listens: $LUMENAR_CVXREG_SOCKET, else "cvxreg.sock" in the runtime folder.
inline constexpr char kSocketVariable[] = "LUMENAR_CVXREG_SOCKET";
inline constexpr char kSocketFile[] = "cvxreg.sock";
// How long a call waits for its answer: $LUMENAR_CVXREG_TIMEOUT_MS, else this.
inline constexpr char kTimeoutVariable[] = "LUMENAR_CVXREG_TIMEOUT_MS";
inline constexpr int kDefaultTimeoutMs = 10000;

std::string ServerSocketPath();
int CallTimeoutMs();

class CUartProxy {
public:
    explicit CUartProxy(int timeoutMs) : m_timeoutMs(timeoutMs) {}

    // Reaches the server's class factory; false with the reason when there is none or it is
    // not a server of this user.
    bool Connect(const std::string& path, std::string& error);
    // Creates the CVXReg object and asks it for IUART.
    HRESULT CreateInstance();
    HRESULT WriteUART(uint32_t datalen, const std::u16string& data, uint32_t* statuscode);
    // *datalen: the capacity in characters; data: what the object answered, as it came.
    HRESULT ReadUART(uint32_t* datalen, std::u16string& data, uint32_t* statuscode);

private:
    HRESULT Call(const UART_CALL& call, UART_ANSWER& answer);

    platform::CFileDescriptor m_fd;
    int m_timeoutMs;
};

}  // namespace clsercvx
