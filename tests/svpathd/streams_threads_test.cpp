// The engine with threads of its own against the deferred-call thread.
#include <thread>

#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class StreamsThreadsTest : public CEngineTest {};

TEST_F(StreamsThreadsTest, ExpiryQueuedJustBeforeAnAbortLeavesTheReleasedBufferAlone) {
    const STREAM_HANDLE stream = OpenConfigured(1000, 200);
    std::vector<uint8_t> a(1000);
    Put(stream, a);
    const gvspframes::CBlock block = MakeBlock(5, 100, 10);
    Feed(block.Leader());
    Feed(block.Payload(1));

    // Keep the deferred-call thread busy so that the block's expiry waits behind it.
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    CDpc blocker([&] { std::lock_guard<std::mutex> wait(gate); });
    blocker.Queue();
    m_clock.Advance(1200);
    std::thread firer([] { RunDueTimers(); });
    // Wait until the expiry is queued behind the blocker (not a fixed sleep: a loaded
    // machine may not have run the firer yet).
    for (int i = 0; i < 5000 && platform::kernel::QueuedDeferredCalls() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(platform::kernel::QueuedDeferredCalls(), 1u);
    ASSERT_EQ(Control(stream, SVPATHD_ABORT_STREAM, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    hold.unlock();
    firer.join();
    EXPECT_TRUE(TakeResends().empty()) << "the expiry found its block gone";

    std::vector<uint8_t> b(1000);
    Put(stream, b);
    const gvspframes::CBlock next = MakeBlock(6, 100, 10);
    FeedAll(next.All());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(b, next.Image());
}

}  // namespace
}  // namespace enginetest
