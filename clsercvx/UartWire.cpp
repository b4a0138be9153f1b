/*
 * Turns calls and answers into byte frames and back, for both ends of the connection. A frame is a
 * fixed header followed by a body whose length must match exactly, so the decoders refuse short
 * frames and trailing bytes alike. Encoders report failure by an empty frame, which cannot be
 * mistaken for a message because a valid one has at least its header.
 */
#include "clsercvx/UartWire.h"

#include <cstring>

namespace clsercvx {

namespace {

// Copies the record's memory as it stands. That is correct for the two headers because they
// consist of LE32 fields, which have alignment 1 and so no padding.
template <class T>
void AppendRecord(std::vector<uint8_t>& frame, const T& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    frame.insert(frame.end(), bytes, bytes + sizeof(T));
}

void AppendText(std::vector<uint8_t>& frame, const std::u16string& text) {
    for (const char16_t unit : text) {
        frame.push_back(static_cast<uint8_t>(unit & 0xFF));
        frame.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

// units UTF-16 units at frame[offset...], which must be exactly the rest of the frame.
bool TakeText(const std::vector<uint8_t>& frame, size_t offset, uint32_t units,
              std::u16string& text) {
    // Callers have already checked that the frame reaches offset, so the subtraction cannot wrap.
    // The product is 64-bit for the same reason: 0x80000000 units would become 0 in 32 bits, match
    // an empty rest and lead to a huge resize.
    if (frame.size() - offset != uint64_t{units} * 2) {
        return false;
    }
    text.resize(units);
    for (uint32_t i = 0; i < units; ++i) {
        // Low byte first: 0xAC, 0x20 gives 0x20AC.
        text[i] = static_cast<char16_t>(frame[offset + 2 * i] | frame[offset + 2 * i + 1] << 8);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeCall(const UART_CALL& call) {
    std::vector<uint8_t> frame;
    UART_CALL_HEADER header{};
    header.call.Set(static_cast<uint32_t>(call.call));
    header.datalen.Set(call.datalen);
    AppendRecord(frame, header);
    switch (call.call) {
        case EUartCall::CreateInstance:
            // The ids travel without a length field, so the receiver can split them only if each
            // has exactly 38 characters.
            if (call.clsid.size() != kGuidChars || call.iid.size() != kGuidChars) {
                return {};
            }
            frame.insert(frame.end(), call.clsid.begin(), call.clsid.end());
            frame.insert(frame.end(), call.iid.begin(), call.iid.end());
            break;
        case EUartCall::WriteUart:
            // The receiver compares datalen with the bytes that follow, so a count that differs
            // from the text would be refused there.
            if (call.data.size() != call.datalen || call.datalen > kMaxWireChars) {
                return {};
            }
            AppendText(frame, call.data);
            break;
        case EUartCall::ReadUart:
            break;
    }
    return frame;
}

bool DecodeCall(const std::vector<uint8_t>& frame, UART_CALL& call) {
    UART_CALL_HEADER header;
    if (frame.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, frame.data(), sizeof header);
    // Clears what an earlier use left in call. From here on a false return can leave it partly
    // filled, so callers must go by the result.
    call = UART_CALL{};
    call.datalen = header.datalen.Get();
    const size_t rest = frame.size() - sizeof header;
    switch (header.call.Get()) {
        case static_cast<uint32_t>(EUartCall::CreateInstance):
            call.call = EUartCall::CreateInstance;
            // Two ids of 38 characters make 76 bytes, a frame of 84 with the header.
            if (rest != 2 * kGuidChars) {
                return false;
            }
            call.clsid.assign(frame.begin() + sizeof header,
                              frame.begin() + sizeof header + kGuidChars);
            call.iid.assign(frame.begin() + sizeof header + kGuidChars, frame.end());
            return true;
        case static_cast<uint32_t>(EUartCall::WriteUart):
            call.call = EUartCall::WriteUart;
            return TakeText(frame, sizeof header, call.datalen, call.data);
        case static_cast<uint32_t>(EUartCall::ReadUart):
            call.call = EUartCall::ReadUart;
            return rest == 0;
        default:
            return false;
    }
}

std::vector<uint8_t> EncodeAnswer(const UART_ANSWER& answer) {
    if (answer.data.size() > kMaxWireChars) {
        return {};
    }
    std::vector<uint8_t> frame;
    UART_ANSWER_HEADER header{};
    // The cast keeps the bit pattern: kHrFail, 0x80004005, travels as 05 40 00 80 and DecodeAnswer
    // casts it back to the same negative number.
    header.hresult.Set(static_cast<uint32_t>(answer.hresult));
    header.statuscode.Set(answer.statuscode);
    header.datalen.Set(static_cast<uint32_t>(answer.data.size()));
    AppendRecord(frame, header);
    AppendText(frame, answer.data);
    return frame;
}

bool DecodeAnswer(const std::vector<uint8_t>& frame, UART_ANSWER& answer) {
    UART_ANSWER_HEADER header;
    if (frame.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, frame.data(), sizeof header);
    answer = UART_ANSWER{};
    answer.hresult = static_cast<HRESULT>(header.hresult.Get());
    answer.statuscode = header.statuscode.Get();
    // The result code and status are already stored when this fails on a wrong length.
    return TakeText(frame, sizeof header, header.datalen.Get(), answer.data);
}

std::u16string BytesToLatin1(const uint8_t* bytes, size_t size) {
    std::u16string text(size, u'\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = bytes[i];
    }
    return text;
}

void Latin1ToBytes(const char16_t* text, size_t size, uint8_t* out) {
    for (size_t i = 0; i < size; ++i) {
        // 0xE9 passes unchanged, while 0x20AC has no single byte and becomes '?'.
        out[i] = text[i] <= 0xFF ? static_cast<uint8_t>(text[i]) : uint8_t{'?'};
    }
}

}  // namespace clsercvx
