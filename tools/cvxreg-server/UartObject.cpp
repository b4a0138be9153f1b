/*
 * Turns decoded IUART calls into transfers on the serial line and buffers what the camera sends.
 * Handle checks the call and the connection's created flag, then passes on to Write or Read, which
 * both reach the line through Transfer. A write's answer carries no received bytes: they wait in
 * the queue for a later read.
 */
#include "tools/cvxreg-server/UartObject.h"

#include <algorithm>

using namespace clsercvx;

namespace cvxreg {

namespace {

constexpr HRESULT kHrUnexpected = static_cast<HRESULT>(0x8000FFFF);

UART_ANSWER Answer(HRESULT result, uint32_t status = CUartObject::kStatusOk) {
    UART_ANSWER answer;
    answer.hresult = result;
    answer.statuscode = status;
    return answer;
}

}  // namespace

UART_ANSWER CUartObject::Handle(const UART_CALL& call, bool& created) {
    switch (call.call) {
        case EUartCall::CreateInstance:
            if (call.clsid != kCvxRegClsid) {
                return Answer(kHrClassNotRegistered);
            }
            if (call.iid != kIUartIid) {
                return Answer(kHrNoInterface);
            }
            created = true;
            return Answer(kHrOk);
        case EUartCall::WriteUart:
            return created ? Write(call.data) : Answer(kHrUnexpected);
        case EUartCall::ReadUart:
            return created ? Read(call.datalen) : Answer(kHrUnexpected);
    }
    return Answer(kHrInvalidArgument);
}

bool CUartObject::Transfer(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> received;
    const bool ok = m_line.Transfer(bytes, received, m_error);
    // Queued before the result is looked at, so replies that came in ahead of a failing piece can
    // still be read.
    m_queue.insert(m_queue.end(), received.begin(), received.end());
    if (m_queue.size() > kMaxQueued) {
        // With 1048600 bytes queued, the 24 at the front go.
        m_queue.erase(m_queue.begin(), m_queue.begin() + (m_queue.size() - kMaxQueued));
    }
    return ok;
}

UART_ANSWER CUartObject::Write(const std::u16string& text) {
    std::vector<uint8_t> bytes(text.size());
    Latin1ToBytes(text.data(), text.size(), bytes.data());
    return Transfer(bytes) ? Answer(kHrOk) : Answer(kHrFail, kStatusLineFailed);
}

UART_ANSWER CUartObject::Read(uint32_t capacity) {
    if (capacity == 0) {
        return Answer(kHrInvalidArgument);
    }
    // Collects once, not until capacity is reached, so a read can succeed with fewer bytes than
    // asked for, or none. On failure the bytes already queued stay there.
    if (m_queue.size() < capacity && !Transfer({})) {
        return Answer(kHrFail, kStatusLineFailed);
    }
    const size_t count = std::min<size_t>({m_queue.size(), capacity, kMaxWireChars});
    std::vector<uint8_t> bytes(m_queue.begin(), m_queue.begin() + count);
    m_queue.erase(m_queue.begin(), m_queue.begin() + count);
    UART_ANSWER answer = Answer(kHrOk);
    answer.data = BytesToLatin1(bytes.data(), bytes.size());
    return answer;
}

}  // namespace cvxreg
