// Block assembly, completion, resend and deadlines of the capture engine, driven through
// its control device with frames built like a camera's and a manual clock.
#include <algorithm>
#include <thread>

#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

using gvspframes::RESEND;

// Feeds hand-built leader, payload and trailer frames to the engine and checks the bytes, block
// status, statistics and resend requests that result. A test opens a configured stream, puts
// buffers, feeds frames and asks for an image, which either succeeds at once or stays pending
// until a later frame or clock step completes it. Time stands still unless a test moves the manual
// clock, so deadlines can be checked to the millisecond. The first two numbers given to
// OpenConfigured are the image time and the resend window in milliseconds. With 100-byte packets,
// packet n covers bytes (n - 1) * 100 up to n * 100.
class CaptureTest : public CEngineTest {};

// The loss-free baseline. The image is asked for after the trailer, so a finished block has to
// wait inside the stream until a request comes, and that request then succeeds without going
// pending.
TEST_F(CaptureTest, BlockInOrderFillsTheBufferWithTheExactBytesAndCompletesAtItsTrailer) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    REQUEST* put = Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(5, 100, 10);
    ASSERT_EQ(block.Count(), 10u);
    size_t frameBytes = 0;
    for (const Frame& frame : block.All()) {
        EXPECT_TRUE(Feed(frame));
        frameBytes += frame.size();
    }
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.userAddress.Get(), put->overlapped.bufferToken);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());

    const SVPATH_BLOCK_INFO& info = get->result.info;
    EXPECT_EQ(info.BlockId(), 5u);
    EXPECT_EQ(info.Timestamp(), 0x0000000A0000000Bull);
    EXPECT_EQ(info.PayloadType(), 0x0100u) << "the two wire bytes read little-endian";
    EXPECT_EQ(info.PixelFormat(), gvsp::PIX_MONO8);
    EXPECT_EQ(info.SizeX(), 100u);
    EXPECT_EQ(info.SizeY(), 10u);
    EXPECT_EQ(info.OffsetX(), 3u);
    EXPECT_EQ(info.OffsetY(), 4u);
    EXPECT_EQ(info.PaddingX(), 0x0201u);
    EXPECT_EQ(info.PaddingY(), 0x0403u);

    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.imagesDelivered.Get(), 1u);
    // Leader and trailer count as packets too: 1 + 10 + 1 = 12.
    EXPECT_EQ(stats.packetsReceived.Get(), 12u);
    // The count covers whole frames with their headers, not just the 1000 image bytes.
    EXPECT_EQ(stats.bytesReceived.Get(), frameBytes);
    EXPECT_EQ(stats.packetsMissing.Get(), 0u);
    EXPECT_EQ(stats.latePackets.Get(), 0u);
    EXPECT_EQ(stats.incompleteImages.Get(), 0u);
    EXPECT_TRUE(TakeResends().empty());
}

// Each gap here closes before the clock moves, so packets 2, 4 and 10 must count neither as
// missing nor as late. Packet 10 even follows the trailer, which shows that a trailer does not end
// a block that still lacks a packet.
TEST_F(CaptureTest, PayloadsOutOfOrderLandAtTheirPositionsAndAreNotRequested) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(9, 100, 10);
    Feed(block.Leader());
    for (uint32_t id : {1u, 3u, 2u, 5u, 4u, 6u, 7u, 8u, 9u}) {
        EXPECT_TRUE(Feed(block.Payload(id)));
    }
    Feed(block.Trailer());  // ahead of the last packet
    Feed(block.Payload(10));
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    // Runs far past the reorder window, so that a timer left over from one of the closed gaps
    // would fire now and show up as a request.
    Advance(1000);
    EXPECT_TRUE(TakeResends().empty()) << "late within the reorder window is not lost";
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.packetsMissing.Get(), 0u);
    EXPECT_EQ(stats.latePackets.Get(), 0u);
    EXPECT_EQ(stats.missingMinusLate.Get(), 0u);
}

// Follows one lost packet through its whole life: the gap shows when packet 6 arrives, the request
// leaves when the reorder window of 1 ms is over, and the resent packet completes a block whose
// trailer came long before. The request is checked as raw bytes because it is built from the
// Ethernet header up.
TEST_F(CaptureTest, LostPacketIsRequestedAfterTheReorderWindowAndItsResendCompletesTheBlock) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(77, 100, 10);
    Feed(block.Leader());
    FeedPayloads(block, 1, 4);
    FeedPayloads(block, 6, 10);
    Feed(block.Trailer());
    EXPECT_TRUE(TakeResends().empty()) << "packet 5 may still be on its way";
    Advance(1);
    const std::vector<Frame> sent = TakeSentFrames();
    ASSERT_EQ(sent.size(), 1u);
    const Frame& frame = sent[0];
    // Ethernet 14 + IPv4 20 + UDP 8 + GVCP header 8 + resend payload 12 = 62 bytes.
    ASSERT_EQ(frame.size(), 62u);
    SVPATH_RESEND_FRAME request;
    std::memcpy(&request, frame.data(), sizeof request);
    EXPECT_EQ(request.eth.destination, m_camera.mac);
    EXPECT_EQ(request.eth.source, m_camera.hostMac);
    EXPECT_EQ(request.ip.SourceIp(), m_camera.hostAddress);
    EXPECT_EQ(request.ip.DestinationIp(), m_camera.address);
    EXPECT_TRUE(ChecksumValid(frame));
    EXPECT_EQ(wire::LoadBE16(request.udp.sourcePort), 4212);
    EXPECT_EQ(wire::LoadBE16(request.udp.destinationPort), 3956);
    // In UDP over IPv4 a checksum of zero means that none was computed, so a receiver accepts the
    // datagram without checking it.
    EXPECT_EQ(request.udp.checksum[0] | request.udp.checksum[1], 0);
    EXPECT_EQ(request.gvcp.key, 0x42);
    EXPECT_EQ(request.gvcp.flags, 0);
    EXPECT_EQ(request.gvcp.command.Get(), 0x0040);
    EXPECT_EQ(request.gvcp.length.Get(), 12);
    // Nothing has drawn an id for this camera before, so its sequence starts at 1.
    EXPECT_EQ(request.gvcp.reqId.Get(), 1);
    EXPECT_EQ(request.resend.blockId.Get(), 77);
    EXPECT_EQ(request.resend.firstPacketId.Get(), 5u);
    EXPECT_EQ(request.resend.lastPacketId.Get(), 5u);

    NTSTATUS status = STATUS_SUCCESS;
    // Queued before the resend arrives, so that the completion below can only come from feeding
    // packet 5.
    REQUEST* get = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING) << "packet 5 is still missing";
    Feed(block.Payload(5));  // the camera's answer
    EXPECT_EQ(get->overlapped.status, STATUS_SUCCESS) << "completes at once";
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, block.Image());
    // A packet is late when it arrives after it was declared missing. The reordered packets of the
    // test before this one came in time and left the count at 0.
    EXPECT_EQ(Stats(stream).latePackets.Get(), 1u);
}

// No payload follows packet 8, so the trailer is what reveals that 9 and 10 are absent. From then
// on the resend window of 200 ms decides, not the image time of 10000 ms.
TEST_F(CaptureTest, PacketsMissingAtTheTrailerAreRequestedAndTheBlockEndsIncompleteAfterTheWindow) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(3, 100, 10);
    Feed(block.Leader());
    FeedPayloads(block, 1, 8);
    Feed(block.Trailer());
    Advance(1);  // the reorder window
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 3, 9, 10}}));
    REQUEST* get = GetImage(stream);
    EXPECT_EQ(Stats(stream).missingOutstanding.Get(), 2u);
    // 1 + 198 = 199 ms since the trailer, one short of the window. The window runs from the
    // trailer and not from the request, which left 1 ms later; otherwise the block would still be
    // pending after the next step.
    Advance(198);
    EXPECT_EQ(get->overlapped.status, STATUS_PENDING);
    Advance(1);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
    // Packets 1 to 8 fill bytes 0 to 799. An incomplete block is still delivered with what did
    // arrive.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 800, block.Image().begin()));
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.incompleteImages.Get(), 1u);
    // The two packets stop being outstanding when their block ends, while packetsMissing keeps
    // them as a running total.
    EXPECT_EQ(stats.missingOutstanding.Get(), 0u);
    EXPECT_EQ(stats.packetsMissing.Get(), 2u);
}

// Packet 6 comes twice and packet 7 not at all, so ten payloads arrive for a block of ten. An
// engine that merely counted arrivals would call this block complete; the ids have to be tracked
// one by one.
TEST_F(CaptureTest, DuplicatePacketDoesNotHideALostOne) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    // Zeroed on purpose: the check at the end needs to know what the untouched bytes held before.
    std::vector<uint8_t> buffer(1000, 0);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(4, 100, 10);
    Feed(block.Leader());
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 6u, 8u, 9u, 10u}) {  // ten packets, 7 lost
        Feed(block.Payload(id));
    }
    Feed(block.Trailer());
    REQUEST* get = GetImage(stream);
    EXPECT_EQ(get->overlapped.status, STATUS_PENDING) << "ten packets came, but not packet 7";
    Advance(1);
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 4, 7, 7}}));
    Advance(199);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
    // Packet 7 belongs at bytes (7 - 1) * 100 = 600 to 699.
    EXPECT_TRUE(std::all_of(buffer.begin() + 600, buffer.begin() + 700, [](uint8_t b) {
        return b == 0;
    })) << "nothing was written where packet 7 belongs";
}

// With 23 of its 30 packets gone, the block is not worth a request. It must still be delivered as
// incomplete once the resend window has passed, or its buffer and the waiting request would be
// stuck.
TEST_F(CaptureTest, BlockMissingMoreThanTwentyPacketsIsNotRequestedAndEndsIncomplete) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> buffer(3000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(8, 100, 30);
    Feed(block.Leader());
    Feed(block.Payload(1));
    for (uint32_t id = 25; id <= 30; ++id) {  // 2..24 lost: 23 packets
        Feed(block.Payload(id));
    }
    Feed(block.Trailer());
    EXPECT_TRUE(TakeResends().empty());
    REQUEST* get = GetImage(stream);
    Advance(200);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
}

// The third argument turns resending off. Loss is still detected and counted: one packet between 1
// and 3, and seven at the trailer, make 8.
TEST_F(CaptureTest, ResendIsNotRequestedWhenSwitchedOff) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200, false);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(8, 100, 10);
    Feed(block.Leader());
    Feed(block.Payload(1));
    Feed(block.Payload(3));
    Feed(block.Trailer());
    Advance(1);
    EXPECT_TRUE(TakeResends().empty());
    EXPECT_EQ(Stats(stream).packetsMissing.Get(), 8u) << "2, then 4..10 at the trailer";
}

// The buffer ends in the middle of packet 10, which covers bytes 900 to 999. The packet is dropped
// whole instead of being cut at 950, and the block ends at its trailer with a status of its own,
// without waiting for a resend that could not fit either.
TEST_F(CaptureTest, PayloadPastTheBufferIsDroppedAndTheRestStillFills) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> storage(1000, 0xEE);  // the buffer is the first 950 bytes
    // Called directly so that the length can be 950 while the storage behind it has 1000 bytes;
    // the 50 bytes beyond the buffer then reveal an overrun. The OVERLAPPED must outlive this
    // function call because the request stays pending.
    REQUEST* put = &m_requests.emplace_back();
    ASSERT_EQ(DeviceIoControl(stream.device, SVPATHD_PUT_BUFFER, nullptr, 0, storage.data(), 950,
                              nullptr, &put->overlapped),
              STATUS_PENDING);
    const gvspframes::CBlock block = MakeBlock(2, 100, 10);
    Feed(block.Leader());
    // Sent first, so the drop happens before the other packets arrive and must not stop them from
    // being stored.
    Feed(block.Payload(10));  // ends at 1000
    FeedPayloads(block, 1, 9);
    Feed(block.Trailer());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockBufferTooSmall);
    EXPECT_TRUE(std::equal(storage.begin(), storage.begin() + 900, block.Image().begin()));
    // Starts at 900 and not at 950: the part of packet 10 that would have fitted must be untouched
    // as well.
    EXPECT_TRUE(std::all_of(storage.begin() + 900, storage.end(), [](uint8_t b) {
        return b == 0xEE;
    })) << "nothing of packet 10 was written";
    EXPECT_EQ(Stats(stream).incompleteImages.Get(), 1u);
}

// With a single buffer, block 7 finds none while block 6 is held by the caller. After such a loss
// the engine waits for a leader before it fills a buffer again, so the headless block 8 is thrown
// away and block 9 is the next one delivered.
TEST_F(CaptureTest, BlockWithoutAFreeBufferIsLostAndTheNextOneWithoutLeaderIsDiscarded) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    REQUEST* put = Put(stream, buffer);
    FeedAll(MakeBlock(6, 100, 10).All());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* first = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(first->result.info.BlockId(), 6u);

    FeedAll(MakeBlock(7, 100, 10).All());  // the only buffer is still delivered
    // Twelve frames of block 7 arrived without a buffer, yet the count goes up by one.
    EXPECT_EQ(Stats(stream).blocksLostNoBuffer.Get(), 1u) << "counted once per block";
    // Freeing hands the buffer back to the engine: block 9 is written to it below without another
    // put.
    ASSERT_EQ(Free(stream, put->overlapped.bufferToken), STATUS_SUCCESS);

    const gvspframes::CBlock eight = MakeBlock(8, 100, 10);
    FeedPayloads(eight, 1, 10);
    Feed(eight.Trailer());
    REQUEST* next = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING) << "block 8 has no leader after a lost block";

    const gvspframes::CBlock nine = MakeBlock(9, 100, 10);
    FeedAll(nine.All());
    ASSERT_EQ(next->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(next->result.info.BlockId(), 9u);
    EXPECT_EQ(next->result.status.Get(), svpath::kBlockComplete);
    EXPECT_EQ(buffer, nine.Image());
    // Blocks 7 and 8 were not delivered, but their ids were seen on the wire, so 6 to 9 run
    // without a gap.
    EXPECT_EQ(Stats(stream).blockIdsSkipped.Get(), 0u);
}

// The trailer is the first frame seen of block 3 and reports an overrun, so there is no image data
// to deliver. The block must leave no trace in the queue of finished images.
TEST_F(CaptureTest, DataOverrunTrailerBeforeAnyDataDropsTheBlockAndKeepsTheBufferFree) {
    SetLogMask(svpathd::kLogLoss);
    testsupport::CTraceCapture trace;
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock overrun = MakeBlock(3, 100, 10);
    Feed(overrun.Trailer(gvsp::kStatusDataOverrun));
    EXPECT_TRUE(trace.Contains("Device memory overrun\n"));
    NTSTATUS status = STATUS_SUCCESS;
    REQUEST* get = GetImage(stream, &status);
    EXPECT_EQ(status, STATUS_PENDING) << "nothing is delivered for the dropped block";
    const gvspframes::CBlock next = MakeBlock(4, 100, 10);
    FeedAll(next.All());
    // There is just one buffer, so this success also proves that the dropped block did not keep
    // it.
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.BlockId(), 4u);
    EXPECT_EQ(buffer, next.Image());
}

// Both requests wait before the first frame arrives. One finished block may complete one request,
// the older one, and leave the other pending.
TEST_F(CaptureTest, QueuedGetImageRequestsAreServedInOrder) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(stream, a);
    Put(stream, b);
    REQUEST* first = GetImage(stream);
    REQUEST* second = GetImage(stream);
    EXPECT_EQ(first->overlapped.status, STATUS_PENDING);
    FeedAll(MakeBlock(1, 100, 10).All());
    EXPECT_EQ(first->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(second->overlapped.status, STATUS_PENDING);
    FeedAll(MakeBlock(2, 100, 10).All());
    ASSERT_EQ(second->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(first->result.info.BlockId(), 1u);
    EXPECT_EQ(second->result.info.BlockId(), 2u);
    // Neither buffer was freed between the blocks, so the second block must not reuse the first
    // one's.
    EXPECT_NE(first->result.userAddress.Get(), second->result.userAddress.Get());
}

// Block ids run from 1 to 65535 and then back to 1. From 65535 to 3 the ids 1 and 2 are skipped,
// which makes 2 and not 3. A step backwards, 100 to 50, counts as nothing instead of as the 65484
// ids a trip round the wrap would give.
TEST_F(CaptureTest, SkippedBlockIdsCountTheWrapWithoutZero) {
    struct CASE {
        std::vector<uint16_t> ids;
        uint32_t skipped;
    };
    const CASE cases[] = {
        {{65534, 65535, 1}, 0}, {{65535, 2}, 1}, {{65535, 3}, 2}, {{10, 13}, 2}, {{100, 50}, 0},
    };
    for (const CASE& c : cases) {
        // A new stream for each case, so that neither the count nor the last id seen carries over.
        const STREAM_HANDLE stream = OpenConfigured();
        for (uint16_t id : c.ids) {
            // No buffer was put: ids are tracked even for blocks that cannot be stored.
            Feed(MakeBlock(id, 100, 10).Leader());
        }
        EXPECT_EQ(Stats(stream).blockIdsSkipped.Get(), c.skipped) << c.ids.back();
    }
}

// Neither a trailer nor a following block shows that packets 9 and 10 are overdue, so only the
// clock can. The first deadline falls at 1000 + 200 = 1200 ms and sends the request; the second
// follows one resend window later, at 1400 ms, and delivers the block as it is.
TEST_F(CaptureTest, BlockWithoutTrailerEndsAtItsDeadlinesWithTheTailRequested) {
    const STREAM_HANDLE stream = OpenConfigured(1000, 200);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(12, 100, 10);
    Feed(block.Leader());
    FeedPayloads(block, 1, 8);
    REQUEST* get = GetImage(stream);
    Advance(1199);
    EXPECT_TRUE(TakeResends().empty());
    Advance(1);  // image time + resend window after the first packet
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 12, 9, 10}}));
    EXPECT_EQ(get->overlapped.status, STATUS_PENDING) << "the second chance";
    Advance(200);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
    EXPECT_EQ(get->result.info.SizeY(), 10u) << "from the leader: no trailer came";
}

// The leader of block 21 proves that nothing more of block 20 is on its way, so the missing tail
// is requested without a clock step. The 200 ms window starts there too; without that, block 20
// would hold back its request until 10200 ms.
TEST_F(CaptureTest, StartingBlockEndsThePredecessorsFirstChanceAtOnce) {
    const STREAM_HANDLE stream = OpenConfigured(10000, 200);
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    Put(stream, a);
    Put(stream, b);
    const gvspframes::CBlock first = MakeBlock(20, 100, 10);
    Feed(first.Leader());
    FeedPayloads(first, 1, 8);
    REQUEST* get = GetImage(stream);
    Feed(MakeBlock(21, 100, 10).Leader());
    EXPECT_EQ(TakeResends(), (std::vector<RESEND>{{0, 20, 9, 10}}));
    Advance(200);
    ASSERT_EQ(get->overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.BlockId(), 20u);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockIncomplete);
}

// The height in the block info comes from the trailer once there is one. The first block announces
// 10 in both places and so cannot tell them apart; the second, with 10 in its leader and 4 in its
// trailer, can.
TEST_F(CaptureTest, TrailerReplacesTheLeadersHeight) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    gvsp::LEADER_FIELDS leader = gvspframes::MonoLeader(100, 10);
    const gvspframes::CBlock block(m_camera, kPacketSize, 30, leader,
                                   gvspframes::Pattern(800, 30));  // 8 lines were sent
    FeedAll(block.All());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.SizeY(), 10u) << "the trailer of this block repeats 10";
    // A trailer announcing fewer lines than the leader.
    const gvspframes::CBlock shorter(m_camera, kPacketSize, 31, gvspframes::MonoLeader(100, 10),
                                     gvspframes::Pattern(1000, 31));
    // The stream has one buffer, so it must be returned before the second block starts. The token
    // is read from the first result here, before the pointer moves on to the next request.
    ASSERT_EQ(Free(stream, get->result.userAddress.Get()), STATUS_SUCCESS);
    Feed(shorter.Leader());
    FeedPayloads(shorter, 1, 10);
    uint8_t trailer[gvsp::kTrailerSize];
    gvsp::TRAILER_FIELDS fields;
    fields.sizeY = 4;
    // Built by hand because the height has to differ from the leader's. Its packet id is 11, the
    // one after the ten payloads.
    gvsp::BuildTrailer(trailer, sizeof trailer, 31, 11, fields);
    Feed(gvspframes::MakeFrame(m_camera, trailer, sizeof trailer));
    get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.info.SizeY(), 4u);
}

// One buffer goes round three times, with blocks lasting 5, 3 and 7 ms. The shortest, longest,
// count and sum leave out the first block: 3000, 7000, 2 and 3000 + 7000 = 10000.
TEST_F(CaptureTest, StatisticsMeasureBlockDurationsAndRates) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    REQUEST* put = Put(stream, buffer);
    const uint64_t durations[] = {5000, 3000, 7000};
    uint16_t id = 1;
    for (uint64_t micros : durations) {
        const gvspframes::CBlock block = MakeBlock(id++, 100, 10);
        std::vector<Frame> frames = block.All();
        Feed(frames.front());
        // The clock moves only between the leader and the rest, so a block's duration is this
        // value exactly, and the three add up to the 15 ms elapsed.
        m_clock.AdvanceMicroseconds(micros);
        for (size_t i = 1; i < frames.size(); ++i) {
            Feed(frames[i]);
        }
        NTSTATUS status = STATUS_PENDING;
        GetImage(stream, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ASSERT_EQ(Free(stream, put->overlapped.bufferToken), STATUS_SUCCESS);
    }
    SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.blockTimeFlag, 1);
    EXPECT_EQ(stats.latestBlockDurationUs.Get(), 7000u);
    EXPECT_EQ(stats.shortestDurationUs.Get(), 3000u);
    EXPECT_EQ(stats.longestDurationUs.Get(), 7000u) << "from the second block on";
    EXPECT_EQ(stats.durationCount.Get(), 2u);
    EXPECT_EQ(stats.durationSumUs.Get(), 10000u);
    EXPECT_EQ(stats.latestDurationFromSecondUs.Get(), 7000u);
    EXPECT_EQ(stats.elapsedMs.Get(), 15u);
    EXPECT_EQ(stats.packetsReceived.Get(), 36u);
    // Rates are whole-number divisions: 36 / 15 gives 2 packets, and 3 / 15 gives 0 images further
    // down.
    EXPECT_EQ(stats.packetsPerMs.Get(), 36u / 15u);
    EXPECT_EQ(stats.bytesPerMs.Get(), stats.bytesReceived.Get() / 15u);
    EXPECT_EQ(stats.imagesDelivered.Get(), 3u);
    EXPECT_EQ(stats.imagesPerTime.Get(), 3u / 15u);
    EXPECT_EQ(stats.payloadBytesCurrentBlock.Get(), 0u) << "cleared by each trailer";

    EXPECT_EQ(Control(stream, SVPATHD_RESET_STATS, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    stats = Stats(stream);
    const SVPATH_STREAM_STATS zero{};
    // Comparing raw memory works because the structure is 129 bytes long: an odd size rules out
    // aligned members, and with them padding of undefined content.
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
}

// A gap counts as outstanding only after the reorder window has declared it lost: 0 before the
// clock step, 3 after it, and 2 once packet 3 has been recovered.
TEST_F(CaptureTest, MissingOutstandingCountsRequestedPacketsUntilTheyArrive) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(40, 100, 10);
    Feed(block.Leader());
    Feed(block.Payload(1));
    FeedPayloads(block, 5, 10);  // 2..4 missing
    Feed(block.Trailer());
    EXPECT_EQ(Stats(stream).missingOutstanding.Get(), 0u) << "not yet declared";
    Advance(1);
    EXPECT_EQ(Stats(stream).missingOutstanding.Get(), 3u);
    Feed(block.Payload(3));
    // The second copy must change neither count, or the outstanding number would drop while 2 and
    // 4 are both still absent.
    Feed(block.Payload(3));  // a duplicate recovers nothing more
    EXPECT_EQ(Stats(stream).missingOutstanding.Get(), 2u);
    EXPECT_EQ(Stats(stream).latePackets.Get(), 1u);
}

}  // namespace
}  // namespace enginetest
