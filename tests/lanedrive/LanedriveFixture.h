// A Lanedrive driver on one adapter model whose wire is in memory: frames the adapter
// transmits are captured, frames a test injects arrive as from the wire. The clock is a
// manual one, so moderation timers move only when a test says.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/lanedrive/LanedriveDriver.h"
#include "drivers/nicmodel/NicModel.h"
#include "gev/EthernetFrame.h"
#include "gtest/gtest.h"
#include "laneif/LanedriveControl.h"
#include "platform/Clock.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"

namespace lanedrivetest {

using namespace platform::kernel;
using Frame = std::vector<uint8_t>;

constexpr uint8_t kAdapterMac[6] = {0x02, 0x4C, 0x44, 0x00, 0x00, 0x01};
constexpr uint8_t kPeerMac[6] = {0x02, 0x4C, 0x44, 0x00, 0x00, 0x02};
inline const uint32_t kHostIp = htonl(0xA9FE6363);  // 169.254.99.99
inline const uint32_t kPeerIp = htonl(0xA9FE0A14);  // 169.254.10.20

// The in-memory wire: keeps what the adapter sends.
class CMemoryWire final : public nicmodel::INicWire {
public:
    void Transmit(const uint8_t* frame, size_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.emplace_back(frame, frame + length);
    }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::vector<Frame> m_frames;
};

// A UDP frame from the peer to the adapter; ihl in 32-bit words.
inline Frame UdpFrame(uint16_t destinationPort, const std::vector<uint8_t>& payload,
                      uint8_t ihl = 5, uint32_t sourceIp = kPeerIp, uint16_t sourcePort = 3956,
                      const uint8_t* destinationMac = kAdapterMac) {
    const size_t ipHeader = size_t{ihl} * 4;
    Frame frame(14 + std::max<size_t>(ipHeader, 20) + 8 + payload.size(), 0);
    std::memcpy(frame.data(), destinationMac, 6);
    std::memcpy(frame.data() + 6, kPeerMac, 6);
    frame[12] = 0x08;
    frame[14] = static_cast<uint8_t>(0x40 | ihl);
    frame[23] = 17;
    std::memcpy(frame.data() + 26, &sourceIp, 4);
    std::memcpy(frame.data() + 30, &kHostIp, 4);
    const size_t udp = 14 + std::max<size_t>(ipHeader, 20);
    wire::StoreBE16(frame.data() + udp, sourcePort);
    wire::StoreBE16(frame.data() + udp + 2, destinationPort);
    wire::StoreBE16(frame.data() + udp + 4, static_cast<uint16_t>(8 + payload.size()));
    std::memcpy(frame.data() + udp + 8, payload.data(), payload.size());
    return frame;
}

class CLanedriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_model = std::make_unique<nicmodel::CNicModel>(kAdapterMac, size_t{48} << 20);
        m_model->AttachWire(&m_wire);
        m_driver = std::make_unique<lanedrive::CLanedriveDriver>();
        ASSERT_EQ(m_driver->AddDevice(*m_model), 0);
    }

    void TearDown() override {
        for (HANDLE handle : m_handles) {
            CloseHandle(handle);
        }
        m_driver.reset();
        m_model.reset();
    }

    HANDLE Open(uint32_t flags = 0) {
        const HANDLE handle = CreateFile(laneif::DeviceName(0), flags);
        EXPECT_NE(handle, kInvalidHandle);
        m_handles.push_back(handle);
        return handle;
    }

    void Close(HANDLE handle) {
        CloseHandle(handle);
        std::erase(m_handles, handle);
    }

    NTSTATUS Control(HANDLE handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* bytes = nullptr,
                     OVERLAPPED* overlapped = nullptr) {
        return DeviceIoControl(handle, code, in, inLength, out, outLength, bytes, overlapped);
    }

    NTSTATUS Configure(HANDLE handle, uint32_t receive = 64, uint32_t transmit = 16) {
        LD_ADAPTER_CONFIG config;
        config.receiveDescriptors.Set(receive);
        config.transmitDescriptors.Set(transmit);
        return Control(handle, LD_CONFIG_ADAPTER, &config, sizeof config, nullptr, 0);
    }

    uint32_t OpenSocket(HANDLE handle, uint16_t port) {
        LD_ENDPOINT local{};
        local.SetRawIp(kHostIp);
        wire::StoreBE16(local.port, port);
        uint32_t socket = 0;
        uint32_t bytes = 0;
        EXPECT_EQ(
            Control(handle, LD_OPEN_SOCKET, &local, sizeof local, &socket, sizeof socket, &bytes),
            STATUS_SUCCESS);
        EXPECT_EQ(bytes, 4u);
        return socket;
    }

    // Delivers a frame from the wire and lets the driver's deferred calls run.
    void Inject(const Frame& frame) {
        m_model->ReceiveFromWire(frame.data(), frame.size());
        FlushDeferredCalls();
    }

    platform::CManualClock m_clock;
    platform::CScopedClock m_clockScope{m_clock};
    CMemoryWire m_wire;
    std::unique_ptr<nicmodel::CNicModel> m_model;
    std::unique_ptr<lanedrive::CLanedriveDriver> m_driver;
    std::vector<HANDLE> m_handles;
};

}  // namespace lanedrivetest
