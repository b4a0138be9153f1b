// Test helpers for a virtual camera running on loopback: a GVCP client on a UDP socket and a
// receiver that collects the stream and the message channel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "gev/GvspPacket.h"
#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/UdpSocket.h"
#include "tools/vcam/VirtualCamera.h"

namespace vcamtest {

constexpr uint32_t kLoopback = 0x7F000001;

// Sends each request to the camera's GVCP port and waits for the acknowledge with its id.
// The socket is bound to bindIp (and device, when given) in the namespace of the creating
// thread; the camera address may be the broadcast address.
class CUdpClient : public CGvcpClient {
public:
    explicit CUdpClient(uint16_t cameraPort, uint32_t cameraIp = kLoopback,
                        uint32_t bindIp = kLoopback, const std::string& device = "")
        : m_cameraIp(cameraIp), m_cameraPort(cameraPort) {
        std::string error;
        EXPECT_TRUE(m_socket.Open(bindIp, 0, device, error)) << error;
    }
    using CGvcpClient::Raw;

    ACK Raw(const uint8_t* data, size_t size) override {
        gvcp::COMMAND_VIEW cmd;
        gvcp::DecodeCommand(data, size, cmd);
        m_socket.SendTo(data, size, m_cameraIp, m_cameraPort);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        uint8_t buffer[2048];
        while (std::chrono::steady_clock::now() < deadline) {
            vcam::PEER from;
            const ssize_t n = m_socket.Receive(buffer, sizeof(buffer), from, 50);
            if (n > 0 && from.port == m_cameraPort) {
                ACK ack = DecodeReply(buffer, static_cast<size_t>(n));
                if (ack.answered && ack.ackId == cmd.reqId) {
                    lastSource = from;
                    return ack;
                }
            }
            if (!cmd.AckRequired() && n == 0) {
                break;  // nothing expected: one quiet slice is enough
            }
        }
        return ACK{};
    }

    uint16_t LocalPort() const { return m_socket.LocalPort(); }
    vcam::PEER lastSource;  // sender of the last acknowledge

private:
    vcam::CUdpSocket m_socket;
    uint32_t m_cameraIp;
    uint16_t m_cameraPort;
};

// A stream block as received: packets by packet id, the first copy of each.
struct RECEIVED_BLOCK {
    std::map<uint32_t, std::vector<uint8_t>> packets;
    uint32_t trailerId = 0;  // 0 until the trailer came

    bool Complete() const { return trailerId != 0 && packets.size() == trailerId + 1; }
    // The image bytes of payload packets 1..n in order.
    std::vector<uint8_t> Image() const {
        std::vector<uint8_t> image;
        for (uint32_t id = 1; id < trailerId; ++id) {
            auto it = packets.find(id);
            if (it == packets.end()) {
                return {};
            }
            image.insert(image.end(), it->second.begin() + gvsp::kHeaderSize, it->second.end());
        }
        return image;
    }
};

// Receives datagrams on a loopback port of its own.
class CReceiver {
public:
    CReceiver() {
        std::string error;
        EXPECT_TRUE(m_socket.Open(kLoopback, 0, "", error)) << error;
    }

    uint16_t Port() const { return m_socket.LocalPort(); }
    vcam::CUdpSocket& Socket() { return m_socket; }

    // Collects datagrams until done() holds or timeoutMs passes; false on the timeout.
    bool ReceiveUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<uint8_t> buffer(65536);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            vcam::PEER from;
            const ssize_t n = m_socket.Receive(buffer.data(), buffer.size(), from, 20);
            if (n > 0) {
                datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
                sources.push_back(from);
                Sort(datagrams.back());
            }
        }
        return true;
    }

    // Waits quietMs more and collects what comes.
    void Drain(int quietMs = 100) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
        ReceiveUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, quietMs + 50);
    }

    size_t CompleteBlocks() const {
        size_t n = 0;
        for (const auto& [id, block] : blocks) {
            n += block.Complete() ? 1 : 0;
        }
        return n;
    }

    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<vcam::PEER> sources;
    std::map<uint16_t, RECEIVED_BLOCK> blocks;
    size_t duplicates = 0;

private:
    void Sort(const std::vector<uint8_t>& datagram) {
        const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(datagram.data(), datagram.size());
        if (info.kind == gvsp::EPacketKind::Invalid) {
            return;
        }
        RECEIVED_BLOCK& block = blocks[info.blockId];
        if (!block.packets.emplace(info.packetId, datagram).second) {
            ++duplicates;
        }
        if (info.kind == gvsp::EPacketKind::Trailer) {
            block.trailerId = info.packetId;
        }
    }

    vcam::CUdpSocket m_socket;
};

}  // namespace vcamtest
