// CFilterManager over a live engine bound to a fake adapter: buffers announced, queued, handed
// to the engine, filled and waited for; the wait and status records; the faults it refuses.
#include <arpa/inet.h>

#include "portix/errors/ErrorReporter.h"
#include "tests/portix/managers/filter_manager_rig.h"

namespace {

using gvspframes::Frame;
using managertest::CFilterManagerTest;

class FilterManagerTest : public CFilterManagerTest {
protected:
    // Waits for the next buffer with a short timeout; its result, the info in *info.
    int Wait(ACQ_INFO* info) { return m_manager->WaitForBuffer(200, 0, info, nullptr); }

    BUF_INFO Info(uintptr_t id) {
        BUF_INFO info{};
        uint32_t size = sizeof info;
        EXPECT_EQ(m_manager->GetBufferInfo(id, &info, &size), GC_ERR_SUCCESS);
        return info;
    }

    // The value GetStatus wrote (8 bytes room, zeroed first), its size and the result.
    struct STATUS {
        int result;
        uint64_t value;
        uint32_t size;
    };
    STATUS Status(int command) {
        STATUS status{0, 0, 0xDEAD};
        status.result = m_manager->GetStatus(command, &status.value, &status.size);
        return status;
    }
};

TEST_F(FilterManagerTest, TakesItsAdapterFromTheBusName) {
    ASSERT_EQ(m_manager->IsValid(), 1);
    EXPECT_EQ(m_manager->GetNICType(), 4);
    EXPECT_EQ(m_manager->GetHostIP(), m_camera.hostAddress);
    EXPECT_STREQ(m_manager->Name(), "Filter\\Test Adapter");
    EXPECT_EQ(m_manager->AdapterName(), "eth-test") << "the slot sockets are tied to it";
    EXPECT_EQ(m_manager->ConfigChannel(0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(m_manager->AllocateMemory(1, 1, 1, 0), 1);
    EXPECT_EQ(m_manager->FlushQueue(0), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerTest, WithoutTheEngineTheManagerIsInvalid) {
    m_driver.reset();  // the control device goes with the last binding
    CFilterManager* manager = new CFilterManager("Filter\\Test Adapter");
    EXPECT_EQ(manager->IsValid(), 0);
    manager->Release();
}

TEST_F(FilterManagerTest, BuffersAreKnownByAddressFromAnnounceToRevoke) {
    std::vector<uint8_t> buffer(300);
    int user = 0;
    const uintptr_t id = Announce(buffer, &user);
    EXPECT_EQ(id, reinterpret_cast<uintptr_t>(buffer.data()));
    // Announcing the same address again keeps the first record.
    uintptr_t again = 0;
    EXPECT_EQ(m_manager->AnnounceBuffer(buffer.data(), 10, nullptr, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(again, id);

    const BUF_INFO info = Info(id);
    EXPECT_EQ(info.Buffer(), buffer.data());
    EXPECT_EQ(info.Base(), buffer.data());
    EXPECT_EQ(info.Size(), 300u);
    EXPECT_EQ(info.UserPointer(), &user);
    EXPECT_EQ(info.clientSupplied, 1);
    EXPECT_EQ(info.Id(), id);

    BUF_INFO out{};
    uint32_t size = sizeof(BUF_INFO) - 1;
    EXPECT_EQ(m_manager->GetBufferInfo(id, &out, &size), GC_ERR_ERROR) << "too small";
    size = sizeof(BUF_INFO);
    EXPECT_EQ(m_manager->GetBufferInfo(id + 1, &out, &size), GC_ERR_ERROR) << "unknown id";

    void* revoked = nullptr;
    void* revokedUser = nullptr;
    EXPECT_EQ(m_manager->RevokeBuffer(id, &revoked, &revokedUser), GC_ERR_SUCCESS);
    EXPECT_EQ(revoked, buffer.data());
    EXPECT_EQ(revokedUser, &user);
    EXPECT_EQ(m_manager->RevokeBuffer(id, nullptr, nullptr), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->QueueBuffer(id), GC_ERR_ERROR);

    void* allocated = nullptr;
    uintptr_t allocatedId = 0;
    ASSERT_EQ(m_manager->AllocAndAnnounceBuffer(64, &user, &allocated, &allocatedId),
              GC_ERR_SUCCESS);
    EXPECT_EQ(allocatedId, reinterpret_cast<uintptr_t>(allocated));
    EXPECT_EQ(Info(allocatedId).clientSupplied, 0);
    EXPECT_EQ(m_manager->RevokeBuffer(allocatedId, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerTest, WaitingBeforeAStartTimesOutAtOnce) {
    ACQ_INFO info{};
    info.delivered = 7;
    EXPECT_EQ(m_manager->WaitForBuffer(10000, 0, &info, nullptr), GC_ERR_TIMEOUT);
    EXPECT_EQ(info.delivered, 7) << "nothing was written";
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerTest, DeliversTheExactImageWithItsBlockInformation) {
    const gvspframes::CBlock block = Block(5);
    std::vector<uint8_t> buffer(block.Image().size() + 50, 0xEE);
    const uintptr_t id = Announce(buffer);
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->IsAcquiring(), 1);

    // The configuration the engine got.
    const SVPATH_STREAM_CONFIG& config = m_manager->StreamConfig();
    EXPECT_EQ(config.CameraAddress(), m_camera.address);
    EXPECT_EQ(config.Port(), m_camera.hostPort);
    EXPECT_EQ(config.frameSize.Get(), kPacketSize + 14);
    EXPECT_EQ(config.imageTime.Get(), 1000u);
    EXPECT_EQ(config.resendWindow.Get(), 200u);
    EXPECT_EQ(config.resendEnable, 1);
    SVPATH_RESEND_FRAME frame;
    std::memcpy(&frame, config.resendTemplate, sizeof frame);
    EXPECT_EQ(frame.eth.destination, m_camera.mac);
    EXPECT_EQ(frame.eth.source, m_camera.hostMac);
    EXPECT_EQ(frame.ip.SourceIp(), m_camera.hostAddress);
    EXPECT_EQ(frame.ip.DestinationIp(), m_camera.address);

    Feed(block.All());
    ACQ_INFO info{};
    ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
    EXPECT_EQ(info.delivered, 1);
    EXPECT_EQ(info.buffer.Buffer(), buffer.data());
    EXPECT_EQ(info.buffer.Id(), id);
    EXPECT_EQ(info.buffer.info.BlockId(), 0u) << "the record as it was before this delivery";
    EXPECT_TRUE(std::equal(block.Image().begin(), block.Image().end(), buffer.begin()));
    EXPECT_EQ(buffer[block.Image().size()], 0xEE);

    const BUF_INFO stored = Info(id);
    EXPECT_EQ(stored.info.BlockId(), 5u);
    EXPECT_EQ(stored.info.SizeX(), 20u);
    EXPECT_EQ(stored.info.SizeY(), 15u);
    EXPECT_EQ(stored.info.PixelFormat(), uint64_t{gvsp::PIX_MONO8});
    EXPECT_EQ(stored.info.Timestamp(), 0x0000000A0000000Bull);

    // Queued again, the delivered buffer takes the next image.
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    const gvspframes::CBlock next = Block(6);
    Feed(next.All());
    ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
    EXPECT_EQ(info.buffer.info.BlockId(), 5u);
    EXPECT_EQ(info.ImagesDelivered(), 1u) << "statistics as read before this wait's image";
    EXPECT_TRUE(std::equal(next.Image().begin(), next.Image().end(), buffer.begin()));
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerTest, BuffersQueuedWhileIdleAreHandedOverOnceInAddressOrder) {
    std::vector<uint8_t> pool(3 * 4096);
    uintptr_t ids[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_manager->AnnounceBuffer(pool.data() + i * 4096, 4096, nullptr, &ids[i]),
                  GC_ERR_SUCCESS);
    }
    // Queued highest address first, the lowest one twice.
    for (int i : {2, 1, 0, 0}) {
        ASSERT_EQ(m_manager->QueueBuffer(ids[i]), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    // The engine fills its oldest buffer first: the handing-over order shows in the deliveries.
    for (int i = 0; i < 4; ++i) {
        Feed(Block(static_cast<uint16_t>(10 + i)).All());
    }
    ACQ_INFO info{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
        EXPECT_EQ(info.buffer.Id(), ids[i]);
    }
    EXPECT_EQ(Wait(&info), GC_ERR_TIMEOUT) << "three buffers held, not four";
    EXPECT_EQ(Status(3).value, 1u) << "the fourth block found no buffer";
}

TEST_F(FilterManagerTest, RefusesWhatWouldLetTheEngineWriteIntoAWrongBuffer) {
    std::vector<uint8_t> first(4096);
    std::vector<uint8_t> second(4096);
    const uintptr_t held = Announce(first);
    const uintptr_t idle = Announce(second);
    ASSERT_EQ(m_manager->QueueBuffer(held), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);

    EXPECT_EQ(m_manager->StartStream(Parameters()), GC_ERR_ERROR) << "a second start";
    EXPECT_EQ(m_manager->QueueBuffer(held), GC_ERR_ERROR) << "queued twice while held";
    EXPECT_EQ(m_manager->RevokeBuffer(held, nullptr, nullptr), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->RevokeBuffer(idle, nullptr, nullptr), GC_ERR_ERROR);

    // The first stream still works, with the held buffer handed over once.
    const gvspframes::CBlock block = Block(1);
    Feed(block.All());
    Feed(Block(2).All());
    ACQ_INFO info{};
    ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
    EXPECT_EQ(info.buffer.Id(), held);
    EXPECT_EQ(Wait(&info), GC_ERR_TIMEOUT);
    // Delivered, it may be queued again once, and a fresh buffer is put.
    EXPECT_EQ(m_manager->QueueBuffer(held), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->QueueBuffer(held), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->QueueBuffer(idle), GC_ERR_SUCCESS);

    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->RevokeBuffer(held, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST_F(FilterManagerTest, AFailedStartClosesTheStreamAndKeepsTheBuffersQueued) {
    // The engine refuses an empty buffer; it lies behind a good one in address order.
    std::vector<uint8_t> pool(2 * 4096);
    uintptr_t good = 0;
    uintptr_t empty = 0;
    ASSERT_EQ(m_manager->AnnounceBuffer(pool.data(), 4096, nullptr, &good), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->AnnounceBuffer(pool.data() + 4096, 0, nullptr, &empty), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->QueueBuffer(good), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->QueueBuffer(empty), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->StartStream(Parameters()), GC_ERR_ERROR);
    EXPECT_EQ(m_manager->IsAcquiring(), 0);
    EXPECT_EQ(m_manager->GetStats(0, 0, nullptr), 0);
    SVPATH_STREAM_STATS stats{};
    EXPECT_EQ(m_manager->GetStats(0, 0, &stats), 0) << "no engine stream is left open";

    // A stream whose configuration the engine refuses leaves nothing open either.
    FILTER_STREAM_PARAMETERS tiny = Parameters();
    tiny.packetSize = 36;  // frame size 50: no payload
    EXPECT_EQ(m_manager->StartStream(tiny), GC_ERR_ERROR);

    // Without the bad buffer the good one is handed over at the next start.
    ASSERT_EQ(m_manager->RevokeBuffer(empty, nullptr, nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    Feed(Block(3).All());
    ACQ_INFO info{};
    ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
    EXPECT_EQ(info.buffer.Id(), good);
}

TEST_F(FilterManagerTest, BadBlocksAreDeliveredWithAnError) {
    struct CASE {
        const char* what;
        size_t bufferShortBy;
        bool dropPacket;
        int result;
    };
    for (const CASE& c : {CASE{"too small", 40, false, GC_ERR_INVALID_BUFFER_SIZE},
                          CASE{"incomplete", 0, true, GC_ERR_ERROR}}) {
        SCOPED_TRACE(c.what);
        const gvspframes::CBlock block = Block(21);
        std::vector<uint8_t> buffer(block.Image().size() - c.bufferShortBy);
        const uintptr_t id = Announce(buffer);
        ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->StartStream(Parameters(false)), GC_ERR_SUCCESS);
        std::vector<Frame> frames = block.All();
        if (c.dropPacket) {
            frames.erase(frames.begin() + 2);
        }
        Feed(frames);
        Advance(1200);  // image time and resend window: the deadline ends the block
        ACQ_INFO info{};
        EXPECT_EQ(Wait(&info), c.result);
        EXPECT_EQ(info.delivered, 1);
        EXPECT_EQ(info.buffer.Id(), id);
        ASSERT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->RevokeBuffer(id, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

TEST_F(FilterManagerTest, HeightsOfTwoFormatsAreStored51LinesShorter) {
    for (uint32_t format : {0x02100001u, 0x02100002u, uint32_t{gvsp::PIX_MONO8}}) {
        const gvspframes::CBlock block = Block(30, 4, 1080, format);
        std::vector<uint8_t> buffer(block.Image().size());
        const uintptr_t id = Announce(buffer);
        ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
        Feed(block.All());
        ACQ_INFO info{};
        ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
        EXPECT_EQ(Info(id).info.SizeY(), format == gvsp::PIX_MONO8 ? 1080u : 1029u) << format;
        ASSERT_EQ(m_manager->StopAcquisition(0), GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->RevokeBuffer(id, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

TEST_F(FilterManagerTest, StatusCommandsReportTheStatisticsOfTheLastWait) {
    // Idle: only command 1 succeeds; values are written all the same.
    EXPECT_EQ(Status(1).result, GC_ERR_SUCCESS);
    EXPECT_EQ(Status(1).size, 4u);
    EXPECT_EQ(Status(2).result, GC_ERR_ERROR);
    EXPECT_EQ(Status(2).size, 4u);
    EXPECT_EQ(Status(1407).result, GC_ERR_ERROR);
    EXPECT_EQ(Status(1407).size, 0xDEADu) << "an unknown command writes nothing";
    EXPECT_EQ(Status(0).size, 0xDEADu);

    std::vector<uint8_t> buffer(4096);
    const uintptr_t id = Announce(buffer);
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    EXPECT_EQ(Status(0).result, GC_ERR_SUCCESS);
    EXPECT_EQ(Status(1).value, 1u);
    const STATUS noDuration = Status(1406);
    EXPECT_EQ(noDuration.result, GC_ERR_ERROR) << "no block measured yet";
    EXPECT_EQ(noDuration.size, 8u);
    EXPECT_EQ(noDuration.value, 0u);

    Advance(500);
    ACQ_INFO info{};
    EXPECT_EQ(Wait(&info), GC_ERR_TIMEOUT);  // refreshes the statistics copy
    EXPECT_EQ(Status(1409).result, GC_ERR_ERROR) << "not a second yet";
    EXPECT_EQ(Status(1409).size, 8u);

    // Ten images in ten seconds, the buffer given back after each.
    // Each block takes 3 ms from its first packet to its last.
    for (uint16_t n = 1; n <= 10; ++n) {
        std::vector<Frame> frames = Block(n).All();
        Feed({frames.front()});
        m_clock.Advance(3);
        Feed(std::vector<Frame>(frames.begin() + 1, frames.end()));
        m_clock.Advance(947);
        ASSERT_EQ(Wait(&info), GC_ERR_SUCCESS);
        ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(Wait(&info), GC_ERR_TIMEOUT);
    struct EXPECTED {
        int command;
        uint64_t value;
        uint32_t size;
    };
    for (const EXPECTED& e :
         {EXPECTED{2, 10, 4}, EXPECTED{1400, 10, 4}, EXPECTED{1401, 10000, 4}, EXPECTED{3, 0, 4},
          EXPECTED{1403, 0, 4}, EXPECTED{1408, 0, 4}, EXPECTED{1409, 1, 8}}) {
        const STATUS status = Status(e.command);
        EXPECT_EQ(status.result, GC_ERR_SUCCESS) << e.command;
        EXPECT_EQ(status.value, e.value) << e.command;
        EXPECT_EQ(status.size, e.size) << e.command;
    }
    const STATUS duration = Status(1406);
    EXPECT_EQ(duration.result, GC_ERR_SUCCESS) << "blocks have been measured";
    EXPECT_EQ(duration.value, 3000u);
    EXPECT_EQ(duration.size, 8u);
}

// A poll (timeout 0) that finds nothing costs no statistics request; one that delivers
// refreshes the copy; while acquiring, a status read refreshes a copy older than 10 ms, so
// the figures move on also when nobody waits.
TEST_F(FilterManagerTest, PollsRefreshTheStatisticsOnlyWhenTheyDeliverAndReadsWhenStale) {
    std::vector<uint8_t> buffer(4096);
    const uintptr_t id = Announce(buffer);
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);
    ASSERT_EQ(m_manager->StartStream(Parameters()), GC_ERR_SUCCESS);
    const auto poll = [&] {
        ACQ_INFO info{};
        return m_manager->WaitForBuffer(0, 0, &info, nullptr);
    };
    Advance(20);
    EXPECT_EQ(poll(), GC_ERR_TIMEOUT);
    EXPECT_EQ(Status(1400).value, 0u);  // a fresh copy (read while stale)

    Feed(Block(1).All());
    EXPECT_EQ(Status(1400).value, 0u) << "the copy is not 10 ms old: no request";
    ACQ_INFO info{};
    ASSERT_EQ(m_manager->WaitForBuffer(0, 0, &info, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(info.ImagesDelivered(), 1u) << "refreshed by the delivering poll";
    EXPECT_EQ(Status(1400).value, 1u);
    ASSERT_EQ(m_manager->QueueBuffer(id), GC_ERR_SUCCESS);

    // Two block ids skipped, seen by the engine but neither delivered nor waited for.
    Feed({Block(4).All().front()});
    EXPECT_EQ(poll(), GC_ERR_TIMEOUT);
    EXPECT_EQ(Status(1403).value, 0u) << "neither the empty poll nor a young copy asks";
    m_clock.Advance(11);
    EXPECT_EQ(Status(1403).value, 2u) << "a stale copy is refreshed by the read";
}

// Two cameras behind the one adapter (a switch), each stream with a receiver of its own from
// the one manager: the frames of both arrive interleaved, each stream fills its own buffers
// with its own camera's images, and stopping one leaves the other streaming.
TEST_F(FilterManagerTest, EachStreamOfTheBusHasAnEngineStreamOfItsOwn) {
    gvspframes::CAMERA second = m_camera;
    second.address = htonl(0xC0A8070B);
    second.mac.bytes[5] = 0x0B;
    second.hostPort = htons(12222);
    FILTER_STREAM_PARAMETERS secondParameters = Parameters();
    secondParameters.cameraAddress = second.address;
    secondParameters.cameraMac = second.mac;
    secondParameters.hostPort = 12222;
    const auto secondBlock = [&](uint16_t blockId) {
        return gvspframes::CBlock(second, kPacketSize, blockId, gvspframes::MonoLeader(20, 15),
                                  gvspframes::Pattern(300, 1000u + blockId));
    };

    std::unique_ptr<IImageStreamReceiver> receivers[2] = {m_manager->CreateStreamReceiver(),
                                                          m_manager->CreateStreamReceiver()};
    std::vector<uint8_t> buffers[2][2];
    for (int r = 0; r < 2; ++r) {
        for (std::vector<uint8_t>& buffer : buffers[r]) {
            buffer.assign(300, 0);
            uintptr_t id = 0;
            ASSERT_EQ(receivers[r]->AnnounceBuffer(buffer.data(), 300, nullptr, &id),
                      GC_ERR_SUCCESS);
            ASSERT_EQ(receivers[r]->QueueBuffer(id), GC_ERR_SUCCESS);
        }
    }
    // The manager's own buffers are none of theirs.
    std::vector<uint8_t> own(300);
    EXPECT_EQ(receivers[0]->QueueBuffer(Announce(own)), GC_ERR_ERROR);

    auto* first = dynamic_cast<CDriverStreamReceiver*>(receivers[0].get());
    auto* other = dynamic_cast<CDriverStreamReceiver*>(receivers[1].get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(first->StartStream(Parameters()), GC_ERR_SUCCESS);
    ASSERT_EQ(other->StartStream(secondParameters), GC_ERR_SUCCESS);
    EXPECT_EQ(m_manager->IsAcquiring(), 0) << "the manager's own stream was not started";

    // Packet by packet in turn, as a switch mixes them.
    const auto feedBoth = [&](const gvspframes::CBlock& a, const gvspframes::CBlock& b) {
        const std::vector<Frame> left = a.All();
        const std::vector<Frame> right = b.All();
        for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
            if (i < left.size()) {
                Feed({left[i]});
            }
            if (i < right.size()) {
                Feed({right[i]});
            }
        }
    };
    const gvspframes::CBlock a1 = Block(1);
    const gvspframes::CBlock b1 = secondBlock(1);
    feedBoth(a1, b1);
    const gvspframes::CBlock* expected[2] = {&a1, &b1};
    for (int r = 0; r < 2; ++r) {
        ACQ_INFO info{};
        ASSERT_EQ(receivers[r]->WaitForBuffer(200, 0, &info, nullptr), GC_ERR_SUCCESS) << r;
        const auto* data = static_cast<const uint8_t*>(info.buffer.Buffer());
        EXPECT_TRUE(std::equal(expected[r]->Image().begin(), expected[r]->Image().end(), data))
            << "stream " << r << " holds its own camera's image";
        EXPECT_EQ(receivers[r]->QueueBuffer(info.buffer.Id()), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(m_sent.size(), 0u) << "nothing was missing";

    // The first stops: the other goes on.
    ASSERT_EQ(receivers[0]->StopAcquisition(0), GC_ERR_SUCCESS);
    const gvspframes::CBlock a2 = Block(2);
    const gvspframes::CBlock b2 = secondBlock(2);
    feedBoth(a2, b2);
    ACQ_INFO info{};
    ASSERT_EQ(receivers[1]->WaitForBuffer(200, 0, &info, nullptr), GC_ERR_SUCCESS);
    EXPECT_TRUE(std::equal(b2.Image().begin(), b2.Image().end(),
                           static_cast<const uint8_t*>(info.buffer.Buffer())));
    EXPECT_EQ(receivers[0]->WaitForBuffer(200, 0, &info, nullptr), GC_ERR_TIMEOUT);

    SVPATH_STREAM_STATS stats{};
    ASSERT_EQ(receivers[1]->GetStats(&stats), 1);
    EXPECT_EQ(stats.imagesDelivered.Get(), 2u);
    EXPECT_EQ(stats.incompleteImages.Get(), 0u);
    EXPECT_EQ(receivers[0]->GetStats(&stats), 0) << "a stopped stream has no engine stream";
    // A receiver that goes while it streams closes its engine stream.
    receivers[1].reset();
    EXPECT_EQ(m_driver->CaptureTargets().size(), 0u);
}

}  // namespace
