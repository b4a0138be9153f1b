/*
 * Converts remote-control messages to and from bytes. A frame is the four magic characters, a
 * four-byte payload length and the payload, with integers in little-endian order. The encoders
 * build a payload with Put and wrap it with Frame; the decoders let Locate find the payload's
 * bounds, then take the fields through CReader in the order they were written. The two sides must
 * therefore change together. Decoding gives NeedMore for a frame that is still incomplete and
 * Broken for one that cannot become valid.
 */
#include "snapview/remote/RemoteProtocol.h"

#include <cstring>

#include "platform/LocalServer.h"

namespace snapview {

namespace {

constexpr char kMagic[4] = {'S', 'V', 'R', 'M'};
// Four magic bytes plus the four-byte length.
constexpr size_t kHeader = 8;

void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // The cast keeps the low byte of each shifted value: 0x1234 in four bytes is written as 34
        // 12 00 00.
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// Reads little-endian integers from a payload, refusing to pass its end.
class CReader {
public:
    // Holds a reference to the data, so the string must outlive the reader. begin must not exceed
    // end, or the unsigned subtractions below would wrap.
    CReader(const std::string& data, size_t begin, size_t end)
        : m_data(data), m_at(begin), m_end(end) {}
    bool Get(uint64_t& value, int bytes) {
        // Comparing with the bytes left, rather than adding to m_at, keeps a huge length from
        // overflowing past the check in Text.
        if (m_end - m_at < static_cast<size_t>(bytes)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Going through uint8_t stops a byte such as 0xFF from being sign-extended over the
            // higher bytes.
            value |= uint64_t{static_cast<uint8_t>(m_data[m_at + i])} << (8 * i);
        }
        m_at += bytes;
        return true;
    }
    bool Text(std::string& text, uint64_t length) {
        if (m_end - m_at < length) {
            return false;
        }
        text.assign(m_data, m_at, length);
        m_at += length;
        return true;
    }
    bool AtEnd() const { return m_at == m_end; }

private:
    const std::string& m_data;
    size_t m_at;
    size_t m_end;
};

std::string Frame(const std::string& payload) {
    std::string frame(kMagic, sizeof(kMagic));
    Put(frame, payload.size(), 4);
    return frame + payload;
}

// The payload bounds of the first frame, or NeedMore / Broken.
EDecode Locate(const std::string& buffer, size_t& payloadEnd) {
    // Compares as much of the magic as has arrived, so a wrong start is refused at once: "SX" is
    // Broken, while "SV" or an empty buffer needs more.
    const size_t known = buffer.size() < sizeof(kMagic) ? buffer.size() : sizeof(kMagic);
    if (std::memcmp(buffer.data(), kMagic, known) != 0) {
        return EDecode::Broken;
    }
    if (buffer.size() < kHeader) {
        return EDecode::NeedMore;
    }
    uint64_t length = 0;
    // The result can be ignored because the header is known to be complete here.
    CReader(buffer, 4, 8).Get(length, 4);
    // Refusing an oversized length now avoids waiting for a payload that would not be accepted.
    if (length > kMaxRemotePayload) {
        return EDecode::Broken;
    }
    if (buffer.size() - kHeader < length) {
        return EDecode::NeedMore;
    }
    // A payload length of 36 ends at offset 44, which the decoders report as consumed so that a
    // caller can find the next frame.
    payloadEnd = kHeader + length;
    return EDecode::Done;
}

}  // namespace

// The fixed fields take 21 bytes: "WM_MYMSG_FITWND" has 15 characters, so without data the payload
// is 36 bytes and the frame 44.
std::string EncodeRequest(const REMOTE_REQUEST& request) {
    std::string payload;
    Put(payload, request.name.size(), 1);
    payload += request.name.substr(0, 255);
    Put(payload, static_cast<uint64_t>(request.wParam), 8);
    Put(payload, static_cast<uint64_t>(request.lParam), 8);
    Put(payload, request.data.size(), 4);
    payload += request.data;
    return Frame(payload);
}

std::string EncodeReply(const REMOTE_REPLY& reply) {
    std::string payload;
    Put(payload, static_cast<uint8_t>(reply.kind), 1);
    Put(payload, reply.name.size(), 1);
    payload += reply.name.substr(0, 255);
    Put(payload, static_cast<uint64_t>(reply.result), 8);
    Put(payload, static_cast<uint64_t>(reply.lParam), 8);
    Put(payload, static_cast<uint32_t>(reply.status), 4);
    Put(payload, reply.hasValue ? 1 : 0, 1);
    Put(payload, reply.value, 4);
    return Frame(payload);
}

EDecode DecodeRequest(const std::string& buffer, size_t& consumed, REMOTE_REQUEST& request) {
    size_t end = 0;
    const EDecode located = Locate(buffer, end);
    if (located != EDecode::Done) {
        return located;
    }
    CReader in(buffer, kHeader, end);
    uint64_t nameLength = 0, wParam = 0, lParam = 0, dataLength = 0;
    // The first field that does not fit ends the chain, and bytes left after the last one are
    // refused too. request may be partly overwritten by then, so use it only after Done.
    if (!in.Get(nameLength, 1) || !in.Text(request.name, nameLength) || !in.Get(wParam, 8) ||
        !in.Get(lParam, 8) || !in.Get(dataLength, 4) || !in.Text(request.data, dataLength) ||
        !in.AtEnd()) {
        return EDecode::Broken;
    }
    request.wParam = static_cast<int64_t>(wParam);
    request.lParam = static_cast<int64_t>(lParam);
    consumed = end;
    return EDecode::Done;
}

EDecode DecodeReply(const std::string& buffer, size_t& consumed, REMOTE_REPLY& reply) {
    size_t end = 0;
    const EDecode located = Locate(buffer, end);
    if (located != EDecode::Done) {
        return located;
    }
    CReader in(buffer, kHeader, end);
    uint64_t kind = 0, nameLength = 0, result = 0, lParam = 0, status = 0, hasValue = 0, value = 0;
    // kind is checked before it is cast, so ERemoteKind receives 0 or 1.
    if (!in.Get(kind, 1) || kind > 1 || !in.Get(nameLength, 1) ||
        !in.Text(reply.name, nameLength) || !in.Get(result, 8) || !in.Get(lParam, 8) ||
        !in.Get(status, 4) || !in.Get(hasValue, 1) || !in.Get(value, 4) || !in.AtEnd()) {
        return EDecode::Broken;
    }
    reply.kind = static_cast<ERemoteKind>(kind);
    reply.result = static_cast<int64_t>(result);
    reply.lParam = static_cast<int64_t>(lParam);
    // Status travels as 32 unsigned bits; converting through uint32_t restores the sign, so
    // FFFFFFFF becomes -1.
    reply.status = static_cast<int32_t>(static_cast<uint32_t>(status));
    reply.hasValue = hasValue != 0;
    reply.value = static_cast<uint32_t>(value);
    consumed = end;
    return EDecode::Done;
}

bool CopyDataPath(const REMOTE_REQUEST& request, std::string& path) {
    // The path ends at the first NUL and whatever follows is ignored. Data without a NUL, or
    // starting with one, gives no path.
    const size_t end = request.data.find('\0');
    if (request.wParam != 0 || end == std::string::npos || end == 0) {
        return false;
    }
    path = request.data.substr(0, end);
    return true;
}

std::string RemoteSocketPath() {
    return platform::LocalServerPath("SNAPVIEW_REMOTE_SOCKET", "snapview.sock");
}

}  // namespace snapview
