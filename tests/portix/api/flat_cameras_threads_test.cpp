// Several cameras behind one adapter (as behind a switch), through the flat interface into
// one process: two virtual cameras with their own MACs and addresses behind one veth link
// (one on the link's end, one on a macvlan beside it), opened on the
// one filter bus of the host side, stream at once. Every frame of both arrives complete with
// its own camera's bytes, each stream on a host port of its own; closing one camera while
// both stream leaves the other streaming.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gev/GvcpWire.h"
#include "portix/api/Portix.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/managers/FilterManager.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/edge_netcfg.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/FramePattern.h"

using namespace testsupport;

namespace {

constexpr int kBuffers = 8;
constexpr uint32_t kWaitMs = 3000;
constexpr char kFps[] = "100";

// What a consumer took from one camera.
struct TAKEN {
    int complete = 0;    // GC_ERR_SUCCESS with exactly the camera's frame for its block id
    int wrong = 0;       // GC_ERR_SUCCESS but other bytes
    int incomplete = 0;  // any other result
    // Blocks lost for want of a buffer when the last frame was taken (the camera streams on,
    // into buffers no longer given back, after that).
    uint32_t underruns = 0;
};

// One camera as a client program holds it: device, data stream, buffers and new-buffer event.
class CFlatCamera {
public:
    CFlatCamera(uint32_t width, uint32_t height) : m_width(width), m_height(height) {}
    ~CFlatCamera() { Close(); }
    CFlatCamera(const CFlatCamera&) = delete;
    CFlatCamera& operator=(const CFlatCamera&) = delete;

    // Finds the camera at ip (host order) on the bus and sets up its stream; empty on
    // success, else what failed.
    std::string Open(IF_HANDLE iface, uint32_t ip) {
        char name[256] = {};
        uint32_t size = sizeof name;
        GC_ERROR found = GC_ERR_TIMEOUT;
        for (int attempt = 0; attempt < 20 && found != GC_ERR_SUCCESS; ++attempt) {
            size = sizeof name;
            found = Portix_DiscoverDevice(iface, htonl(ip), name, &size);
        }
        if (found != GC_ERR_SUCCESS) {
            return "no camera answers at " + FormatIp(ip);
        }
        if (TLOpenDevice(iface, name, DEVICE_ACCESS_CONTROL, &m_device) != GC_ERR_SUCCESS) {
            return std::string("cannot open ") + name;
        }
        if (DevCreateDataStream(m_device, 0, &m_stream) != GC_ERR_SUCCESS) {
            return std::string("no data stream on ") + name;
        }
        for (std::vector<uint8_t>& buffer : m_buffers) {
            buffer.assign(size_t{m_width} * m_height, 0);
            BUFFER_ID id = 0;
            if (DSAnnounceBuffer(m_stream, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                 nullptr, &id) != GC_ERR_SUCCESS ||
                DSQueueBuffer(m_stream, id) != GC_ERR_SUCCESS) {
                return "cannot hand over the buffers";
            }
        }
        m_wake = Portix_CreateEvent(1, 0);
        if (GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_wake, &m_event) != GC_ERR_SUCCESS) {
            return "cannot register the new-buffer event";
        }
        return {};
    }

    bool Start() {
        return DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) ==
                   GC_ERR_SUCCESS &&
               Write(vcam::reg::ACQUISITION_START, 1);
    }

    bool Write(uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t size = sizeof raw;
        return GCWriteData(m_device, address, &raw, &size) == GC_ERR_SUCCESS;
    }

    // The host port the camera streams to (its first stream channel's port register).
    uint32_t HostPort() {
        uint32_t raw = 0;
        uint32_t size = sizeof raw;
        GCReadData(m_device, gvcp::bootstrap::SCP(0), &raw, &size);
        return ntohl(raw) & 0xFFFF;
    }

    // Takes delivered buffers, checking and queueing each again, until frames were taken or
    // nothing came for kWaitMs.
    TAKEN Take(int frames) {
        TAKEN taken;
        auto lastDelivery = std::chrono::steady_clock::now();
        while (taken.complete + taken.wrong + taken.incomplete < frames &&
               std::chrono::steady_clock::now() - lastDelivery <
                   std::chrono::milliseconds(kWaitMs)) {
            Portix_WaitEvent(m_wake, 100);
            uint32_t queued = 0;
            uint32_t size = sizeof queued;
            while (GCGetEventInfo(m_event, EVENT_INFO_NUM_IN_QUEUE, nullptr, &queued, &size) ==
                       GC_ERR_SUCCESS &&
                   queued > 0 && taken.complete + taken.wrong + taken.incomplete < frames) {
                BUFFER_ID id = 0;
                size = sizeof id;
                const GC_ERROR result = GCGetEventData(m_event, &id, &size);
                Check(id, result, taken);
                DSQueueBuffer(m_stream, id);
                lastDelivery = std::chrono::steady_clock::now();
                size = sizeof queued;
            }
        }
        taken.underruns = StreamValue(STREAM_INFO_NUM_UNDERRUN);
        return taken;
    }

    uint32_t StreamValue(int32_t command) {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        DSGetStreamInfo(m_stream, command, nullptr, &value, &size);
        return value;
    }

    // As a client closes a camera whose stream is running: the device alone.
    void Close() {
        if (m_device != nullptr) {
            EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
            m_device = nullptr;
        }
        if (m_wake != nullptr) {
            Portix_CloseEvent(m_wake);
            m_wake = nullptr;
        }
    }

private:
    void Check(BUFFER_ID id, GC_ERROR result, TAKEN& taken) const {
        if (result != GC_ERR_SUCCESS) {
            ++taken.incomplete;
            return;
        }
        uint32_t blockId = 0;
        uint32_t size = sizeof blockId;
        DSGetBufferInfo(m_stream, id, BUFFER_INFO_BLOCK_ID, nullptr, &blockId, &size);
        const vcam::FRAME_FORMAT format{m_width, m_height, 0, 0, gvsp::PIX_MONO8};
        const std::vector<uint8_t> sent = vcam::GenerateFrame(format, blockId - 1);
        const auto* data = reinterpret_cast<const uint8_t*>(id);
        (blockId != 0 && std::equal(sent.begin(), sent.end(), data) ? taken.complete
                                                                    : taken.wrong)++;
    }

    const uint32_t m_width;
    const uint32_t m_height;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    USER_EVENT_HANDLE m_wake = nullptr;
    EVENT_HANDLE m_event = nullptr;
    std::vector<uint8_t> m_buffers[kBuffers];
};

class FlatCamerasTest : public ::testing::Test {
protected:
    // Two sizes, so that a frame in the wrong camera's buffers cannot pass for its own.
    static constexpr uint32_t kSizes[2][2] = {{256, 128}, {320, 96}};

    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        CDeviceFactory::ClearDiscoveryCache();
        m_link = std::make_unique<CVethLink>();
        ASSERT_TRUE(m_link->IsValid());
        // Each camera on an interface of its own, with its own MAC, as behind a switch.
        uint32_t second = 0;
        const std::string interfaces[2] = {m_link->CameraInterface(),
                                           m_link->AddCameraInterface(&second)};
        ASSERT_FALSE(interfaces[1].empty());
        m_addresses = {CVethLink::kCameraIp, second};
        for (int i = 0; i < 2; ++i) {
            m_programs[i] = std::make_unique<CNamespaceProcess>(
                m_link->Camera(),
                std::vector<std::string>{vcam, "--interface", interfaces[i], "--serial",
                                         "VC00020" + std::to_string(i), "--width",
                                         std::to_string(kSizes[i][0]), "--height",
                                         std::to_string(kSizes[i][1]), "--fps", kFps});
        }
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), gvcp::kGvcpPort, 5000));
        m_scope = std::make_unique<CNamespaceScope>(m_link->Host());
        ASSERT_TRUE(m_scope->Entered());
        ASSERT_TRUE(edgetest::InstallFilter());
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        uint32_t buses = 0;
        ASSERT_EQ(TLGetNumInterfaces(m_tl, &buses), GC_ERR_SUCCESS);
        const std::string bus = std::string(CFilterManager::kNamePrefix) + m_link->HostInterface();
        ASSERT_EQ(TLOpenInterface(m_tl, bus.c_str(), &m_iface), GC_ERR_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            m_cameras[i] = std::make_unique<CFlatCamera>(kSizes[i][0], kSizes[i][1]);
            const std::string failure = m_cameras[i]->Open(m_iface, m_addresses[i]);
            ASSERT_TRUE(failure.empty()) << failure;
        }
    }

    void TearDown() override {
        for (auto& camera : m_cameras) {
            camera.reset();
        }
        if (m_iface != nullptr) {
            TLCloseInterface(m_iface);
        }
        if (m_tl != nullptr) {
            TLClose(m_tl);
        }
        if (m_scope) {
            edgetest::RemoveFilter();
        }
        m_scope.reset();
        for (auto& program : m_programs) {
            if (program) {
                EXPECT_EQ(program->Stop(SIGTERM), 0) << program->Output();
            }
        }
        CDeviceFactory::ClearDiscoveryCache();
    }

    // Both cameras' frames taken at once, each on a thread of its own as a client does.
    std::vector<TAKEN> TakeBoth(int frames) {
        std::vector<TAKEN> taken(2);
        std::thread other([&] { taken[1] = m_cameras[1]->Take(frames); });
        taken[0] = m_cameras[0]->Take(frames);
        other.join();
        return taken;
    }

    CTempRegistry m_registry;
    std::unique_ptr<CVethLink> m_link;
    std::vector<uint32_t> m_addresses;
    std::unique_ptr<CNamespaceProcess> m_programs[2];
    std::unique_ptr<CNamespaceScope> m_scope;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_iface = nullptr;
    std::unique_ptr<CFlatCamera> m_cameras[2];
};

TEST_F(FlatCamerasTest, TwoCamerasBehindOneAdapterStreamAtOnceEveryFrameComplete) {
    EXPECT_NE(m_cameras[0]->HostPort(), m_cameras[1]->HostPort())
        << "each stream has a host port of its own";
    ASSERT_TRUE(m_cameras[0]->Start());
    ASSERT_TRUE(m_cameras[1]->Start());
    const std::vector<TAKEN> taken = TakeBoth(60);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(taken[i].complete, 60) << "camera " << i;
        EXPECT_EQ(taken[i].wrong + taken[i].incomplete, 0) << "camera " << i;
        EXPECT_EQ(taken[i].underruns, 0u) << "camera " << i;
    }
}

TEST_F(FlatCamerasTest, ClosingOneCameraLeavesTheOtherStreaming) {
    ASSERT_TRUE(m_cameras[0]->Start());
    ASSERT_TRUE(m_cameras[1]->Start());
    const std::vector<TAKEN> before = TakeBoth(20);
    ASSERT_EQ(before[0].complete, 20);
    ASSERT_EQ(before[1].complete, 20);

    m_cameras[0]->Close();  // its stream still running, as a window closed mid-stream
    const TAKEN after = m_cameras[1]->Take(40);
    EXPECT_EQ(after.complete, 40);
    EXPECT_EQ(after.wrong + after.incomplete, 0);
}

}  // namespace
