// The acquisition of a camera window against the fake flat interface: the pool's buffers
// announced, queued and revoked once each, frames shown and queued again, a leader of
// another size never converted from the smaller buffer, failed event data not queued again,
// the full stop sequence after a camera exception, Stop while AcquisitionStop blocks, and
// statistics read into zeroed values and handed over as copies.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/Clock.h"
#include "snapview/acquisition/AcquisitionStream.h"
#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/acquisition/AcquisitionThread.h"
#include "snapview/seams/FakePortix.h"

namespace snapview {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint64_t kPayload = kWidth * kHeight;

// The camera's commands as the thread gives them; each can throw or block.
class CStubCamera final : public ICameraControl {
public:
    void AcquisitionStart() override {
        ++starts;
        if (throwOnStart) {
            throw GenICam::AccessException("AcquisitionStart refused", __FILE__, __LINE__);
        }
    }
    void AcquisitionStop() override {
        ++stops;
        if (stopDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs));
        }
        if (throwOnStop) {
            throw GenICam::AccessException("AcquisitionStop refused", __FILE__, __LINE__);
        }
    }
    void SetParamsLocked(bool value) override {
        locked = value;
        ++lockChanges;
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> lockChanges{0};
    std::atomic<bool> locked{false};
    bool throwOnStart = false;
    bool throwOnStop = false;
    int stopDelayMs = 0;
};

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake.AddDevice("Filter\\eth1", "CAM");
        TL_HANDLE tl = nullptr;
        ASSERT_EQ(m_fake.TLOpen(&tl), GC_ERR_SUCCESS);
        IF_HANDLE iface = nullptr;
        ASSERT_EQ(m_fake.TLOpenInterface(tl, "Filter\\eth1", &iface), GC_ERR_SUCCESS);
        ASSERT_EQ(m_fake.TLOpenDevice(iface, "CAM", 0, &m_device), GC_ERR_SUCCESS);
    }

    ACQUISITION_HOOKS Hooks() {
        ACQUISITION_HOOKS hooks;
        hooks.display = [this](const RAW_FRAME& frame, std::string& error) {
            // Reads every byte the converter would read: ASan sees an over-read.
            CDisplayConverter converter(nullptr);
            const bool converted = converter.Convert(frame, error);
            std::lock_guard<std::mutex> hold(m_lock);
            m_shown.push_back(frame.width);
            return converted;
        };
        hooks.error = [this](std::string text) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_errors.push_back(std::move(text));
        };
        hooks.ended = [this](uint64_t run) {
            m_endedRun = run;
            m_ended = true;
        };
        hooks.statistics = [this](std::vector<STATS_RECORD> records) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_posted.push_back(std::move(records));
        };
        return hooks;
    }

    ACQUISITION_SETTINGS Settings() {
        ACQUISITION_SETTINGS settings;
        settings.pixelFormat = kMono8;
        settings.waitSliceMs = 20;
        return settings;
    }

    // Delivers a frame once a queued buffer is there.
    // A camera sends frames once AcquisitionStart ran, which the thread does after it
    // registered for new buffers; a frame sent earlier would find nobody listening.
    void Deliver(uint32_t width, uint32_t height, uint8_t value = 7) {
        for (int i = 0; i < 250 && m_camera.starts.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::vector<uint8_t> bytes(uint64_t{width} * height, value);
        for (int i = 0; i < 500 && !m_fake.DeliverFrame(width, height, kMono8, bytes); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool WaitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    CFakePortix m_fake;
    DEV_HANDLE m_device = nullptr;
    CStubCamera m_camera;
    std::mutex m_lock;
    std::vector<uint32_t> m_shown;
    std::vector<std::string> m_errors;
    std::vector<std::vector<STATS_RECORD>> m_posted;
    std::atomic<bool> m_ended{false};
    std::atomic<uint64_t> m_endedRun{0};
};

TEST_F(AcquisitionTest, EveryBufferIsAnnouncedQueuedAndRevokedOnce) {
    std::string error;
    {
        CAcquisitionStream stream(m_fake);
        // 1 MiB of pool in buffers of 3072 bytes: 341 buffers.
        ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready) << error;
        EXPECT_EQ(stream.Buffers().size(), 1048576u / kPayload);
        CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
        acquisition.m_displayInterval = 0;
        ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error)) << error;
        for (int i = 0; i < 5; ++i) {
            Deliver(kWidth, kHeight, static_cast<uint8_t>(i));
        }
        EXPECT_TRUE(WaitFor([&] { return acquisition.m_frameCount.load() == 5; }));
        acquisition.Stop();
        EXPECT_FALSE(acquisition.Running());
        EXPECT_TRUE(m_ended.load());
        // Each Play is a run of its own, so a late report of an old run can be told apart.
        EXPECT_EQ(m_endedRun.load(), 1u);
        ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error)) << error;
        acquisition.Stop();
        EXPECT_EQ(m_endedRun.load(), 2u);
    }
    const auto histories = m_fake.BufferHistories();
    ASSERT_EQ(histories.size(), 1048576u / kPayload);
    int delivered = 0;
    for (const auto& [id, history] : histories) {
        EXPECT_EQ(history.announced, 1);
        EXPECT_EQ(history.revoked, 1);
        // Queued at each of the two Plays and once more after each delivery.
        EXPECT_EQ(history.queued, 2 + history.delivered);
        delivered += history.delivered;
    }
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(m_shown.size(), 5u);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_fake.OpenStreams(), 0);
    EXPECT_EQ(m_fake.BuffersLeftAtClose(), 0);
    EXPECT_EQ(m_fake.RegisteredEvents(), 0);
    EXPECT_EQ(m_fake.OpenClientEvents(), 0);
    EXPECT_FALSE(m_fake.Acquiring());
    EXPECT_EQ(m_camera.starts.load(), 2);
    EXPECT_EQ(m_camera.stops.load(), 2);
    EXPECT_FALSE(m_camera.locked.load());
}

TEST_F(AcquisitionTest, AFailedAnnouncementRevokesWhatWasAnnounced) {
    m_fake.Inject("DSAnnounceBuffer", GC_ERR_ACCESS_DENIED, "", 3);
    CAcquisitionStream stream(m_fake);
    std::string error;
    EXPECT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Failed);
    EXPECT_EQ(error, "Failed to announce buffer: GC_ERR_ACCESS_DENIED");
    EXPECT_FALSE(stream.Exists());
    for (const auto& [id, history] : m_fake.BufferHistories()) {
        EXPECT_EQ(history.revoked, history.announced);
    }
    EXPECT_EQ(m_fake.BufferHistories().size(), 3u);
    EXPECT_EQ(m_fake.OpenStreams(), 0);
}

TEST_F(AcquisitionTest, SetUpRefusals) {
    struct CASE {
        uint64_t payload;
        GC_ERROR createStatus;
        EStreamSetUp expected;
        const char* error;
    } cases[] = {
        {0, GC_ERR_SUCCESS, EStreamSetUp::Failed, "cannot be received"},
        {uint64_t{1} << 32, GC_ERR_SUCCESS, EStreamSetUp::Failed, "cannot be received"},
        {kPayload, GC_ERR_INVALID_PARAMETER, EStreamSetUp::PacketTooLarge, ""},
    };
    for (const CASE& c : cases) {
        if (c.createStatus != GC_ERR_SUCCESS) {
            m_fake.Inject("DevCreateDataStream", c.createStatus);
        }
        CAcquisitionStream stream(m_fake);
        std::string error;
        EXPECT_EQ(stream.SetUp(m_device, 0, c.payload, 50, error), c.expected) << c.payload;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(stream.Exists());
    }
    // Another failure is tried once more.
    m_fake.Inject("DevCreateDataStream", GC_ERR_ERROR);
    CAcquisitionStream stream(m_fake);
    std::string error;
    EXPECT_EQ(stream.SetUp(m_device, 0, kPayload, 10, error), EStreamSetUp::Ready);
}

TEST_F(AcquisitionTest, ALeaderOfTwiceTheSizeIsNeitherDrawnNorReadPastTheBuffer) {
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    acquisition.m_displayInterval = 0;
    ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error));
    Deliver(kWidth * 2, kHeight);  // the driver fills the buffer; the leader says more
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] { return acquisition.m_frameCount.load() == 2; }))
        << acquisition.m_frameCount.load() << " frames, " << acquisition.m_oversized.load()
        << " oversized";
    acquisition.Stop();
    EXPECT_EQ(acquisition.m_oversized.load(), 1u);
    EXPECT_EQ(m_shown, std::vector<uint32_t>{kWidth});
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(AcquisitionTest, AFailedEventDataReadDoesNotQueueAStaleBufferAgain) {
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    acquisition.m_displayInterval = 0;
    ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error));
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] { return acquisition.m_frameCount.load() == 1; }));
    m_fake.Inject("GCGetEventData", GC_ERR_ERROR);
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] { return acquisition.m_lostEvents.load() == 1; }));
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] { return acquisition.m_frameCount.load() == 2; }));
    acquisition.Stop();
    // The queue refuses a buffer it still holds: a second queueing of the first frame's
    // id would have ended the acquisition with "Failed to queue buffer".
    EXPECT_TRUE(m_errors.empty()) << m_errors.front();
    int queuedAfterDelivery = 0;
    for (const auto& [id, history] : m_fake.BufferHistories()) {
        queuedAfterDelivery += history.queued - 1;
    }
    EXPECT_EQ(queuedAfterDelivery, 2);
}

TEST_F(AcquisitionTest, ACameraExceptionStillRunsTheWholeStopSequence) {
    m_camera.throwOnStart = true;
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error));
    ASSERT_TRUE(WaitFor([&] { return m_ended.load(); }));
    acquisition.Stop();
    EXPECT_EQ(m_errors, std::vector<std::string>{"AcquisitionStart refused"});
    EXPECT_EQ(m_camera.stops.load(), 1);
    EXPECT_EQ(m_fake.RegisteredEvents(), 0);
    EXPECT_FALSE(m_fake.Acquiring());
    EXPECT_EQ(m_fake.Calls("DSStopAcquisition"), 1);
    EXPECT_EQ(m_camera.lockChanges.load(), 2);
    EXPECT_FALSE(m_camera.locked.load());
    EXPECT_EQ(m_fake.OpenClientEvents(), 0);
}

TEST_F(AcquisitionTest, StopSequenceStepsEachRunAfterAFailedOne) {
    m_camera.throwOnStop = true;
    m_fake.Inject("DSStopAcquisition", GC_ERR_ERROR);
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), {}, error));
    acquisition.Stop();
    // The first failure is the one shown.
    EXPECT_EQ(m_errors, std::vector<std::string>{"AcquisitionStop refused"});
    // The stream still acquires and keeps its buffers (the pool does not free them under
    // it) until a later stop succeeds.
    EXPECT_TRUE(m_fake.Acquiring());
    EXPECT_EQ(m_fake.DSStopAcquisition(stream.Handle(), 0), GC_ERR_SUCCESS);
    EXPECT_EQ(m_fake.RegisteredEvents(), 0);
    EXPECT_FALSE(m_camera.locked.load());
    EXPECT_TRUE(m_ended.load());
}

TEST_F(AcquisitionTest, StopWhileAcquisitionStopBlocksWaitsForTheThread) {
    m_camera.stopDelayMs = 300;
    std::string error;
    auto stream = std::make_unique<CAcquisitionStream>(m_fake);
    ASSERT_EQ(stream->SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    auto acquisition = std::make_unique<CAcquisition>(m_fake, platform::Clock(), Hooks());
    ASSERT_TRUE(acquisition->Play(*stream, m_camera, Settings(), {}, error));
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] { return acquisition->m_frameCount.load() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    acquisition->Stop();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    EXPECT_TRUE(m_ended.load());
    EXPECT_FALSE(m_fake.Acquiring());
    // Everything the thread used goes away now; ASan reports any later use.
    acquisition.reset();
    stream.reset();
    EXPECT_EQ(m_fake.BuffersLeftAtClose(), 0);
}

TEST_F(AcquisitionTest, TimeoutEndsPlayingUnlessInMonitorMode) {
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    ACQUISITION_SETTINGS settings = Settings();
    settings.timeoutCheck = true;
    settings.imageTimeoutMs = 50;  // three slices of 20 ms
    {
        CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
        ASSERT_TRUE(acquisition.Play(stream, m_camera, settings, {}, error));
        ASSERT_TRUE(WaitFor([&] { return m_ended.load(); }));
        acquisition.Stop();
        EXPECT_EQ(m_errors, std::vector<std::string>{acquisition_text::kTimeout});
    }
    // Monitor mode: a timeout is a cycle, and a single-frame run ends after one.
    m_ended = false;
    m_errors.clear();
    settings.monitorMode = true;
    settings.cycleLimit = 1;
    const int startsBefore = m_camera.starts.load();
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    ASSERT_TRUE(acquisition.Play(stream, m_camera, settings, {}, error));
    ASSERT_TRUE(WaitFor([&] { return m_ended.load(); }));
    acquisition.Stop();
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_camera.starts.load(), startsBefore);
}

TEST_F(AcquisitionTest, StatisticsAreQueriedIntoZeroedValuesAndPostedAsCopies) {
    // A 32-bit answer fills 4 of the 8 bytes: stale upper bytes would make it huge.
    m_fake.SetStreamInfo(STREAM_INFO_NUM_DELIVERED, 17);
    m_fake.SetStreamInfo(STREAM_INFO_IMAGES_PER_SECOND, 0x80000000ull);  // not counted
    CAcquisitionStream stream(m_fake);
    std::string error;
    ASSERT_EQ(stream.SetUp(m_device, 0, kPayload, 1, error), EStreamSetUp::Ready);
    uint64_t value = UINT64_MAX;
    ASSERT_TRUE(QueryStatistic(m_fake, stream.Handle(), STREAM_INFO_NUM_DELIVERED, value));
    EXPECT_EQ(value, 17u);
    EXPECT_FALSE(QueryStatistic(m_fake, stream.Handle(), -3, value));
    EXPECT_EQ(value, 0u);

    std::vector<STATS_RECORD> records(3);
    records[0].name = "Delivered";
    records[0].id = STREAM_INFO_NUM_DELIVERED;
    records[1].name = "Rate";
    records[1].id = STREAM_INFO_IMAGES_PER_SECOND;
    records[2].name = "LostBuffersQueueFull";
    records[2].id = kStatsLostBuffersQueueFull;
    CAcquisition acquisition(m_fake, platform::Clock(), Hooks());
    acquisition.m_statisticsWanted = true;
    ASSERT_TRUE(acquisition.Play(stream, m_camera, Settings(), records, error));
    Deliver(kWidth, kHeight);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(m_lock);
        return !m_posted.empty();
    }));
    acquisition.Stop();
    const std::vector<STATS_RECORD> posted = m_posted.front();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].last, 17u);
    EXPECT_EQ(posted[0].minimum, 17u);
    EXPECT_EQ(posted[0].maximum, 17u);
    EXPECT_EQ(posted[0].average, 17u);
    EXPECT_EQ(posted[0].count, 1u);
    EXPECT_EQ(posted[1].count, 0u);
    EXPECT_EQ(posted[1].minimum, 0xFFFFFFFFu);
    EXPECT_EQ(posted[2].count, 1u);
    EXPECT_EQ(posted[2].last, 0u);
}

}  // namespace
}  // namespace snapview
