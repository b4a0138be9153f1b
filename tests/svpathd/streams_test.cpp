// Streams side by side, their life (configure, cancel, abort, close), the control
// device's life with the bindings, and where resend requests go out.
#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

class StreamsTest : public CEngineTest {};

TEST_F(StreamsTest, FramesAreNotTakenWithoutAConfiguredStream) {
    const Frame frame = MakeBlock(1, 100, 10).Payload(1);
    EXPECT_FALSE(Feed(frame)) << "no stream at all";
    Open();
    gvspframes::CAMERA nobody;
    nobody.address = 0;
    nobody.hostPort = 0;
    const gvspframes::CBlock zero(nobody, kPacketSize, 1, gvspframes::MonoLeader(100, 10),
                                  gvspframes::Pattern(1000, 1));
    EXPECT_FALSE(Feed(zero.Payload(1))) << "an unconfigured stream matches nothing, 0:0 included";
    EXPECT_FALSE(Feed(frame));
}

TEST_F(StreamsTest, TwoStreamsOfOneCameraBothFillFromTheSameFrames) {
    const STREAM_HANDLE first = OpenConfigured();
    const STREAM_HANDLE second = OpenConfigured();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(first, a);
    Put(second, b);
    const gvspframes::CBlock block = MakeBlock(3, 100, 10);
    FeedAll(block.All());
    for (const STREAM_HANDLE& stream : {first, second}) {
        NTSTATUS status = STATUS_PENDING;
        REQUEST* get = GetImage(stream, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        // The leader is read, never rewritten: both streams see the same fields.
        EXPECT_EQ(get->result.info.SizeX(), 100u);
        EXPECT_EQ(get->result.info.SizeY(), 10u);
        EXPECT_EQ(get->result.info.PixelFormat(), gvsp::PIX_MONO8);
    }
    EXPECT_EQ(a, block.Image());
    EXPECT_EQ(b, block.Image());
}

TEST_F(StreamsTest, StreamsOfTwoCamerasKeepToTheirOwnFrames) {
    const gvspframes::CAMERA other = OtherCamera();
    const STREAM_HANDLE first = OpenConfigured();
    const STREAM_HANDLE second = OpenFor(other);
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(first, a);
    Put(second, b);
    const gvspframes::CBlock mine = MakeBlock(1, 100, 10);
    const gvspframes::CBlock theirs = MakeBlockOf(other, 1, 100, 10);
    const std::vector<Frame> x = mine.All();
    const std::vector<Frame> y = theirs.All();
    for (size_t i = 0; i < x.size(); ++i) {  // interleaved
        EXPECT_TRUE(Feed(x[i]));
        EXPECT_TRUE(Feed(y[i]));
    }
    EXPECT_EQ(a, mine.Image());
    EXPECT_EQ(b, theirs.Image());
}

TEST_F(StreamsTest, CancellingAGetImageSwitchesThatStreamOffAndNoOther) {
    const gvspframes::CAMERA other = OtherCamera();
    const STREAM_HANDLE first = OpenConfigured();
    const STREAM_HANDLE second = OpenFor(other);
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(first, a);
    Put(second, b);
    REQUEST* get = GetImage(first);
    ASSERT_TRUE(CancelIoEx(first.device, &get->overlapped));
    EXPECT_EQ(get->overlapped.status, STATUS_CANCELLED);

    EXPECT_FALSE(Feed(MakeBlock(1, 100, 10).Leader())) << "its frames pass on to the stack";
    const gvspframes::CBlock theirs = MakeBlockOf(other, 1, 100, 10);
    FeedAll(theirs.All());
    EXPECT_EQ(b, theirs.Image());
}

TEST_F(StreamsTest, AbortCompletesEveryRequestAsCancelledAndTheStreamGoesOn) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    REQUEST* putA = Put(stream, a);
    REQUEST* putB = Put(stream, b);
    REQUEST* get = GetImage(stream);
    ASSERT_EQ(Control(stream, SVPATHD_ABORT_STREAM, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    for (REQUEST* request : {putA, putB, get}) {
        EXPECT_EQ(request->overlapped.status, STATUS_CANCELLED);
    }
    int completions = 0;
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(stream.port, nullptr, nullptr, &overlapped, 0) ==
           EPortWait::Dequeued) {
        ++completions;
    }
    EXPECT_EQ(completions, 3);
    EXPECT_EQ(Free(stream, putA->overlapped.bufferToken), STATUS_UNSUCCESSFUL) << "forgotten";

    Put(stream, a);
    const gvspframes::CBlock block = MakeBlock(2, 100, 10);
    FeedAll(block.All());
    NTSTATUS status = STATUS_PENDING;
    GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_SUCCESS) << "abort leaves the stream capturing";
    EXPECT_EQ(a, block.Image());
}

TEST_F(StreamsTest, ClosingTheHandleCompletesEveryRequestBeforeItReturns) {
    STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    REQUEST* put = Put(stream, a);
    const gvspframes::CBlock block = MakeBlock(2, 100, 10);
    Feed(block.Leader());
    REQUEST* get = GetImage(stream);
    ASSERT_TRUE(CloseHandle(stream.device));
    EXPECT_EQ(put->overlapped.status, STATUS_CANCELLED);
    EXPECT_EQ(get->overlapped.status, STATUS_CANCELLED);
    EXPECT_EQ(LockedBufferCount(), 0u) << "the buffer is let go";
    EXPECT_FALSE(Feed(block.Payload(1))) << "the stream is gone";
    Advance(20000);  // its block's deadlines find nothing
    m_handles.clear();
    CloseHandle(stream.port);
}

TEST_F(StreamsTest, ControlDeviceExistsWhileAnAdapterIsBound) {
    svpathd::CBinding* second =
        m_driver->BindAdapter("eth-two", [](const uint8_t*, size_t) { return true; });
    const STREAM_HANDLE stream = Open();
    m_driver->UnbindAdapter(m_binding);
    const HANDLE probe = CreateFile(kSvpathDeviceName, 0);
    EXPECT_NE(probe, kInvalidHandle);
    CloseHandle(probe);
    m_driver->UnbindAdapter(second);
    EXPECT_EQ(CreateFile(kSvpathDeviceName, 0), kInvalidHandle);
    EXPECT_EQ(Control(stream, SVPATHD_RESET_STATS, nullptr, 0, nullptr, 0), STATUS_SUCCESS)
        << "open handles keep working";
}

TEST_F(StreamsTest, ResendLeavesThroughTheBindingThatDeliveredTheBlock) {
    std::vector<Frame> sentOnSecond;
    std::mutex lock;
    svpathd::CBinding* second = m_driver->BindAdapter("eth-two", [&](const uint8_t* f, size_t n) {
        std::lock_guard<std::mutex> guard(lock);
        sentOnSecond.emplace_back(f, f + n);
        return true;
    });
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    Put(stream, a);
    const gvspframes::CBlock block = MakeBlock(5, 100, 10);
    for (const Frame& frame : {block.Leader(), block.Payload(1), block.Payload(3)}) {
        EXPECT_TRUE(m_driver->ReceiveFrame(*second, frame.data(), frame.size()));
    }
    const Frame next = MakeBlock(6, 100, 10).Leader();  // block 5's loss is certain now
    EXPECT_TRUE(m_driver->ReceiveFrame(*second, next.data(), next.size()));
    EXPECT_TRUE(TakeResends().empty()) << "nothing on the first adapter";
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(sentOnSecond.size(), 1u);
    EXPECT_EQ(gvspframes::DecodeResend(sentOnSecond[0]).first, 2u);
}

TEST_F(StreamsTest, ResendForAnUnboundAdapterIsDropped) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    Put(stream, a);
    const gvspframes::CBlock block = MakeBlock(5, 100, 10);
    Feed(block.Leader());
    m_driver->BindAdapter("eth-spare", [](const uint8_t*, size_t) { return true; });
    m_driver->UnbindAdapter(m_binding);
    Feed(block.Payload(3));  // frames still arrive while the edge winds down
    EXPECT_TRUE(TakeSentFrames().empty());
}

TEST_F(StreamsTest, LogMaskSwitchesMessageClassesOnWhenAStreamIsCreated) {
    testsupport::CTraceCapture trace;
    const STREAM_HANDLE quiet = OpenConfigured();
    std::vector<uint8_t> a(1000);
    Put(quiet, a);
    EXPECT_TRUE(trace.Lines().empty()) << "LogMask 0 prints nothing";

    SetLogMask(svpathd::kLogLife | svpathd::kLogPackets);
    const STREAM_HANDLE loud = OpenConfigured();
    EXPECT_FALSE(trace.Contains("Added new stream")) << "printed before the mask is read again";
    Open();
    EXPECT_TRUE(trace.Contains("SVPATHD: SVPATHDCCreate(): Added new stream. Total: 3\n"));
    std::vector<uint8_t> b(1000);
    REQUEST* put = Put(loud, b);
    char line[64];
    std::snprintf(line, sizeof line, "SVPATHD: Put buffer with user address: 0x%08X\n",
                  put->overlapped.bufferToken);
    EXPECT_TRUE(trace.Contains(line));
    Feed(MakeBlock(7, 100, 10).Payload(1));
    EXPECT_TRUE(trace.Contains("[7][1]\n"));
    EXPECT_FALSE(trace.Contains("No free buffers")) << "errors are not switched on";
}

}  // namespace
}  // namespace enginetest
