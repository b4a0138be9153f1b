// Test helper: a network of virtual camera cores (vcam's CCameraDevice, no sockets) behind
// Addrset's transport interface. Requests reach every camera on the request's adapter that
// the destination names (all of them for a broadcast); their acknowledges come back as
// datagrams from the camera's current address and GVCP port. Tests add stray datagrams,
// replace or drop a camera's answer, and read the log of what was sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "addrset/core/GvcpTransport.h"
#include "gev/GvcpWire.h"
#include "platform/Clock.h"
#include "tools/vcam/CameraDevice.h"

namespace addrsettest {

// A host-order address from its four parts.
constexpr uint32_t Ip(int a, int b, int c, int d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// One request as it went out, decoded.
struct SENT {
    uint16_t command = 0;
    uint16_t reqId = 0;
    uint32_t destinationIp = 0;
    uint32_t interfaceIndex = 0;
    uint32_t address = 0;  // WRITEREG / WRITEMEM: the (first) address
    uint32_t value = 0;    // WRITEREG: the value
    uint16_t localPort = 0;
};

class CFakeNetwork final : public addrset::IGvcpTransport {
public:
    // The host's address on every adapter, as cameras see it.
    explicit CFakeNetwork(uint32_t hostIp = 0xC0A8010A) : m_hostIp(hostIp) {}

    vcam::CCameraDevice& AddCamera(vcam::CAMERA_CONFIG config, uint32_t interfaceIndex = 1) {
        config.clock = &m_clock;
        m_cameras.push_back({std::make_unique<vcam::CCameraDevice>(config), interfaceIndex});
        return *m_cameras.back().device;
    }

    // Delivered to every transaction before the cameras' answers.
    std::vector<addrset::GVCP_DATAGRAM> stray;
    // Sees each camera answer before it is delivered: may change it, or return false to drop.
    std::function<bool(const SENT& request, addrset::GVCP_DATAGRAM& answer)> filter;
    // How a transaction ends when nothing was accepted.
    addrset::ETransportResult endResult = addrset::ETransportResult::TimedOut;
    std::vector<SENT> sent;

    addrset::ETransportResult Transact(const addrset::GVCP_REQUEST& request,
                                       const addrset::AnswerHandler& onAnswer,
                                       uint16_t* usedPort = nullptr) override {
        // Like the real transport: a fresh port unless the request names one.
        const uint16_t port = request.localPort != 0 ? request.localPort : m_nextPort++;
        if (usedPort != nullptr) {
            *usedPort = port;
        }
        SENT record = Decode(request);
        record.localPort = port;
        sent.push_back(record);
        std::vector<addrset::GVCP_DATAGRAM> answers = stray;
        for (CAMERA& camera : m_cameras) {
            if (camera.interfaceIndex != request.interfaceIndex ||
                (request.destinationIp != addrset::kLimitedBroadcast &&
                 request.destinationIp != camera.device->CurrentIp())) {
                continue;
            }
            vcam::GVCP_OUTCOME outcome;
            camera.device->HandleDatagram(request.data, request.size, {m_hostIp, port}, outcome);
            if (outcome.reply.empty()) {
                continue;
            }
            addrset::GVCP_DATAGRAM answer;
            answer.bytes = outcome.reply;
            answer.fromIp = camera.device->CurrentIp();
            answer.fromPort = gvcp::kGvcpPort;
            if (!filter || filter(record, answer)) {
                answers.push_back(answer);
            }
        }
        for (const addrset::GVCP_DATAGRAM& answer : answers) {
            if (onAnswer(answer)) {
                return addrset::ETransportResult::Accepted;
            }
        }
        return endResult;
    }

private:
    static SENT Decode(const addrset::GVCP_REQUEST& request) {
        SENT record;
        gvcp::COMMAND_VIEW view;
        if (gvcp::DecodeCommand(request.data, request.size, view)) {
            record.command = view.command;
            record.reqId = view.reqId;
            gvcp::ReadWord(view.payload, view.payloadSize, 0, record.address);
            gvcp::ReadWord(view.payload, view.payloadSize, 1, record.value);
        }
        record.destinationIp = request.destinationIp;
        record.interfaceIndex = request.interfaceIndex;
        return record;
    }

    struct CAMERA {
        std::unique_ptr<vcam::CCameraDevice> device;
        uint32_t interfaceIndex;
    };
    platform::CManualClock m_clock;
    uint32_t m_hostIp;
    uint16_t m_nextPort = 50000;
    std::vector<CAMERA> m_cameras;
};

// A camera configuration with a distinct serial (and so MAC) and the given address.
inline vcam::CAMERA_CONFIG CameraAt(uint32_t ip, uint32_t mask, const char* serial,
                                    const char* name = "") {
    vcam::CAMERA_CONFIG config;
    config.ip = ip;
    config.subnetMask = mask;
    config.serial = serial;
    config.userDefinedName = name;
    return config;
}

// The MAC the camera answers with.
inline const uint8_t* MacOf(const vcam::CCameraDevice& camera) {
    static thread_local uint8_t mac[6];
    camera.DiscoveryRecord().GetMac(mac);
    return mac;
}

}  // namespace addrsettest
