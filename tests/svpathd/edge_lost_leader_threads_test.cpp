// A leader lost on the way and asked for again: the block waits for it, so that its image
// comes with its block information, and the leader asked for cannot start a block of its own.
#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

using gvspframes::RESEND;

using LostLeaderTest = CEngineTest;

TEST_F(LostLeaderTest, ABlockWaitsForItsLeaderAskedForAgain) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    std::vector<uint8_t> spare(1000);
    Put(stream, buffer);
    Put(stream, spare);
    const gvspframes::CBlock block = MakeBlock(8, 100, 10);
    FeedPayloads(block, 1, 10);
    Feed(block.Trailer());
    Advance(1);  // the reorder window
    const std::vector<RESEND> resends = TakeResends();
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].blockId, 8u);
    EXPECT_EQ(resends[0].first, 0u) << "the leader";
    EXPECT_EQ(resends[0].last, 0u);
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING) << "not whole without its leader";

    Feed(block.Leader());
    FlushDeferredCalls();
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(get->result.info.BlockId(), 8u);
    EXPECT_EQ(get->result.info.SizeX(), 100u);
    EXPECT_EQ(buffer, block.Image());

    // The next block takes the spare buffer: nothing was started by the late leader.
    const gvspframes::CBlock next = MakeBlock(9, 100, 10);
    FeedAll(next.All());
    get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.BlockId(), 9u);
    EXPECT_EQ(spare, next.Image());
    EXPECT_EQ(Stats(stream).incompleteImages.Get(), 0u);
}

TEST_F(LostLeaderTest, WithoutResendsABlockWithoutItsLeaderEndsIncompleteOnItsDeadline) {
    const STREAM_HANDLE stream = OpenConfigured(1000, 200, false);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(8, 100, 10);
    FeedPayloads(block, 1, 10);
    Feed(block.Trailer());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING);
    Advance(200);  // the second chance, which the trailer started
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
    EXPECT_EQ(get->result.info.BlockId(), 0u) << "no leader, no block information";
    EXPECT_EQ(buffer, block.Image()) << "the payload is all there";
}

}  // namespace
}  // namespace enginetest
