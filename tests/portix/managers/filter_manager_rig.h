// A filter manager over a live capture engine of this process, bound to a fake adapter: the
// tests hand the engine frames themselves and move its clock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"
#include "gtest/gtest.h"
#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "platform/kernel/DeferredCalls.h"
#include "portix/errors/GCStatus.h"
#include "portix/managers/FilterManager.h"
#include "tests/svpathd/GvspFrames.h"
#include "tests/svpathd/edge_rig.h"

namespace managertest {

using gvspframes::Frame;

class CFilterManagerTest : public ::testing::Test {
protected:
    // 100 image bytes per payload packet.
    static constexpr uint32_t kPacketSize = 136;

    void SetUp() override {
        platform::ADAPTER_INFO adapter;
        adapter.name = "eth-test";
        adapter.description = "Test Adapter - Packet Scheduler Miniport";
        adapter.index = 0x7FFF0001;  // no such interface: nothing real is touched
        std::memcpy(adapter.mac, m_camera.hostMac.bytes, 6);
        adapter.ip = m_camera.hostAddress;
        adapter.netmask = htonl(0xFFFFFF00);
        adapter.ethernet = true;
        adapter.up = true;
        m_adapters.Set({adapter});
        platform::SetAdapterProvider(&m_adapters);
        m_driver = std::make_unique<svpathd::CSvpathDriver>();
        m_binding = m_driver->BindAdapter("eth-test", [this](const uint8_t* frame, size_t size) {
            std::lock_guard<std::mutex> guard(m_sentLock);
            m_sent.emplace_back(frame, frame + size);
            return true;
        });
        m_manager = new CFilterManager("Filter\\Test Adapter");
    }

    void TearDown() override {
        if (m_manager != nullptr) {
            m_manager->Release();
        }
        m_driver.reset();
        platform::SetAdapterProvider(nullptr);
    }

    FILTER_STREAM_PARAMETERS Parameters(bool resend = true) const {
        FILTER_STREAM_PARAMETERS parameters;
        parameters.cameraMac = m_camera.mac;
        parameters.cameraAddress = m_camera.address;
        parameters.hostPort = ntohs(m_camera.hostPort);
        parameters.channel = 0;
        parameters.packetSize = kPacketSize;
        parameters.imageTimeMs = 1000;
        parameters.resendWindowMs = 200;
        parameters.resendEnable = resend ? 1 : 0;
        return parameters;
    }

    gvspframes::CBlock Block(uint16_t blockId, uint32_t width = 20, uint32_t height = 15,
                             uint32_t pixelFormat = gvsp::PIX_MONO8) const {
        gvsp::LEADER_FIELDS leader = gvspframes::MonoLeader(width, height);
        leader.pixelFormat = pixelFormat;
        return gvspframes::CBlock(m_camera, kPacketSize, blockId, leader,
                                  gvspframes::Pattern(size_t{width} * height, blockId));
    }

    void Feed(const std::vector<Frame>& frames) {
        for (const Frame& frame : frames) {
            m_driver->ReceiveFrame(*m_binding, frame.data(), frame.size());
        }
    }

    // Announces a zeroed buffer of the test's own; its id.
    uintptr_t Announce(std::vector<uint8_t>& buffer, void* user = nullptr) {
        uintptr_t id = 0;
        EXPECT_EQ(m_manager->AnnounceBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                            user, &id),
                  GC_ERR_SUCCESS);
        return id;
    }

    // Moves the engine's clock and lets the timers that fell due act.
    void Advance(uint32_t milliseconds) {
        m_clock.Advance(milliseconds);
        platform::kernel::RunDueTimers();
    }

    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    platform::CFakeAdapterProvider m_adapters;
    gvspframes::CAMERA m_camera;
    std::unique_ptr<svpathd::CSvpathDriver> m_driver;
    svpathd::CBinding* m_binding = nullptr;
    std::mutex m_sentLock;
    std::vector<Frame> m_sent;
    CFilterManager* m_manager = nullptr;
};

}  // namespace managertest
