// What the receive-edge and filter-manager tests share: one registry for the whole test
// program, the filter component in the network configuration, a thread without the right to
// open packet sockets, a UDP socket on the camera's side of the veth link, and a stream on
// the engine's control device driven by raw control requests.
#pragma once

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/svpathd/edge/SvpathEngine.h"
#include "gtest/gtest.h"
#include "platform/Adapters.h"
#include "platform/kernel/IoManager.h"
#include "svpath/SvpathControl.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/GvspFrames.h"
#include "tests/svpathd/edge_netcfg.h"

namespace edgetest {

using namespace platform::kernel;
using testsupport::CVethLink;

// The engine's threads read the network configuration while tests run, so the registry's
// location must stay put for the whole program: one temporary registry, set up once.
class CRegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_registry = std::make_unique<testsupport::CTempRegistry>(); }
    void TearDown() override { m_registry.reset(); }

private:
    std::unique_ptr<testsupport::CTempRegistry> m_registry;
};
inline ::testing::Environment* const g_registryEnvironment =
    ::testing::AddGlobalTestEnvironment(new CRegistryEnvironment);

// The calling thread without CAP_NET_RAW in its effective set for the scope (capabilities
// are per thread); threads it starts meanwhile inherit that.
class CWithoutRawSockets {
public:
    CWithoutRawSockets() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~CWithoutRawSockets() {
        if (m_dropped) {
            syscall(SYS_capset, &m_header, m_saved);
        }
    }
    CWithoutRawSockets(const CWithoutRawSockets&) = delete;
    CWithoutRawSockets& operator=(const CWithoutRawSockets&) = delete;
    bool Dropped() const { return m_dropped; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

// The adapter of a namespace by kernel name, as the adapter provider lists it there.
inline platform::ADAPTER_INFO AdapterIn(const testsupport::CNetNamespace& ns,
                                        const std::string& name) {
    platform::ADAPTER_INFO found;
    ns.Run([&] {
        for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
            if (adapter.name == name) {
                found = adapter;
            }
        }
    });
    return found;
}

inline sockaddr_in Address(uint32_t ipHostOrder, uint16_t portHostOrder) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipHostOrder);
    address.sin_port = htons(portHostOrder);
    return address;
}

// A UDP socket made in a namespace (host order address and port).
class CUdpSocket {
public:
    CUdpSocket(const testsupport::CNetNamespace& ns, uint32_t ip, uint16_t port) {
        ns.Run([&] {
            m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in local = Address(ip, port);
            m_bound = bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        });
    }
    ~CUdpSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    bool Bound() const { return m_bound; }
    int Fd() const { return m_fd; }
    bool SendTo(uint32_t ip, uint16_t port, const uint8_t* data, size_t size) const {
        const sockaddr_in to = Address(ip, port);
        return sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(size);
    }
    // The next datagram within timeoutMs, or nothing; *from gets its source.
    std::optional<std::vector<uint8_t>> Receive(uint32_t timeoutMs,
                                                sockaddr_in* from = nullptr) const {
        pollfd wait{m_fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeoutMs)) <= 0) {
            return std::nullopt;
        }
        std::vector<uint8_t> datagram(65536);
        sockaddr_in source{};
        socklen_t size = sizeof source;
        const ssize_t n = recvfrom(m_fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &size);
        if (n < 0) {
            return std::nullopt;
        }
        datagram.resize(static_cast<size_t>(n));
        if (from != nullptr) {
            *from = source;
        }
        return datagram;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Sends the datagram a whole frame carries (its IP length tells, not its padding) from
// socket to the host's port.
inline bool SendDatagram(const CUdpSocket& socket, const std::vector<uint8_t>& frame,
                         uint16_t port) {
    constexpr size_t kIpAndUdp = 28;
    const size_t ipLength = wire::LoadBE16(frame.data() + ethframe::kEthHeaderSize + 2);
    return socket.SendTo(CVethLink::kHostIp, port, frame.data() + ethframe::kUdpPayloadOffset,
                         ipLength - kIpAndUdp);
}

// One stream on the engine's control device, as SVPATH would drive it.
class CControlStream {
public:
    struct IMAGE {
        NTSTATUS status = STATUS_PENDING;
        SVPATH_IMAGE_RESULT result{};
    };

    CControlStream() {
        m_device = CreateFile(kSvpathDeviceName, kFileFlagOverlapped);
        if (m_device != kInvalidHandle) {
            m_port = CreateIoCompletionPort(m_device, kInvalidHandle, 0);
        }
    }
    ~CControlStream() { Close(); }
    CControlStream(const CControlStream&) = delete;
    CControlStream& operator=(const CControlStream&) = delete;

    bool IsOpen() const { return m_device != kInvalidHandle; }
    NTSTATUS Configure(const SVPATH_STREAM_CONFIG& config) {
        return DeviceIoControl(m_device, SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0,
                               nullptr, nullptr);
    }
    // Hands buffer over; its token, 0 when refused.
    uint32_t Put(std::vector<uint8_t>& buffer) {
        OVERLAPPED* request = &m_requests.emplace_back().overlapped;
        const NTSTATUS status =
            DeviceIoControl(m_device, SVPATHD_PUT_BUFFER, nullptr, 0, buffer.data(),
                            static_cast<uint32_t>(buffer.size()), nullptr, request);
        return status == STATUS_PENDING ? request->bufferToken : 0;
    }
    NTSTATUS Free(uint32_t token) {
        return DeviceIoControl(m_device, SVPATHD_FREE_BUFFER, &token, sizeof token, nullptr, 0,
                               nullptr, nullptr);
    }
    SVPATH_STREAM_STATS Stats() {
        SVPATH_STREAM_STATS stats{};
        DeviceIoControl(m_device, SVPATHD_GET_STREAM_STATS, nullptr, 0, &stats, sizeof stats,
                        nullptr, nullptr);
        return stats;
    }
    // The next filled buffer within timeoutMs; nothing when none came.
    std::optional<IMAGE> WaitImage(uint32_t timeoutMs) {
        if (m_getImage == nullptr) {
            m_getImage = &m_requests.emplace_back();
            const NTSTATUS issued =
                DeviceIoControl(m_device, SVPATHD_GET_IMAGE, nullptr, 0, &m_getImage->result,
                                sizeof m_getImage->result, nullptr, &m_getImage->overlapped);
            if (issued != STATUS_PENDING && issued != STATUS_SUCCESS) {
                m_getImage = nullptr;
                return std::nullopt;
            }
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            OVERLAPPED* done = nullptr;
            if (left.count() < 0 ||
                GetQueuedCompletionStatus(m_port, nullptr, nullptr, &done,
                                          static_cast<uint32_t>(left.count())) !=
                    EPortWait::Dequeued) {
                return std::nullopt;
            }
            if (done == &m_getImage->overlapped) {
                IMAGE image{done->status, m_getImage->result};
                m_getImage = nullptr;
                return image;
            }
        }
    }
    void Close() {
        if (m_device != kInvalidHandle) {
            CloseHandle(m_device);
            CloseHandle(m_port);
            m_device = m_port = kInvalidHandle;
        }
    }

private:
    struct REQUEST {
        OVERLAPPED overlapped;
        SVPATH_IMAGE_RESULT result{};
    };

    HANDLE m_device = kInvalidHandle;
    HANDLE m_port = kInvalidHandle;
    std::list<REQUEST> m_requests;  // owned until the handle is closed
    REQUEST* m_getImage = nullptr;
};

// Polls condition every few milliseconds until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A veth link with the test thread in its host namespace, the camera's addresses for the
// GVSP builders (a stream to port 12221, from port 20202) and a UDP socket at the camera's
// end. Tests that build an engine keep it in m_engine; it goes before the link.
class CEdgeLinkTest : public ::testing::Test {
protected:
    static constexpr uint16_t kStreamPort = 12221;
    static constexpr uint16_t kCameraPort = 20202;
    static constexpr uint32_t kPacketSize = 1000;
    static constexpr uint32_t kWaitMs = 3000;

    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        m_link = std::make_unique<CVethLink>();
        ASSERT_TRUE(m_link->IsValid());
        const platform::ADAPTER_INFO cameraAdapter =
            AdapterIn(m_link->Camera(), m_link->CameraInterface());
        m_hostAdapter = AdapterIn(m_link->Host(), m_link->HostInterface());
        m_scope = std::make_unique<testsupport::CNamespaceScope>(m_link->Host());
        ASSERT_TRUE(m_scope->Entered());
        m_camera.address = htonl(CVethLink::kCameraIp);
        m_camera.sourcePort = htons(kCameraPort);
        m_camera.hostAddress = htonl(CVethLink::kHostIp);
        m_camera.hostPort = htons(kStreamPort);
        std::memcpy(m_camera.mac.bytes, cameraAdapter.mac, 6);
        std::memcpy(m_camera.hostMac.bytes, m_hostAdapter.mac, 6);
        m_cameraSocket =
            std::make_unique<CUdpSocket>(m_link->Camera(), CVethLink::kCameraIp, kCameraPort);
        ASSERT_TRUE(m_cameraSocket->Bound());
    }

    void TearDown() override {
        m_engine.reset();
        RemoveFilter();
        m_scope.reset();
    }

    // A 64 x 40 Mono8 image in 3 payload packets.
    gvspframes::CBlock Block(uint16_t blockId) const {
        return gvspframes::CBlock(m_camera, kPacketSize, blockId, gvspframes::MonoLeader(64, 40),
                                  gvspframes::Pattern(64 * 40, blockId));
    }

    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<testsupport::CNamespaceScope> m_scope;
    platform::ADAPTER_INFO m_hostAdapter;
    gvspframes::CAMERA m_camera;
    std::unique_ptr<CUdpSocket> m_cameraSocket;
    std::unique_ptr<svpathd::CSvpathEngine> m_engine;
};

}  // namespace edgetest
