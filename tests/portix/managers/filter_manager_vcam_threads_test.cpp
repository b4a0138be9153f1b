// End to end: the virtual camera in one namespace, the transport layer on a filter bus in the
// other, joined by veth. The capture engine of this process binds itself to the host end as
// the network configuration says; buffers queued through the filter manager must fill with
// exactly the bytes the camera sent, losses must be recovered by resend or end on deadlines,
// and the statistics must tell.
#include <arpa/inet.h>

#include <csignal>
#include <map>
#include <ostream>

#include "platform/Registry.h"
#include "portix/device/Device.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/managers/FilterManager.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"
#include "tests/svpathd/edge_rig.h"
#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/FramePattern.h"

namespace {

using namespace testsupport;
using edgetest::CWithoutRawSockets;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;
constexpr int kBuffers = 8;
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kCameraStartMs = 20000;
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\SVPATHD";
constexpr uint32_t kLogLife = 0x00000004;

// What a run of the stream brought.
struct RUN {
    int complete = 0;    // delivered with GC_ERR_SUCCESS and the camera's exact bytes
    int wrong = 0;       // delivered with GC_ERR_SUCCESS but other bytes
    int incomplete = 0;  // delivered with GC_ERR_ERROR
    int other = 0;       // any other result with a buffer
    SVPATH_STREAM_STATS stats{};
};

// A run in a failure message.
std::ostream& operator<<(std::ostream& out, const RUN& run) {
    return out << "complete " << run.complete << ", wrong " << run.wrong << ", incomplete "
               << run.incomplete << ", other " << run.other << "; engine: delivered "
               << run.stats.imagesDelivered.Get() << ", incomplete "
               << run.stats.incompleteImages.Get() << ", missing " << run.stats.packetsMissing.Get()
               << ", late " << run.stats.latePackets.Get() << ", lost for want of a buffer "
               << run.stats.blocksLostNoBuffer.Get() << ", block ids skipped "
               << run.stats.blockIdsSkipped.Get();
}

// What the camera counted of its stream (its last words when it stops).
struct CAMERA_COUNTS {
    uint64_t dropped = 0;
    uint64_t resendRequests = 0;
    std::string output;  // all it printed
};

uint64_t CountBefore(const std::string& text, const std::string& label) {
    const size_t at = text.find(" " + label);
    if (at == std::string::npos) {
        return UINT64_MAX;
    }
    const size_t start = text.find_last_of(' ', at - 1);
    return std::stoull(text.substr(start + 1, at - start - 1));
}

// For the tests that check that every lost packet is asked for and placed, not how fast:
// blocks get windows long enough that their resends come back in time however slow the run.
// The default 200 ms is one round trip through two processes, and a loaded machine (a
// sanitizer build beside other tests on two cores) deschedules the engine or the camera for
// longer than that; ThreadSanitizer alone slows every thread many times over. Set on the
// thread that opens the stream, before it does.
struct CRecoveryWindows {
    CTLCOverride imageTime{TLC_REGISTER_MAX_IMAGE_TIME, 3000};
    CTLCOverride window{TLC_REGISTER_MAX_RETRANS_TIME, 3000};
};

class FilterVcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        m_vcam = VcamProgramPath();
        ASSERT_FALSE(m_vcam.empty()) << "the vcam program is not built (target vcam_program)";
        CDeviceFactory::ClearDiscoveryCache();
        GetErrorReporter().ClearAllErrors();
        m_link = std::make_unique<CVethLink>();
        ASSERT_TRUE(m_link->IsValid());
        m_scope = std::make_unique<CNamespaceScope>(m_link->Host());
        ASSERT_TRUE(m_scope->Entered());
        ASSERT_TRUE(edgetest::InstallFilter());
        auto key = platform::CRegistryKey::Open(platform::Hive::LocalMachine, kServiceKey, true);
        ASSERT_TRUE(key.has_value());
        ASSERT_TRUE(key->SetDword("LogMask", kLogLife));  // the source each binding uses
        m_busName = std::string(CFilterManager::kNamePrefix) + m_link->HostInterface();
    }

    void TearDown() override {
        if (m_stream != nullptr) {
            m_stream->StreamStopAcquisition(0);
        }
        m_device.reset();
        m_factory.reset();
        if (m_manager != nullptr) {
            m_manager->Release();
        }
        if (m_scope) {
            // The engine lets go of the adapter at its next look at the configuration.
            edgetest::RemoveFilter();
            std::vector<std::string> names;
            CFilterManager::GetAdaptersList(names);
        }
        m_scope.reset();
        if (m_camera) {
            EXPECT_EQ(m_camera->Stop(SIGTERM), 0) << m_camera->Output();
        }
        CDeviceFactory::ClearDiscoveryCache();
    }

    void StartCamera(const std::vector<std::string>& options, uint32_t width = kWidth,
                     uint32_t height = kHeight) {
        m_width = width;
        m_height = height;
        std::vector<std::string> argv{m_vcam,
                                      "--interface",
                                      m_link->CameraInterface(),
                                      "--width",
                                      std::to_string(width),
                                      "--height",
                                      std::to_string(height)};
        argv.insert(argv.end(), options.begin(), options.end());
        m_camera = std::make_unique<CNamespaceProcess>(m_link->Camera(), argv);
        // Bounds only a camera that never starts: a loaded machine may take seconds.
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), gvcp::kGvcpPort, kCameraStartMs))
            << m_camera->Output();
    }

    // The bus, its manager, the camera opened on it and its stream channel set up, with the
    // buffers announced and queued.
    void OpenCamera() {
        std::vector<std::string> buses;
        ASSERT_GE(CFilterManager::GetAdaptersList(buses), 2) << "loopback and the veth end";
        ASSERT_EQ(buses, std::vector<std::string>{m_busName});
        m_manager = new CFilterManager(m_busName.c_str());
        ASSERT_EQ(m_manager->IsValid(), 1);
        // Tests change the acquisition timings with CTLCOverride on their own thread.
        m_manager->SetTransportSettings(TLCSettingsReader());
        m_factory = std::make_unique<CDeviceFactory>(m_manager, m_busName);
        const std::vector<std::string> names = m_factory->GetDeviceNames();
        ASSERT_EQ(names.size(), 1u);
        m_device.reset(m_factory->Open(names[0].c_str()));
        ASSERT_TRUE(m_device && m_device->IsValid());
        m_device->GetRegisterAccess()->GetHbThread()->Resume();
        m_stream = m_device->GetImageStream(0);
        ASSERT_NE(m_stream, nullptr);
        ASSERT_EQ(m_stream->InitImageStream(), 1);
        for (auto& buffer : m_buffers) {
            buffer.assign(size_t{m_width} * m_height, 0);
            uintptr_t id = 0;
            ASSERT_EQ(m_stream->StreamAnnounceBuffer(
                          buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, &id),
                      GC_ERR_SUCCESS);
            ASSERT_EQ(m_stream->StreamQueueBuffer(id), GC_ERR_SUCCESS);
        }
    }

    // Closes the camera on the host side, then stops it and reads what it counted.
    CAMERA_COUNTS StopCamera() {
        m_stream = nullptr;
        m_device.reset();
        EXPECT_EQ(m_camera->Stop(SIGTERM), 0);
        const std::string output = m_camera->Output();
        m_camera.reset();
        return {CountBefore(output, "dropped"), CountBefore(output, "resend requests"), output};
    }

    uint16_t WriteCamera(uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t count = 1;
        return m_device->GetRegisterAccess()->WriteRegisters(&raw, &address, &count);
    }

    bool IsFrame(const uint8_t* data, uint64_t frameIndex) const {
        const vcam::FRAME_FORMAT format{m_width, m_height, 0, 0, gvsp::PIX_MONO8};
        const std::vector<uint8_t> sent = vcam::GenerateFrame(format, frameIndex);
        return std::equal(sent.begin(), sent.end(), data);
    }
    bool FindFrame(const uint8_t* data, uint32_t frameCount) const {
        for (uint32_t index = 0; index < frameCount; ++index) {
            if (IsFrame(data, index)) {
                return true;
            }
        }
        return false;
    }

    // Starts the acquisition and the camera, takes frames buffers, giving each back, then
    // stops both.
    RUN Grab(int frames) {
        RUN run;
        EXPECT_EQ(m_stream->StreamStartAcquisition(0, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(WriteCamera(vcam::reg::ACQUISITION_START, 1), 0);
        int delivered = 0;
        int silentWaits = 0;
        uint32_t highestId = 0;
        while (delivered < frames && silentWaits < 3) {
            ACQ_INFO info{};
            const int result = m_stream->StreamWaitForBuffer(kWaitMs, 0, &info, nullptr);
            if (info.delivered == 0) {
                ++silentWaits;
                continue;
            }
            ++delivered;
            BUF_INFO stored{};
            uint32_t size = sizeof stored;
            EXPECT_EQ(m_stream->StreamGetBufferInfo(info.buffer.Id(), &stored, &size),
                      GC_ERR_SUCCESS);
            const auto* data = static_cast<const uint8_t*>(stored.Buffer());
            highestId = std::max(highestId, stored.info.BlockId());
            if (result == GC_ERR_SUCCESS) {
                // Block ids count the camera's frames from 1. A block whose leader was lost
                // carries no id (and blocks that waited for their deadline come late): it
                // must be one of the frames sent around the latest ones.
                const uint32_t id = stored.info.BlockId();
                const bool exact =
                    id != 0 ? IsFrame(data, id - 1) : FindFrame(data, highestId + 2 * kBuffers);
                (exact ? run.complete : run.wrong)++;
            } else if (result == GC_ERR_ERROR) {
                ++run.incomplete;
            } else {
                ++run.other;
            }
            EXPECT_EQ(m_stream->StreamQueueBuffer(info.buffer.Id()), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(WriteCamera(vcam::reg::ACQUISITION_STOP, 1), 0);
        EXPECT_EQ(m_stream->StreamGetStats(&run.stats), 1);
        EXPECT_EQ(m_stream->StreamStopAcquisition(0), GC_ERR_SUCCESS);
        return run;
    }

    std::string m_vcam;
    uint32_t m_width = kWidth;
    uint32_t m_height = kHeight;
    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::unique_ptr<CNamespaceScope> m_scope;
    std::string m_busName;
    CFilterManager* m_manager = nullptr;
    std::unique_ptr<CDeviceFactory> m_factory;
    std::unique_ptr<CDevice> m_device;
    CImageStream* m_stream = nullptr;
    std::vector<uint8_t> m_buffers[kBuffers];
    CTraceCapture m_trace;
};

TEST_F(FilterVcamTest, BuffersFillWithExactlyWhatTheCameraSent) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fps", "100"}));
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    EXPECT_TRUE(m_trace.Contains("SVPATHD: SVPATHDPBindAdapter( \"" + m_link->HostInterface() +
                                 "\" ): Receiving from packet ring\n"));
    const RUN run = Grab(40);
    EXPECT_EQ(run.complete, 40);
    EXPECT_EQ(run.wrong + run.incomplete + run.other, 0);
    EXPECT_GE(run.stats.imagesDelivered.Get(), 40u);
    EXPECT_EQ(run.stats.incompleteImages.Get(), 0u);
    EXPECT_EQ(run.stats.blocksLostNoBuffer.Get(), 0u);
    EXPECT_GT(run.stats.bytesReceived.Get(), 40u * kWidth * kHeight);
}

TEST_F(FilterVcamTest, LostPacketsAreRecoveredByResend) {
    const CRecoveryWindows windows;
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fps", "100", "--loss", "50", "--seed", "7"}));
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const RUN run = Grab(40);
    EXPECT_EQ(run.complete, 40);
    EXPECT_EQ(run.wrong + run.incomplete + run.other, 0);
    // The last blocks may still wait for theirs when the statistics are read.
    EXPECT_GT(run.stats.latePackets.Get(), 0u) << "5 % of the packets came late, on request";
    EXPECT_LE(run.stats.latePackets.Get(), run.stats.packetsMissing.Get());
    EXPECT_EQ(run.stats.incompleteImages.Get(), 0u);
}

// A stream that the link spoils in one way, and whether packets are really lost.
struct FAULT_CASE {
    const char* name;
    std::vector<std::string> options;
    uint32_t width;
    uint32_t height;
    bool lossy;
};

class FilterFaultTest : public FilterVcamTest, public ::testing::WithParamInterface<FAULT_CASE> {};

TEST_P(FilterFaultTest, EveryFrameCompletesAndOnlyLostPacketsAreAskedFor) {
    const FAULT_CASE& fault = GetParam();
    const CRecoveryWindows windows;
    // Repeats only for requests really unanswered, also in the slow sanitizer builds.
    auto key = platform::CRegistryKey::Open(platform::Hive::LocalMachine, kServiceKey, true);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->SetDword("ResendRetryMs", 50));
    std::vector<std::string> options{"--fps", "50", "--seed", "5"};
    options.insert(options.end(), fault.options.begin(), fault.options.end());
    ASSERT_NO_FATAL_FAILURE(StartCamera(options, fault.width, fault.height));
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    const RUN run = Grab(30);
    const CAMERA_COUNTS camera = StopCamera();
    EXPECT_EQ(run.complete, 30) << run << "\n" << camera.output;
    EXPECT_EQ(run.wrong + run.incomplete + run.other, 0) << run;
    EXPECT_EQ(run.stats.incompleteImages.Get(), 0u) << run;
    EXPECT_LE(run.stats.latePackets.Get(), run.stats.packetsMissing.Get()) << run;
    if (fault.lossy) {
        EXPECT_GT(camera.resendRequests, 0u);
        // Neighbouring gaps travel together: fewer requests than packets lost.
        EXPECT_LT(camera.resendRequests, camera.dropped);
    } else {
        EXPECT_EQ(run.stats.packetsMissing.Get(), 0u) << "late or twice is not lost";
        EXPECT_EQ(camera.resendRequests, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FilterFaultTest,
    ::testing::Values(FAULT_CASE{"loss5", {"--loss", "50"}, kWidth, kHeight, true},
                      FAULT_CASE{"loss20", {"--loss", "200"}, kWidth, kHeight, true},
                      FAULT_CASE{"burst50", {"--loss", "2", "--burst", "50"}, 640, 480, true},
                      FAULT_CASE{"reorder2", {"--reorder", "20"}, kWidth, kHeight, false},
                      FAULT_CASE{"duplicate2", {"--duplicate", "20"}, kWidth, kHeight, false}),
    [](const ::testing::TestParamInfo<FAULT_CASE>& info) { return std::string(info.param.name); });

TEST_F(FilterVcamTest, BlocksWhoseResendsFailEndOnTheirDeadlinesAsIncomplete) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fps", "100", "--loss", "50", "--seed", "11"}));
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    // Nothing is asked again, and blocks get 100 + 50 ms.
    CTLCOverride noResend(TLC_REGISTER_RETRANS_ENABLED, 0);
    CTLCOverride imageTime(TLC_REGISTER_MAX_IMAGE_TIME, 100);
    CTLCOverride window(TLC_REGISTER_MAX_RETRANS_TIME, 50);
    const RUN run = Grab(40);
    EXPECT_EQ(run.complete + run.incomplete, 40);
    EXPECT_GT(run.incomplete, 0);
    EXPECT_GT(run.complete, 0) << "a block without a loss completes as before";
    EXPECT_EQ(run.wrong + run.other, 0);
    EXPECT_EQ(run.stats.incompleteImages.Get(), static_cast<uint32_t>(run.incomplete));
    EXPECT_GT(run.stats.packetsMissing.Get(), 0u);
    EXPECT_EQ(run.stats.latePackets.Get(), 0u);
}

TEST_F(FilterVcamTest, WithoutRawSocketsTheSameStreamArrivesThroughUdp) {
    const CRecoveryWindows windows;
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fps", "100", "--loss", "20", "--seed", "3"}));
    {
        // The engine binds the adapter on this thread's first call into it.
        CWithoutRawSockets unprivileged;
        ASSERT_TRUE(unprivileged.Dropped());
        ASSERT_NO_FATAL_FAILURE(OpenCamera());
    }
    EXPECT_TRUE(m_trace.Contains("SVPATHD: SVPATHDPBindAdapter( \"" + m_link->HostInterface() +
                                 "\" ): Receiving from udp sockets\n"));
    const RUN run = Grab(40);
    EXPECT_EQ(run.complete, 40);
    EXPECT_EQ(run.wrong + run.incomplete + run.other, 0);
    EXPECT_GT(run.stats.latePackets.Get(), 0u);
    EXPECT_LE(run.stats.latePackets.Get(), run.stats.packetsMissing.Get());
}

TEST_F(FilterVcamTest, TheBusIsListedWhileItsBindingIsEnabled) {
    std::vector<std::string> buses{"left alone"};
    ASSERT_TRUE(edgetest::RemoveFilter());
    EXPECT_EQ(CFilterManager::GetAdaptersList(buses), 0) << "no engine bound, no buses";
    EXPECT_EQ(buses, std::vector<std::string>{"left alone"});

    ASSERT_TRUE(edgetest::InstallFilter());
    EXPECT_EQ(CFilterManager::GetAdaptersList(buses), 2);
    EXPECT_EQ(buses, std::vector<std::string>{m_busName});
    ASSERT_TRUE(edgetest::SetBinding(m_link->HostInterface(), false));
    EXPECT_EQ(CFilterManager::GetAdaptersList(buses), 0) << "the engine is bound nowhere now";
}

}  // namespace
