// What the capture engine reads of a received Ethernet frame before it offers the frame
// to its streams: an IPv4 UDP frame whose headers lie wholly within the bytes captured.
// Neither the IP destination, the UDP source port nor any checksum is looked at; the
// GVSP part runs from after the UDP header to the end of the captured bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svpathd {

struct STREAM_FRAME {
    uint32_t sourceAddress = 0;    // IPv4 source, as it lies (network order)
    uint16_t destinationPort = 0;  // UDP destination port, as it lies
    const uint8_t* gvsp = nullptr;
    size_t gvspLength = 0;
    size_t frameLength = 0;  // the whole frame as captured
    uint64_t ageNs = 0;      // how long before it was handed over it arrived; 0 when not known
};

// False for anything but IPv4 (EtherType 0x0800) carrying UDP (protocol 17) with an IP
// header of at least 20 bytes (IHL 5 or more) and the 8-byte UDP header inside the
// captured bytes.
inline bool ParseStreamFrame(const uint8_t* frame, size_t capturedLength, STREAM_FRAME& out) {
    constexpr size_t kEthernet = 14;
    constexpr size_t kUdpHeader = 8;
    if (frame == nullptr || capturedLength < kEthernet + 20) {
        return false;
    }
    if (frame[12] != 0x08 || frame[13] != 0x00 || frame[kEthernet + 9] != 17) {
        return false;
    }
    const size_t ipHeader = size_t{frame[kEthernet] & 0x0Fu} * 4;
    if (ipHeader < 20 || kEthernet + ipHeader + kUdpHeader > capturedLength) {
        return false;
    }
    const uint8_t* udp = frame + kEthernet + ipHeader;
    std::memcpy(&out.sourceAddress, frame + kEthernet + 12, 4);
    std::memcpy(&out.destinationPort, udp + 2, 2);
    out.gvsp = udp + kUdpHeader;
    out.gvspLength = capturedLength - kEthernet - ipHeader - kUdpHeader;
    out.frameLength = capturedLength;
    return true;
}

}  // namespace svpathd
