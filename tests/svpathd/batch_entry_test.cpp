// The engine's batch entry: the frames a receive edge took in one go go through the stream
// list and each stream under one lock, in arrival order, with the same rules as frame by
// frame; and the outlook the engine gives back steers the edge's wait.
#include <vector>

#include "drivers/svpathd/edge/PacketRingSource.h"
#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

using svpathd::FRAME_OUTLOOK;
using svpathd::FRAME_SPAN;

class BatchEntryTest : public CEngineTest {
protected:
    // Offers frames as one call; returns how many the engine consumed.
    size_t FeedBatch(const std::vector<Frame>& frames, FRAME_OUTLOOK* outlook = nullptr) {
        std::vector<FRAME_SPAN> spans;
        for (const Frame& frame : frames) {
            spans.push_back({frame.data(), frame.size()});
        }
        return m_driver->ReceiveFrames(*m_binding, spans.data(), spans.size(), outlook);
    }
};

TEST_F(BatchEntryTest, GapDuplicateAndBlockBoundaryInOneBatchFollowTheFrameByFrameRules) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> first(1000);
    std::vector<uint8_t> second(1000);
    REQUEST* firstPut = Put(stream, first);
    REQUEST* secondPut = Put(stream, second);
    const gvspframes::CBlock a = MakeBlock(20, 100, 10);
    const gvspframes::CBlock b = MakeBlock(21, 100, 10);

    // Block 20 lacks packet 5 and has packet 3 twice; block 21 starts inside the batch.
    std::vector<Frame> batch{a.Leader()};
    for (uint32_t id : {1u, 2u, 3u, 4u, 6u, 3u, 7u, 8u, 9u, 10u}) {
        batch.push_back(a.Payload(id));
    }
    batch.push_back(a.Trailer());
    for (const Frame& frame : b.All()) {
        batch.push_back(frame);
    }
    EXPECT_EQ(FeedBatch(batch), batch.size());

    // Block 21 made the gap of block 20 certain: asked for at once, without a timer.
    const std::vector<gvspframes::RESEND> resends = TakeResends();
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].blockId, 20u);
    EXPECT_EQ(resends[0].first, 5u);
    EXPECT_EQ(resends[0].last, 5u);
    EXPECT_EQ(m_driver->Diagnostics().duplicatePackets, 1u);

    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS) << "block 21 is whole";
    EXPECT_EQ(get->result.info.BlockId(), 21u);
    EXPECT_EQ(get->result.userAddress.Get(), secondPut->overlapped.bufferToken);
    EXPECT_EQ(second, b.Image());

    // The resend arrives in a batch of its own and completes block 20.
    REQUEST* late = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING);
    EXPECT_EQ(FeedBatch({a.Payload(5)}), 1u);
    ASSERT_EQ(late->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(late->result.info.BlockId(), 20u);
    EXPECT_EQ(late->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(late->result.userAddress.Get(), firstPut->overlapped.bufferToken);
    EXPECT_EQ(first, a.Image());

    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.packetsReceived.Get(), batch.size() + 1);
    EXPECT_EQ(stats.packetsMissing.Get(), 1u);
    EXPECT_EQ(stats.latePackets.Get(), 1u);
}

TEST_F(BatchEntryTest, OnlyTheStreamsOwnFramesOfAMixedBatchAreConsumed) {
    const STREAM_HANDLE stream = OpenConfigured();
    const STREAM_HANDLE other = OpenFor(OtherCamera());
    std::vector<uint8_t> buffer(1000);
    std::vector<uint8_t> otherBuffer(1000);
    Put(stream, buffer);
    Put(other, otherBuffer);
    const gvspframes::CBlock mine = MakeBlock(3, 100, 10);
    const gvspframes::CBlock theirs = MakeBlockOf(OtherCamera(), 3, 100, 10);
    gvspframes::CAMERA stranger;
    stranger.address = htonl(0xC0A80799);
    const gvspframes::CBlock unknown = MakeBlockOf(stranger, 3, 100, 10);
    Frame notIp = mine.Leader();
    notIp[12] = 0x86;  // an IPv6 EtherType

    // Interleaved as two cameras on one link would arrive.
    const std::vector<Frame> mineFrames = mine.All();
    const std::vector<Frame> theirFrames = theirs.All();
    std::vector<Frame> batch;
    for (size_t i = 0; i < mineFrames.size(); ++i) {
        batch.push_back(mineFrames[i]);
        batch.push_back(theirFrames[i]);
    }
    batch.push_back(unknown.Leader());
    batch.push_back(notIp);
    EXPECT_EQ(FeedBatch(batch), mineFrames.size() + theirFrames.size());

    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(buffer, mine.Image());
    REQUEST* otherGet = GetImage(other, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(otherBuffer, theirs.Image());
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(otherGet->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(Stats(stream).packetsReceived.Get(), mineFrames.size());
}

TEST_F(BatchEntryTest, AFullRingsWorthOfFramesBeyondOneBatchIsTakenWholeAndInOrder) {
    // 250 payload packets: more than three batches of the engine's size.
    const STREAM_HANDLE stream = OpenConfigured();
    const gvspframes::CBlock block = MakeBlock(40, 100, 250);
    ASSERT_GT(block.All().size(), 3 * svpathd::CCaptureStream::kMaxBatch);
    std::vector<uint8_t> buffer(block.Image().size());
    Put(stream, buffer);
    EXPECT_EQ(FeedBatch(block.All()), block.All().size());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    EXPECT_TRUE(TakeResends().empty());
}

TEST_F(BatchEntryTest, OutlookForeseesTheBlocksEndFromTheRateItsPacketsCame) {
    const STREAM_HANDLE stream = OpenConfigured();
    const gvspframes::CBlock block = MakeBlock(50, 100, 99);
    std::vector<uint8_t> buffer(block.Image().size());
    Put(stream, buffer);  // ids 1..99, trailer 100
    ASSERT_EQ(block.Count(), 99u);

    FRAME_OUTLOOK outlook;
    FeedBatch({block.Leader()}, &outlook);
    EXPECT_TRUE(outlook.blockUnderWay);
    EXPECT_EQ(outlook.endInUs, FRAME_OUTLOOK::kNotForeseen) << "no rate known yet";

    // Packets 1..24 came in the 2 ms since the leader: 25 packets, 75 to come (the trailer
    // is id 100).
    m_clock.Advance(2);
    std::vector<Frame> batch;
    for (uint32_t id = 1; id <= 24; ++id) {
        batch.push_back(block.Payload(id));
    }
    outlook = {};
    FeedBatch(batch, &outlook);
    EXPECT_TRUE(outlook.blockUnderWay);
    EXPECT_EQ(outlook.endInUs, 75u * 2000 / 25);

    batch.clear();
    for (uint32_t id = 25; id <= 99; ++id) {
        batch.push_back(block.Payload(id));
    }
    batch.push_back(block.Trailer());
    outlook = {};
    m_clock.Advance(2);
    FeedBatch(batch, &outlook);
    EXPECT_FALSE(outlook.blockUnderWay) << "the block is whole";
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    ASSERT_EQ(Free(stream, get->result.userAddress.Get()), STATUS_SUCCESS);

    // The next block's leader alone tells no rate: another block's would carry the waits
    // it steered.
    const gvspframes::CBlock next = MakeBlock(51, 100, 99);
    outlook = {};
    FeedBatch({next.Leader()}, &outlook);
    EXPECT_TRUE(outlook.blockUnderWay);
    EXPECT_EQ(outlook.endInUs, FRAME_OUTLOOK::kNotForeseen);
}

TEST(HoldOffTest, TheWaitFollowsTheOutlookWithinItsBounds) {
    svpathd::RING_GEOMETRY geometry;
    geometry.holdOffUs = 300;
    geometry.steeredHoldOffUs = 2000;
    const struct {
        bool underWay;
        uint64_t endInUs;
        uint32_t holdOffUs;
        uint32_t expected;
    } cases[] = {
        {false, FRAME_OUTLOOK::kNotForeseen, 300, 0},   // nothing under way: wait for frames
        {true, FRAME_OUTLOOK::kNotForeseen, 300, 300},  // end unknown: the plain hold-off
        {true, 1200, 300, 1200},                        // until the foreseen end
        {true, 9000, 300, 2000},                        // within the steered bound
        {true, 3, 300, 300},                            // never shorter than the hold-off
        {true, 1200, 0, 0},                             // hold-off off: every frame as it comes
    };
    for (const auto& c : cases) {
        geometry.holdOffUs = c.holdOffUs;
        FRAME_OUTLOOK outlook;
        outlook.blockUnderWay = c.underWay;
        outlook.endInUs = c.endInUs;
        EXPECT_EQ(svpathd::HoldOffAfter(geometry, outlook), c.expected)
            << c.underWay << " " << c.endInUs << " " << c.holdOffUs;
    }
}

// The hold-off leaves half the ring free at the rate the previous wait saw.
TEST(HoldOffTest, TheRingsRoomBoundsTheWait) {
    const struct {
        uint32_t waitedUs;
        uint64_t taken;
        uint32_t slotCount;
        uint32_t expected;
    } cases[] = {
        {300, 0, 10000, 8000},       // nothing came: no rate, the bound holds
        {300, 30, 10000, 8000},      // a slow stream: half the ring lasts longer than the bound
        {1000, 1000, 10000, 5000},   // a frame per us: 5000 slots in 5 ms
        {2000, 10000, 10000, 1000},  // the ring came back full: half the wait
        {1, 5000, 10000, 1},         // never below what the rate allows, however short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(svpathd::RingSafeHoldOff(c.waitedUs, c.taken, c.slotCount, 8000), c.expected)
            << c.waitedUs << " " << c.taken << " " << c.slotCount;
    }
}

}  // namespace
}  // namespace enginetest
