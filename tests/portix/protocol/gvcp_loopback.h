// Loopback pieces for the socket-manager and GVCP tests: a concrete socket manager on "lo"
// (127.0.0.1), a peer socket that plays the camera from 127.0.0.2, and helpers to build
// acknowledges. Peers bind random free ports so test programs can run in parallel.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "gev/GvcpWire.h"
#include "platform/Adapters.h"
#include "portix/protocol/GvcpCommands.h"
#include "portix/protocol/SocketManager.h"
#include "portix/system/TLC.h"

namespace gvcptest {

constexpr uint32_t kHostIp = 0x7F000001;    // 127.0.0.1, host order
constexpr uint32_t kDeviceIp = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOtherIp = 0x7F000003;   // 127.0.0.3

inline uint16_t RandomPort() {
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(20000 + generator() % 30000);
}

// The stream operations that CSocketManager leaves to its subclasses, and a request-id
// source that tests set.
class CTestSocketManager : public CSocketManager {
public:
    explicit CTestSocketManager(const char* name = "Socket\\lo") : CSocketManager(name) {
        // Tests shorten the waits with CTLCOverride on their own thread.
        SetTransportSettings(TLCSettingsReader());
    }

    using CSocketManager::AllocAndAnnounceBuffer;
    using CSocketManager::AnnounceBuffer;
    using CSocketManager::GetBufferInfo;
    using CSocketManager::GetStatus;
    using CSocketManager::QueueBuffer;
    using CSocketManager::RevokeBuffer;
    int AnnounceBuffer(void*, uint32_t, void*, uintptr_t*) override { return -6; }
    int RevokeBuffer(uintptr_t, void**, void**) override { return -6; }
    int AllocAndAnnounceBuffer(uint32_t, void*, void**, uintptr_t*) override { return -6; }
    int QueueBuffer(uintptr_t) override { return -6; }
    int GetStatus(int, void*, uint32_t*) override { return -6; }
    int GetBufferInfo(uintptr_t, BUF_INFO*, uint32_t*) override { return -6; }
    uint16_t GetNextReqId(uint32_t) override { return m_nextId; }

    uint16_t m_nextId = 0;
};

// Opens a slot on a free random port; the port (host order) in *port.
inline uint8_t OpenFreeSlot(CNICManager& nic, uint16_t* port = nullptr) {
    for (int i = 0; i < 100; ++i) {
        const uint16_t candidate = RandomPort();
        const uint8_t slot = nic.OpenSS(htons(candidate), 0);
        if (slot != CNICManager::kInvalidSlot) {
            if (port != nullptr) {
                *port = candidate;
            }
            return slot;
        }
    }
    throw std::runtime_error("no free local port");
}

// A UDP socket on 127.x.y.z plays the peer. Everything is synchronous: answers are queued
// at the manager's socket before the command under test runs.
class CPeer {
public:
    explicit CPeer(uint32_t ip = kDeviceIp, uint16_t port = 0) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (int i = 0; i < 100; ++i) {
            sockaddr_in local = Address(ip, port != 0 ? port : RandomPort());
            if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
                m_ip = ip;
                m_port = ntohs(local.sin_port);
                return;
            }
            if (port != 0) {
                break;
            }
        }
        throw std::runtime_error("peer cannot bind");
    }
    ~CPeer() { close(m_fd); }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    static sockaddr_in Address(uint32_t ipHostOrder, uint16_t portHostOrder) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ipHostOrder);
        a.sin_port = htons(portHostOrder);
        return a;
    }

    uint32_t IpNet() const { return htonl(m_ip); }
    uint16_t PortNet() const { return htons(m_port); }
    uint16_t Port() const { return m_port; }

    void SendTo(uint16_t portHostOrder, const std::vector<uint8_t>& datagram,
                uint32_t ipHostOrder = kHostIp) const {
        const sockaddr_in to = Address(ipHostOrder, portHostOrder);
        sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }

    // Every datagram waiting now (requests the code under test sent).
    std::vector<std::vector<uint8_t>> Drain(int waitMs = 0) const {
        std::vector<std::vector<uint8_t>> out;
        pollfd entry{m_fd, POLLIN, 0};
        while (poll(&entry, 1, out.empty() ? waitMs : 0) > 0) {
            std::vector<uint8_t> buffer(20000);
            const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                break;
            }
            buffer.resize(static_cast<size_t>(n));
            out.push_back(std::move(buffer));
        }
        return out;
    }

    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    uint32_t m_ip = 0;
    uint16_t m_port = 0;
};

// The request id the next command on this thread draws when its manager gives none.
inline uint16_t SeedAndPredictId(uint32_t seed) {
    GvcpSeedRandom(seed);
    const uint32_t state = seed * 214013u + 2531011u;
    return static_cast<uint16_t>(((state >> 16) & 0x7FFF) % 65535 + 1);
}

inline std::vector<uint8_t> Ack(uint16_t status, uint16_t answer, uint16_t ackId,
                                const std::vector<uint8_t>& payload, int declaredLength = -1) {
    std::vector<uint8_t> out(gvcp::kHeaderSize + payload.size());
    wire::StoreBE16(out.data(), status);
    wire::StoreBE16(out.data() + 2, answer);
    wire::StoreBE16(out.data() + 4,
                    static_cast<uint16_t>(declaredLength >= 0 ? declaredLength : payload.size()));
    wire::StoreBE16(out.data() + 6, ackId);
    std::copy(payload.begin(), payload.end(), out.begin() + gvcp::kHeaderSize);
    return out;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(4 * words.size());
    size_t i = 0;
    for (uint32_t w : words) {
        wire::StoreBE32(out.data() + 4 * i++, w);
    }
    return out;
}

}  // namespace gvcptest
