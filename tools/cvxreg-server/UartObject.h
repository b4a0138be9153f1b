// The CVXReg object behind every connection: answers IUART calls over one serial line.
// What the camera answers is kept in one receive queue, whichever connection's call brought
// it in, and handed out by ReadUART in arrival order; a read that finds fewer bytes queued
// than asked for collects from the camera first. The queue holds at most kMaxQueued bytes;
// beyond that the oldest bytes are dropped, as a full receive buffer of a serial port does.
//
// Not thread-safe: the server calls it from its one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "clsercvx/UartWire.h"
#include "tools/cvxreg-server/SerialLine.h"

namespace cvxreg {

class CUartObject {
public:
    static constexpr size_t kMaxQueued = 1024 * 1024;
    // Status codes (the statuscode out value) beside the result.
    static constexpr uint32_t kStatusOk = 0;
    static constexpr uint32_t kStatusLineFailed = 1;

    explicit CUartObject(ISerialLine& line) : m_line(line) {}

    // created: whether this connection has created its object; CreateInstance sets it.
    clsercvx::UART_ANSWER Handle(const clsercvx::UART_CALL& call, bool& created);
    // What the last failed transfer said, for the server's log.
    const std::string& LastError() const { return m_error; }

private:
    clsercvx::UART_ANSWER Write(const std::u16string& text);
    clsercvx::UART_ANSWER Read(uint32_t capacity);
    bool Transfer(const std::vector<uint8_t>& bytes);

    ISerialLine& m_line;
    std::deque<uint8_t> m_queue;
    std::string m_error;
};

}  // namespace cvxreg
