/*
 * Carries each IUART call as one request frame and one answer frame over a local socket. The
 * public calls fill a UART_CALL and pass it to Call, which encodes, sends, waits and decodes.
 * Connect has to succeed first; without a valid descriptor Call returns kHrDisconnected.
 */
#include "clsercvx/UartProxy.h"

#include <cstdlib>
#include <vector>

namespace clsercvx {

std::string ServerSocketPath() {
    return platform::LocalServerPath(kSocketVariable, kSocketFile);
}

int CallTimeoutMs() {
    const char* text = std::getenv(kTimeoutVariable);
    if (text == nullptr || *text == '\0') {
        return kDefaultTimeoutMs;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 3600000: "2500" is taken, while "10s", "0" and a
    // value too large for strtol give the default. The upper bound also makes the cast to int
    // lossless.
    return *end == '\0' && value > 0 && value <= 3600000 ? static_cast<int>(value)
                                                         : kDefaultTimeoutMs;
}

bool CUartProxy::Connect(const std::string& path, std::string& error) {
    m_fd = platform::ConnectLocalServer(path, error);
    return m_fd.IsValid();
}

HRESULT CUartProxy::Call(const UART_CALL& call, UART_ANSWER& answer) {
    if (!m_fd.IsValid()) {
        return kHrDisconnected;
    }
    const std::vector<uint8_t> request = EncodeCall(call);
    // Nothing has been sent yet, so a call that cannot be encoded leaves the connection usable.
    if (request.empty()) {
        return kHrInvalidArgument;
    }
    if (!platform::SendLocalFrame(m_fd.Get(), request.data(), request.size())) {
        m_fd.Reset();
        return kHrDisconnected;
    }
    std::vector<uint8_t> frame;
    const platform::ELocalReceive received =
        platform::ReceiveLocalFrame(m_fd.Get(), frame, m_timeoutMs);
    if (received != platform::ELocalReceive::Ok || !DecodeAnswer(frame, answer)) {
        m_fd.Reset();  // out of step with the server from here on
        return received == platform::ELocalReceive::Timeout ? kHrTimeout : kHrDisconnected;
    }
    return answer.hresult;
}

HRESULT CUartProxy::CreateInstance() {
    UART_CALL call;
    call.call = EUartCall::CreateInstance;
    call.clsid = kCvxRegClsid;
    call.iid = kIUartIid;
    UART_ANSWER answer;
    return Call(call, answer);
}

HRESULT CUartProxy::WriteUART(uint32_t datalen, const std::u16string& data, uint32_t* statuscode) {
    UART_CALL call;
    call.call = EUartCall::WriteUart;
    call.datalen = datalen;
    call.data = data;
    UART_ANSWER answer;
    // If no answer arrives, the fresh answer keeps its defaults and the caller gets status 0.
    const HRESULT result = Call(call, answer);
    *statuscode = answer.statuscode;
    return result;
}

HRESULT CUartProxy::ReadUART(uint32_t* datalen, std::u16string& data, uint32_t* statuscode) {
    UART_CALL call;
    call.call = EUartCall::ReadUart;
    call.datalen = *datalen;
    UART_ANSWER answer;
    const HRESULT result = Call(call, answer);
    *statuscode = answer.statuscode;
    // The count that goes back is the length of the text received, whatever capacity was asked
    // for.
    data = std::move(answer.data);
    *datalen = static_cast<uint32_t>(data.size());
    return result;
}

}  // namespace clsercvx
