// The engine's batch entry: the frames a receive edge took in one go go through the stream
// list and each stream under one lock, in arrival order, with the same rules as frame by
// frame, block times by the frames' arrival; and the outlook the engine gives back steers the
// edge's wait.
#include <vector>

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

TEST_F(BatchEntryTest, OutlookTellsWhetherBlocksWaitForPacketsThatRingNoDoorbell) {
    const STREAM_HANDLE stream = OpenConfigured();
    const STREAM_HANDLE other = OpenFor(OtherCamera());
    std::vector<uint8_t> first(1000);
    std::vector<uint8_t> second(6000);
    std::vector<uint8_t> otherBuffer(1000);
    Put(stream, first);
    Put(stream, second);
    Put(other, otherBuffer);
    const gvspframes::CBlock a = MakeBlock(30, 100, 10);

    // Under way: only its trailer is to come.
    FRAME_OUTLOOK outlook;
    std::vector<Frame> batch{a.Leader()};
    for (uint32_t id = 1; id <= 4; ++id) {
        batch.push_back(a.Payload(id));
    }
    FeedBatch(batch, &outlook);
    EXPECT_FALSE(outlook.packetsAwaited);

    // Its end came without packet 5, which will come after the trailer if at all.
    batch.clear();
    for (uint32_t id = 6; id <= 10; ++id) {
        batch.push_back(a.Payload(id));
    }
    batch.push_back(a.Trailer());
    FeedBatch(batch, &outlook);
    EXPECT_TRUE(outlook.packetsAwaited);

    // Another stream's frames alone: this stream's block still waits.
    const gvspframes::CBlock theirs = MakeBlockOf(OtherCamera(), 30, 100, 10);
    outlook = {};
    FeedBatch(theirs.All(), &outlook);
    EXPECT_TRUE(outlook.packetsAwaited);

    outlook = {};
    FeedBatch({a.Payload(5)}, &outlook);
    EXPECT_FALSE(outlook.packetsAwaited) << "both blocks are whole";

    // A gap far enough behind is asked for before the block's end: its resend is awaited.
    const gvspframes::CBlock b = MakeBlock(31, 100, 60);
    batch = {b.Leader()};
    for (uint32_t id = 1; id <= 60; ++id) {
        if (id != 10) {
            batch.push_back(b.Payload(id));
        }
    }
    FeedBatch(batch, &outlook);
    ASSERT_EQ(TakeResends().size(), 1u);
    EXPECT_TRUE(outlook.packetsAwaited);
    FeedBatch({b.Payload(10)}, &outlook);
    EXPECT_FALSE(outlook.packetsAwaited);
}

TEST_F(BatchEntryTest, ResendRequestsThatFramesRevealLeaveBeforeTheBatchReturns) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(6000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(70, 100, 60);
    std::vector<Frame> batch{block.Leader()};
    for (uint32_t id = 1; id <= 60; ++id) {
        if (id != 10) {
            batch.push_back(block.Payload(id));
        }
    }
    FeedBatch(batch);
    {
        // Sent by the receiving thread itself, not left to the deferred-call thread.
        std::lock_guard<std::mutex> guard(m_sentLock);
        EXPECT_EQ(m_sent.size(), 1u);
    }
    const std::vector<gvspframes::RESEND> resends = TakeResends();
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].blockId, 70u);
    EXPECT_EQ(resends[0].first, 10u);
    EXPECT_EQ(resends[0].last, 10u);
}

TEST_F(BatchEntryTest, BlockDurationRunsFromTheArrivalOfTheFirstPacketToThatOfTheTrailer) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    m_clock.Advance(100);  // the stream has been open longer than its frames are old
    // A whole block taken in one batch, its leader 7 ms and its trailer 2 ms old.
    const gvspframes::CBlock block = MakeBlock(60, 100, 10);
    const std::vector<Frame> frames = block.All();
    std::vector<FRAME_SPAN> spans;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint64_t ageMs = 7 - 5 * i / (frames.size() - 1);
        spans.push_back({frames[i].data(), frames[i].size(), ageMs * 1000000});
    }
    EXPECT_EQ(m_driver->ReceiveFrames(*m_binding, spans.data(), spans.size()), spans.size());
    NTSTATUS status = STATUS_PENDING;
    GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(Stats(stream).latestBlockDurationUs.Get(), 5000u);

    // Ages beyond the stream's life (a wall clock set forward) reach back to its opening
    // at most.
    std::vector<uint8_t> next(1000);
    Put(stream, next);
    const gvspframes::CBlock old = MakeBlock(61, 100, 10);
    const std::vector<Frame> oldFrames = old.All();
    spans.clear();
    for (size_t i = 0; i < oldFrames.size(); ++i) {
        const uint64_t ageMs = i == 0 ? 3600 * 1000 : 0;
        spans.push_back({oldFrames[i].data(), oldFrames[i].size(), ageMs * 1000000});
    }
    m_driver->ReceiveFrames(*m_binding, spans.data(), spans.size());
    GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(Stats(stream).latestBlockDurationUs.Get(), 100000u);
}

}  // namespace
}  // namespace enginetest
