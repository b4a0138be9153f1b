// Builds what a camera sends: whole Ethernet frames (Ethernet, IPv4, UDP, GVSP) of image
// blocks, from the shared GVSP builders. Used by the engine and library tests, the
// benchmark and the fuzzer.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "gev/EthernetFrame.h"
#include "gev/GvspBlock.h"
#include "svpath/SvpathControl.h"

namespace gvspframes {

using Frame = std::vector<uint8_t>;

// A camera on a private test network and the host's stream port.
struct CAMERA {
    uint32_t address = htonl(0xC0A8070A);  // 192.168.7.10, network order
    uint16_t sourcePort = htons(20202);
    uint32_t hostAddress = htonl(0xC0A80701);  // 192.168.7.1
    uint16_t hostPort = htons(12221);
    _MAC_ADDR_TAG mac{{0x02, 0x00, 0x00, 0x00, 0x07, 0x0A}};
    _MAC_ADDR_TAG hostMac{{0x02, 0x00, 0x00, 0x00, 0x07, 0x01}};
};

// One UDP datagram from the camera to the stream port, as a received frame (padded to 60).
inline Frame MakeFrame(const CAMERA& camera, const uint8_t* datagram, size_t length) {
    ethframe::IP_HEADER_FIELDS fields{};
    fields.destinationMac = camera.hostMac;
    fields.sourceMac = camera.mac;
    fields.sourceIp = camera.address;
    fields.destinationIp = camera.hostAddress;
    Frame frame(ethframe::kUdpPayloadOffset + length + ethframe::kMinFrameSize);
    frame.resize(ethframe::BuildUdpFrame(frame, fields, camera.sourcePort, camera.hostPort,
                                         std::span<const uint8_t>(datagram, length)));
    return frame;
}

// The bytes of an image that tell every block and position apart.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// One block: leader (id 0), payload packets 1..n, trailer (n + 1), for a stream channel
// packet size P (payload share P - 36).
class CBlock {
public:
    CBlock(const CAMERA& camera, uint32_t packetSize, uint16_t blockId,
           const gvsp::LEADER_FIELDS& leader, std::vector<uint8_t> image)
        : m_camera(camera),
          m_packetSize(packetSize),
          m_blockId(blockId),
          m_leader(leader),
          m_image(std::move(image)) {
        uint32_t count = 0;
        gvsp::PacketCountForBytes(packetSize, m_image.size(), count);
        m_count = count;
    }

    uint32_t Count() const { return m_count; }
    uint16_t BlockId() const { return m_blockId; }
    const std::vector<uint8_t>& Image() const { return m_image; }

    Frame Leader() const {
        uint8_t datagram[gvsp::kLeaderSize];
        gvsp::BuildLeader(datagram, sizeof datagram, m_blockId, m_leader);
        return MakeFrame(m_camera, datagram, sizeof datagram);
    }

    Frame Payload(uint32_t packetId) const {
        uint64_t offset = 0;
        uint64_t length = 0;
        gvsp::SliceForPacket(m_packetSize, packetId, m_image.size(), offset, length);
        std::vector<uint8_t> datagram(gvsp::kHeaderSize + length);
        gvsp::BuildPayload(datagram.data(), datagram.size(), m_blockId, packetId,
                           m_image.data() + offset, length);
        return MakeFrame(m_camera, datagram.data(), datagram.size());
    }

    Frame Trailer(uint16_t status = gvsp::kStatusSuccess) const {
        uint8_t datagram[gvsp::kTrailerSize];
        gvsp::TRAILER_FIELDS fields;
        fields.sizeY = m_leader.sizeY;
        gvsp::BuildTrailer(datagram, sizeof datagram, m_blockId, m_count + 1, fields, status);
        return MakeFrame(m_camera, datagram, sizeof datagram);
    }

    // Leader, every payload packet in order, trailer.
    std::vector<Frame> All() const {
        std::vector<Frame> frames{Leader()};
        for (uint32_t id = 1; id <= m_count; ++id) {
            frames.push_back(Payload(id));
        }
        frames.push_back(Trailer());
        return frames;
    }

private:
    CAMERA m_camera;
    uint32_t m_packetSize;
    uint16_t m_blockId;
    gvsp::LEADER_FIELDS m_leader;
    std::vector<uint8_t> m_image;
    uint32_t m_count = 0;
};

// A Mono8 image of width x height, with a timestamp and paddings that show byte order.
inline gvsp::LEADER_FIELDS MonoLeader(uint32_t width, uint32_t height) {
    gvsp::LEADER_FIELDS leader;
    leader.pixelFormat = gvsp::PIX_MONO8;
    leader.sizeX = width;
    leader.sizeY = height;
    leader.offsetX = 3;
    leader.offsetY = 4;
    leader.paddingX = 0x0102;
    leader.paddingY = 0x0304;
    leader.timestamp = 0x0000000A0000000Bull;
    return leader;
}

// The stream configuration for camera with packet size P.
inline SVPATH_STREAM_CONFIG StreamConfig(const CAMERA& camera, uint32_t packetSize,
                                         uint32_t imageTimeMs = 10000,
                                         uint32_t resendWindowMs = 200, bool resend = true) {
    SVPATH_STREAM_CONFIG config{};
    config.SetCameraAddress(camera.address);
    config.SetPort(camera.hostPort);
    config.frameSize.Set(packetSize + 14);
    svpath::RESEND_TEMPLATE_FIELDS fields{camera.mac, camera.hostMac, camera.hostAddress,
                                          camera.address, 0};
    svpath::BuildResendTemplate(fields, config.resendTemplate);
    config.imageTime.Set(imageTimeMs);
    config.resendWindow.Set(resendWindowMs);
    config.resendEnable = resend ? 1 : 0;
    return config;
}

// What a resend frame asks for.
struct RESEND {
    uint16_t requestId = 0;
    uint16_t blockId = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

// What was asked for; the request id is checked where it matters.
inline bool operator==(const RESEND& a, const RESEND& b) {
    return a.blockId == b.blockId && a.first == b.first && a.last == b.last;
}
inline void PrintTo(const RESEND& r, std::ostream* os) {
    *os << "{block " << r.blockId << ", " << r.first << "-" << r.last << ", id " << r.requestId
        << "}";
}

inline RESEND DecodeResend(const Frame& frame) {
    SVPATH_RESEND_FRAME request{};
    if (frame.size() == sizeof request) {
        std::memcpy(&request, frame.data(), sizeof request);
    }
    return {request.gvcp.reqId.Get(), request.resend.blockId.Get(),
            request.resend.firstPacketId.Get(), request.resend.lastPacketId.Get()};
}

}  // namespace gvspframes
