// Test helper: speaks GVCP to a CCameraDevice directly (no sockets) and decodes the answers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gev/GvcpWire.h"
#include "tools/vcam/CameraDevice.h"

namespace vcamtest {

struct ACK {
    bool answered = false;
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
    std::vector<uint8_t> payload;
    bool broadcast = false;
    std::vector<vcam::DEVICE_ACTION> actions;

    uint32_t Word(size_t index) const {
        uint32_t value = 0;
        gvcp::ReadWord(payload.data(), payload.size(), index, value);
        return value;
    }
};

// An acknowledge datagram; answered stays false when it is none.
inline ACK DecodeReply(const uint8_t* data, size_t size) {
    ACK ack;
    gvcp::ACK_VIEW view;
    if (gvcp::DecodeAck(data, size, view)) {
        ack.answered = true;
        ack.status = view.status;
        ack.answer = view.answer;
        ack.length = view.length;
        ack.ackId = view.ackId;
        ack.payload.assign(view.payload, view.payload + view.payloadSize);
    }
    return ack;
}

inline ACK Decode(const vcam::GVCP_OUTCOME& out) {
    ACK ack = DecodeReply(out.reply.data(), out.reply.size());
    ack.broadcast = out.broadcast;
    ack.actions = out.actions;
    return ack;
}

// The GVCP requests of a host, over whatever carries them (Raw).
class CGvcpClient {
public:
    virtual ~CGvcpClient() = default;
    virtual ACK Raw(const uint8_t* data, size_t size) = 0;
    ACK Raw(const std::vector<uint8_t>& datagram) { return Raw(datagram.data(), datagram.size()); }

    ACK Discovery(uint8_t flags = gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck) {
        uint8_t buffer[gvcp::kMaxDatagram];
        return Raw(buffer, gvcp::EncodeDiscoveryCmd(buffer, sizeof(buffer), NextId(), flags));
    }

    ACK ReadReg(const std::vector<uint32_t>& addresses) {
        uint8_t buffer[gvcp::kMaxDatagram];
        return Raw(buffer, gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), NextId(),
                                                  addresses.data(), addresses.size()));
    }

    ACK WriteReg(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
        std::vector<uint32_t> addresses;
        std::vector<uint8_t> values;
        for (const auto& [address, value] : pairs) {
            addresses.push_back(address);
            uint8_t bytes[4];
            wire::StoreBE32(bytes, value);
            values.insert(values.end(), bytes, bytes + 4);
        }
        uint8_t buffer[gvcp::kMaxDatagram];
        return Raw(buffer, gvcp::EncodeWriteRegCmd(buffer, sizeof(buffer), NextId(),
                                                   addresses.data(), values.data(), pairs.size()));
    }

    ACK ReadMem(uint32_t address, size_t count) {
        uint8_t buffer[gvcp::kMaxDatagram];
        return Raw(buffer,
                   gvcp::EncodeReadMemCmd(buffer, sizeof(buffer), NextId(), address, count));
    }

    ACK WriteMem(uint32_t address, const std::vector<uint8_t>& data) {
        uint8_t buffer[gvcp::kMaxDatagram];
        return Raw(buffer, gvcp::EncodeWriteMemCmd(buffer, sizeof(buffer), NextId(), address,
                                                   data.data(), data.size()));
    }

    // Reads size bytes (a multiple of 4) in READMEM-sized pieces; empty on any failure.
    std::vector<uint8_t> ReadAll(uint32_t address, size_t size) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < size) {
            const size_t chunk = std::min<size_t>(gvcp::kMaxMemBytes, size - bytes.size());
            ACK ack = ReadMem(static_cast<uint32_t>(address + bytes.size()), chunk);
            if (ack.status != gvcp::GEV_STATUS_SUCCESS || ack.payload.size() != chunk + 4) {
                return {};
            }
            bytes.insert(bytes.end(), ack.payload.begin() + 4, ack.payload.end());
        }
        return bytes;
    }

    ACK TakeControl(uint32_t value = gvcp::CCP_CONTROL) {
        return WriteReg({{gvcp::bootstrap::CCP, value}});
    }

    uint16_t LastId() const { return m_id; }

protected:
    uint16_t NextId() { return m_id = static_cast<uint16_t>(m_id % 0xFFFF + 1); }

private:
    uint16_t m_id = 0;
};

// Hands the requests to a CCameraDevice directly, as if they came from peer.
class CDeviceClient : public CGvcpClient {
public:
    CDeviceClient(vcam::CCameraDevice& device, vcam::PEER peer) : m_device(device), m_peer(peer) {}
    using CGvcpClient::Raw;

    ACK Raw(const uint8_t* data, size_t size) override {
        vcam::GVCP_OUTCOME out;
        m_device.HandleDatagram(data, size, m_peer, out);
        return Decode(out);
    }

private:
    vcam::CCameraDevice& m_device;
    vcam::PEER m_peer;
};

inline bool HasAction(const std::vector<vcam::DEVICE_ACTION>& actions, vcam::EActionKind kind) {
    for (const auto& action : actions) {
        if (action.kind == kind) {
            return true;
        }
    }
    return false;
}

}  // namespace vcamtest
