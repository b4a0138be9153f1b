// When the capture engine asks for packets again: gaps become certain by later packets or
// after the reorder window, neighbouring gaps travel as one range, unanswered requests are
// repeated while the block's deadline allows (never before the retry interval), the limit
// per block is a setting, and late packets or duplicates neither count nor start a block.
// Driven through the control device with a manual clock.
#include <algorithm>

#include "drivers/svpathd/ResendPlanner.h"
#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

using gvspframes::RESEND;

class ResendPolicyTest : public CEngineTest {
protected:
    // Payload packets of block in order, leaving out those in lost.
    void FeedExcept(const gvspframes::CBlock& block, uint32_t first, uint32_t last,
                    std::initializer_list<uint32_t> lost) {
        for (uint32_t id = first; id <= last; ++id) {
            if (std::find(lost.begin(), lost.end(), id) == lost.end()) {
                Feed(block.Payload(id));
            }
        }
    }

    static constexpr svpathd::RESEND_POLICY kDefaults{};
};

TEST_F(ResendPolicyTest, AGapIsAskedForOnceEnoughLaterPacketsMakeItCertain) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(20000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(3, 100, 200);
    Feed(block.Leader());
    const uint32_t certainAt = 5 + 2 * kDefaults.reorderDistance;  // the id after the last fed
    FeedExcept(block, 1, certainAt - 2, {5});
    EXPECT_TRUE(TakeResends().empty()) << "packet 5 may still come";
    Feed(block.Payload(certainAt - 1));
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 3, 5, 5}}));
    FeedExcept(block, certainAt, 200, {});
    Feed(block.Trailer());
    Advance(kDefaults.retryMs - 1);
    EXPECT_TRUE(TakeResends().empty()) << "not again while the request is outstanding";
    EXPECT_EQ(Stats(stream).packetsMissing.Get(), 1u);
}

TEST_F(ResendPolicyTest, NeighbouringGapsTravelAsOneRangeAndTheirDuplicatesDoNotCount) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(20000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(4, 100, 200);
    Feed(block.Leader());
    // 10, 12 and 15 have one and two arrived packets between them; 40 lies far off; 100..149
    // is a burst of fifty.
    std::vector<uint32_t> lost{10, 12, 15, 40};
    for (uint32_t id = 100; id <= 149; ++id) {
        lost.push_back(id);
    }
    for (uint32_t id = 1; id <= 200; ++id) {
        if (std::find(lost.begin(), lost.end(), id) == lost.end()) {
            Feed(block.Payload(id));
        }
    }
    Feed(block.Trailer());
    Advance(kDefaults.reorderWindowMs);
    EXPECT_EQ(TakeResends(),
              (std::vector<RESEND>{{0, 4, 10, 15}, {0, 4, 40, 40}, {0, 4, 100, 149}}));
    // The camera answers each range whole: 11, 13 and 14 come twice.
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    FeedPayloads(block, 10, 15);
    Feed(block.Payload(40));
    FeedPayloads(block, 100, 149);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.packetsMissing.Get(), lost.size());
    EXPECT_EQ(stats.latePackets.Get(), lost.size()) << "the duplicates recovered nothing";
    EXPECT_EQ(stats.incompleteImages.Get(), 0u);
    EXPECT_EQ(m_driver->Diagnostics().duplicatePackets, 3u);
}

TEST_F(ResendPolicyTest, AnUnansweredRequestIsRepeatedForWhatIsStillMissing) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(5, 100, 10);
    Feed(block.Leader());
    FeedExcept(block, 1, 10, {3, 5});
    Feed(block.Trailer());
    Advance(kDefaults.reorderWindowMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 5, 3, 5}}));
    Advance(kDefaults.retryMs - 1);
    EXPECT_TRUE(TakeResends().empty()) << "never twice while the request is outstanding";
    Feed(block.Payload(3));  // the answer lost 5 on its way
    Advance(1);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 5, 5, 5}})) << "only what is missing";
    Advance(kDefaults.retryMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 5, 5, 5}})) << "and again";
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    Feed(block.Payload(5));
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    Advance(100);
    EXPECT_TRUE(TakeResends().empty()) << "a whole block asks for nothing more";
    EXPECT_EQ(Stats(stream).packetsMissing.Get(), 2u) << "repeats are not new losses";
}

TEST_F(ResendPolicyTest, RepeatsAskForExactlyWhatIsMissingWithoutMerging) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(7, 100, 10);
    Feed(block.Leader());
    FeedExcept(block, 1, 10, {2, 4, 6});
    Feed(block.Trailer());
    Advance(kDefaults.reorderWindowMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 7, 2, 6}}));
    Feed(block.Payload(4));  // of the answer only 4 (and the duplicates 3 and 5) came
    Advance(kDefaults.retryMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 7, 2, 2}, {0, 7, 6, 6}}));
}

TEST_F(ResendPolicyTest, RepeatsEndWithTheBlocksDeadline) {
    const uint32_t window = 5 * kDefaults.retryMs;
    const STREAM_HANDLE stream = OpenConfigured(10000, window);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(6, 100, 10);
    Feed(block.Leader());
    FeedExcept(block, 1, 10, {7});
    Feed(block.Trailer());
    REQUEST* get = GetImage(stream);
    size_t requests = 0;
    for (uint32_t ms = 0; ms < window; ++ms) {
        Advance(1);
        requests += TakeResends().size();
    }
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
    // At the reorder window's end, then every retry interval before the deadline.
    EXPECT_EQ(requests, (window - kDefaults.reorderWindowMs - 1) / kDefaults.retryMs + 1);
    Advance(10 * kDefaults.retryMs);
    EXPECT_TRUE(TakeResends().empty());
}

TEST_F(ResendPolicyTest, TheLimitPerBlockIsASettingAndTwentyGivesTheOriginalRule) {
    struct CASE {
        uint32_t setting;  // ~0u: not set
        uint32_t lost;     // consecutive packets from 30 on
        bool asked;
    };
    const CASE cases[] = {
        // Automatic: any part of the block's 201 ids, up to all of its payload from 30 on.
        {~0u, 23, true}, {~0u, 101, true}, {~0u, 171, true}, {20, 20, true},
        {20, 21, false}, {300, 150, true}, {100, 100, true}, {100, 101, false},
    };
    uint16_t blockId = 1;
    for (const CASE& c : cases) {
        if (c.setting != ~0u) {
            SetEngineValue("ResendLimit", c.setting);
        }
        const STREAM_HANDLE stream = OpenConfigured();
        std::vector<uint8_t> buffer(20000);
        Put(stream, buffer);
        const gvspframes::CBlock block = MakeBlock(blockId++, 100, 200);
        Feed(block.Leader());
        FeedPayloads(block, 1, 29);
        FeedPayloads(block, 30 + c.lost, 200);
        Feed(block.Trailer());
        Advance(kDefaults.reorderWindowMs);
        const std::vector<RESEND> resends = TakeResends();
        if (c.asked) {
            EXPECT_EQ(resends, (std::vector<RESEND>{{0, block.BlockId(), 30, 29 + c.lost}}))
                << c.setting << " " << c.lost;
        } else {
            EXPECT_TRUE(resends.empty()) << c.setting << " " << c.lost;
        }
        EXPECT_EQ(Stats(stream).packetsMissing.Get(), c.lost);
    }
}

// A 1 MiB image in 9000-byte packets is 117 payload packets. When the receive ring overflows
// for a moment it loses a run of them together, most of the block, and the answers to the
// first request may be lost the same way: the run is asked for as one range, again when the
// answer does not come, and the block completes once it arrives.
TEST_F(ResendPolicyTest, ABurstThatTookMostOfAJumboBlockIsAskedForUntilItArrives) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(117 * 100);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(38, 100, 117);
    ASSERT_EQ(block.Count(), 117u);
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    Feed(block.Leader());
    FeedPayloads(block, 1, 41);  // 42..117 lost: 76 packets, far more than half the block
    Feed(block.Trailer());
    Advance(kDefaults.reorderWindowMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 38, 42, 117}}));
    FeedPayloads(block, 42, 60);  // the answer's rest was lost as well
    Advance(kDefaults.retryMs);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 38, 61, 117}}));
    FeedPayloads(block, 61, 117);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    EXPECT_EQ(Stats(stream).packetsMissing.Get(), 76u);
}

TEST_F(ResendPolicyTest, ABurstThatTookTheLeaderIsAskedForWhole) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(20000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(2, 100, 200);
    FeedPayloads(block, 50, 120);  // the leader and 1..49 lost: the size is not known yet
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 2, 0, 49}}));
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    Feed(block.Leader());
    FeedPayloads(block, 1, 49);
    FeedPayloads(block, 121, 200);
    Feed(block.Trailer());
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
}

// A block that lost its leader and its trailer does not know its size when its first chance
// ends (a later block began, or its timer ran out): only the leader and the gaps seen so far
// can be asked for. The packets past the highest one seen are missing too, and once the size
// comes (the leader asked for again, or a late trailer) they are asked for at once, not left
// to the block's deadline.
struct TAIL_CASE {
    const char* name;
    bool endedBySuccessor;  // else by the first-chance timer
    bool sizeFromLeader;    // else from a trailer that came late
};

void PrintTo(const TAIL_CASE& c, std::ostream* os) {
    *os << c.name;
}

class TailLearnedLateTest : public ResendPolicyTest,
                            public ::testing::WithParamInterface<TAIL_CASE> {};

TEST_P(TailLearnedLateTest, IsAskedForOnceTheSizeComes) {
    const TAIL_CASE& c = GetParam();
    const STREAM_HANDLE stream = OpenConfigured(1000, 200);
    std::vector<uint8_t> buffer(1000);
    std::vector<uint8_t> spare(1000);
    Put(stream, buffer);
    Put(stream, spare);
    const gvspframes::CBlock block = MakeBlock(30, 100, 10);
    FeedPayloads(block, 1, 8);  // the leader, 9, 10 and the trailer lost
    EXPECT_TRUE(TakeResends().empty());
    if (c.endedBySuccessor) {
        Feed(MakeBlock(31, 100, 10).Leader());
    } else {
        Advance(1200);  // image time and resend window
    }
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 30, 0, 0}})) << "the size is unknown";

    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    Feed(c.sizeFromLeader ? block.Leader() : block.Trailer());
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 30, 9, 10}}));
    EXPECT_EQ(Stats(stream).missingOutstanding.Get(), c.sizeFromLeader ? 2u : 3u);
    if (!c.sizeFromLeader) {
        Feed(block.Leader());
    }
    FeedPayloads(block, 9, 10);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS) << "whole before its deadline";
    EXPECT_EQ(get->result.info.BlockId(), 30u);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
}

INSTANTIATE_TEST_SUITE_P(LeaderAndTrailerLost, TailLearnedLateTest,
                         ::testing::Values(TAIL_CASE{"SuccessorThenLeader", true, true},
                                           TAIL_CASE{"SuccessorThenLateTrailer", true, false},
                                           TAIL_CASE{"TimerThenLeader", false, true},
                                           TAIL_CASE{"TimerThenLateTrailer", false, false}),
                         [](const ::testing::TestParamInfo<TAIL_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResendPolicyTest, LatePacketsAndDuplicatesOfAFinishedBlockStartNoBlock) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(stream, a);
    Put(stream, b);
    const gvspframes::CBlock first = MakeBlock(11, 100, 10);
    Feed(first.Leader());
    FeedExcept(first, 1, 10, {4});
    Feed(first.Trailer());
    Advance(kDefaults.reorderWindowMs);
    ASSERT_EQ(TakeResends().size(), 1u);
    Advance(kDefaults.retryMs);
    ASSERT_EQ(TakeResends().size(), 1u) << "asked twice: the camera answers twice";
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    Feed(first.Payload(4));
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    // The second answer, a duplicated trailer and leader: the block is over.
    Feed(first.Payload(4));
    Feed(first.Trailer());
    Feed(first.Leader());
    get = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING) << "no block was started by them";
    Advance(20000);
    EXPECT_EQ(get->overlapped.status, STATUS_PENDING) << "nothing to deliver at any deadline";

    const gvspframes::CBlock second = MakeBlock(12, 100, 10);
    FeedAll(second.All());
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.BlockId(), 12u);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(b, second.Image());
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.imagesDelivered.Get(), 2u);
    EXPECT_EQ(stats.incompleteImages.Get(), 0u);
    EXPECT_EQ(stats.latePackets.Get(), 1u);
    EXPECT_EQ(stats.blocksLostNoBuffer.Get(), 0u);
    EXPECT_EQ(m_driver->Diagnostics().stalePackets, 3u);
}

TEST_F(ResendPolicyTest, AFinishedBlockIdStartsANewBlockOnceItIsLongPast) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(1000);
    REQUEST* put = Put(stream, buffer);
    FeedAll(MakeBlock(1, 100, 10).All());
    NTSTATUS status = STATUS_PENDING;
    GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(Free(stream, put->overlapped.bufferToken), STATUS_SUCCESS);
    Advance(200);  // a camera that restarted its block ids
    const gvspframes::CBlock again = MakeBlock(1, 100, 10);
    FeedAll(again.All());
    GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
}

// At high frame rates many blocks finish within one resend window, and a camera that is
// slow to answer sends the packets asked for twice, or late, after their block completed
// some tens of blocks back: they must neither start a block (a phantom frame in a buffer
// taken from the blocks to come) nor count block ids as skipped.
TEST_F(ResendPolicyTest, AnAnswerForABlockFinishedManyBlocksBackStartsNothing) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(1000);
    REQUEST* put = Put(stream, buffer);
    constexpr uint16_t kBlocks = 40;  // at 1000 frames/s, 40 ms
    for (uint16_t id = 1; id <= kBlocks; ++id) {
        const gvspframes::CBlock block = MakeBlock(id, 100, 10);
        FeedAll(block.All());
        NTSTATUS status = STATUS_PENDING;
        GetImage(stream, &status);
        ASSERT_EQ(status, STATUS_SUCCESS) << id;
        ASSERT_EQ(Free(stream, put->overlapped.bufferToken), STATUS_SUCCESS);
        Advance(1);
    }
    // A late answer for block 1, then the next block.
    Feed(MakeBlock(1, 100, 10).Payload(3));
    const gvspframes::CBlock next = MakeBlock(kBlocks + 1, 100, 10);
    FeedAll(next.All());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS) << "the buffer was free for the next block";
    EXPECT_EQ(get->result.info.BlockId(), kBlocks + 1u);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.imagesDelivered.Get(), kBlocks + 1u);
    EXPECT_EQ(stats.incompleteImages.Get(), 0u);
    EXPECT_EQ(stats.blockIdsSkipped.Get(), 0u);
    EXPECT_EQ(stats.blocksLostNoBuffer.Get(), 0u);
    EXPECT_EQ(m_driver->Diagnostics().stalePackets, 1u);
}

TEST_F(ResendPolicyTest, WithoutDistanceAndWindowEveryGapIsAskedForAtOnce) {
    SetEngineValue("ReorderDistance", 0);
    SetEngineValue("ReorderWindowMs", 0);
    SetEngineValue("ResendMergeDistance", 0);
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(9, 100, 10);
    Feed(block.Leader());
    FeedExcept(block, 1, 4, {2});
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 9, 2, 2}}));
    FeedExcept(block, 5, 8, {});
    Feed(block.Trailer());
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 9, 9, 10}}));
}

}  // namespace
}  // namespace enginetest
