// An engine bound to one fake adapter whose sent frames are captured, a manual clock, a
// private registry (LogMask), and the control requests of a stream as a test issues them.
#pragma once

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"
#include "gtest/gtest.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/GvspFrames.h"

namespace enginetest {

using namespace platform::kernel;
using gvspframes::Frame;

// One open handle on the control device with its completion port.
struct STREAM_HANDLE {
    HANDLE device = kInvalidHandle;
    HANDLE port = kInvalidHandle;
};

// A pending request and the memory it fills.
struct REQUEST {
    OVERLAPPED overlapped;
    SVPATH_IMAGE_RESULT result{};
};

class CEngineTest : public ::testing::Test {
protected:
    // Packet size of the tests' streams: 100 image bytes per payload packet.
    static constexpr uint32_t kPacketSize = 136;
    static constexpr uint32_t kShare = kPacketSize - 36;

    void SetUp() override {
        // A fresh registry: no LogMask, so nothing is printed unless a test asks.
        m_driver = std::make_unique<svpathd::CSvpathDriver>();
        m_binding = m_driver->BindAdapter("eth-test", [this](const uint8_t* frame, size_t length) {
            std::lock_guard<std::mutex> guard(m_sentLock);
            m_sent.emplace_back(frame, frame + length);
            return true;
        });
    }

    void TearDown() override {
        for (const STREAM_HANDLE& stream : m_handles) {
            CloseHandle(stream.device);
            CloseHandle(stream.port);
        }
        m_driver.reset();
    }

    // A value of the engine's service key; LogMask and the resend settings are read when a
    // stream is created.
    void SetEngineValue(const char* name, uint32_t value) {
        auto key =
            platform::CRegistryKey::Open(platform::Hive::LocalMachine, svpathd::kServiceKey, true);
        ASSERT_TRUE(key.has_value());
        ASSERT_TRUE(key->SetDword(name, value));
    }

    void SetLogMask(uint32_t mask) { SetEngineValue("LogMask", mask); }

    STREAM_HANDLE Open() {
        STREAM_HANDLE stream;
        stream.device = CreateFile(kSvpathDeviceName, kFileFlagOverlapped);
        EXPECT_NE(stream.device, kInvalidHandle);
        stream.port = CreateIoCompletionPort(stream.device, kInvalidHandle, 0);
        m_handles.push_back(stream);
        return stream;
    }

    STREAM_HANDLE OpenConfigured(uint32_t imageTimeMs = 10000, uint32_t resendWindowMs = 200,
                                 bool resend = true) {
        return OpenFor(m_camera, imageTimeMs, resendWindowMs, resend);
    }

    STREAM_HANDLE OpenFor(const gvspframes::CAMERA& camera, uint32_t imageTimeMs = 10000,
                          uint32_t resendWindowMs = 200, bool resend = true) {
        STREAM_HANDLE stream = Open();
        const SVPATH_STREAM_CONFIG config =
            gvspframes::StreamConfig(camera, kPacketSize, imageTimeMs, resendWindowMs, resend);
        EXPECT_EQ(Control(stream, SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0),
                  STATUS_SUCCESS);
        return stream;
    }

    NTSTATUS Control(const STREAM_HANDLE& stream, uint32_t code, const void* input,
                     uint32_t inputLength, void* output, uint32_t outputLength,
                     uint32_t* bytes = nullptr) {
        return DeviceIoControl(stream.device, code, input, inputLength, output, outputLength, bytes,
                               nullptr);
    }

    // Hands buffer to the stream; the returned request stays pending while it is held.
    REQUEST* Put(const STREAM_HANDLE& stream, std::vector<uint8_t>& buffer) {
        REQUEST* request = &m_requests.emplace_back();
        EXPECT_EQ(
            DeviceIoControl(stream.device, SVPATHD_PUT_BUFFER, nullptr, 0, buffer.data(),
                            static_cast<uint32_t>(buffer.size()), nullptr, &request->overlapped),
            STATUS_PENDING);
        return request;
    }

    // Issues a get-image request; completes at once or stays pending.
    REQUEST* GetImage(const STREAM_HANDLE& stream, NTSTATUS* status = nullptr) {
        REQUEST* request = &m_requests.emplace_back();
        const NTSTATUS result =
            DeviceIoControl(stream.device, SVPATHD_GET_IMAGE, nullptr, 0, &request->result,
                            sizeof request->result, nullptr, &request->overlapped);
        if (status != nullptr) {
            *status = result;
        }
        return request;
    }

    NTSTATUS Free(const STREAM_HANDLE& stream, uint32_t token) {
        return Control(stream, SVPATHD_FREE_BUFFER, &token, sizeof token, nullptr, 0);
    }

    SVPATH_STREAM_STATS Stats(const STREAM_HANDLE& stream) {
        SVPATH_STREAM_STATS stats{};
        EXPECT_EQ(Control(stream, SVPATHD_GET_STREAM_STATS, nullptr, 0, &stats, sizeof stats),
                  STATUS_SUCCESS);
        return stats;
    }

    bool Feed(const Frame& frame) {
        return m_driver->ReceiveFrame(*m_binding, frame.data(), frame.size());
    }

    // Payload packets first..last of block, in order.
    void FeedPayloads(const gvspframes::CBlock& block, uint32_t first, uint32_t last) {
        for (uint32_t id = first; id <= last; ++id) {
            EXPECT_TRUE(Feed(block.Payload(id)));
        }
    }

    void FeedAll(const std::vector<Frame>& frames) {
        for (const Frame& frame : frames) {
            EXPECT_TRUE(Feed(frame));
        }
    }

    // Moves the clock and lets the timers that fell due act.
    void Advance(uint32_t milliseconds) {
        m_clock.Advance(milliseconds);
        RunDueTimers();
    }

    // Resend frames sent so far (waits for the deferred sends), and forgets them.
    std::vector<gvspframes::RESEND> TakeResends() {
        FlushDeferredCalls();
        std::lock_guard<std::mutex> guard(m_sentLock);
        std::vector<gvspframes::RESEND> resends;
        for (const Frame& frame : m_sent) {
            resends.push_back(gvspframes::DecodeResend(frame));
        }
        m_sent.clear();
        return resends;
    }

    std::vector<Frame> TakeSentFrames() {
        FlushDeferredCalls();
        std::lock_guard<std::mutex> guard(m_sentLock);
        std::vector<Frame> frames;
        frames.swap(m_sent);
        return frames;
    }

    gvspframes::CBlock MakeBlock(uint16_t blockId, uint32_t width, uint32_t height) {
        return MakeBlockOf(m_camera, blockId, width, height);
    }

    static gvspframes::CBlock MakeBlockOf(const gvspframes::CAMERA& camera, uint16_t blockId,
                                          uint32_t width, uint32_t height) {
        return gvspframes::CBlock(
            camera, kPacketSize, blockId, gvspframes::MonoLeader(width, height),
            gvspframes::Pattern(size_t{width} * height, blockId + 1000u * camera.address));
    }

    // A second camera, on another stream port.
    static gvspframes::CAMERA OtherCamera() {
        gvspframes::CAMERA camera;
        camera.address = htonl(0xC0A8070B);
        camera.hostPort = htons(12222);
        return camera;
    }

    testsupport::CTempRegistry m_registry;
    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    gvspframes::CAMERA m_camera;
    std::unique_ptr<svpathd::CSvpathDriver> m_driver;
    svpathd::CBinding* m_binding = nullptr;
    std::mutex m_sentLock;
    std::vector<Frame> m_sent;
    std::vector<STREAM_HANDLE> m_handles;
    std::list<REQUEST> m_requests;  // stable addresses
};

// Whether the IPv4 header checksum of a frame is right (RFC 1071, summed independently).
inline bool ChecksumValid(const Frame& frame) {
    uint32_t sum = 0;
    for (size_t i = 14; i < 34; i += 2) {
        sum += uint32_t{frame[i]} << 8 | frame[i + 1];
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

}  // namespace enginetest
