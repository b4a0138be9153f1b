// The statuses of the control device: lengths, codes, tokens and request ids.
#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

// Sends control requests with good and bad arguments and checks the status and byte count that
// come back, then the rules for buffer tokens, request ids and extreme values. Some tests need no
// more than an open handle; those that follow a token, a deadline or a resend also put buffers and
// feed frames. Request ids form one sequence per camera, shared by the callers of the control
// device and the engine's own resend requests, so a test that checks an id depends on what was
// drawn before it.
class ControlRequestsTest : public CEngineTest {};

// Sizes must match exactly: statistics are refused into 128 and into 130 bytes, since the
// structure has 129. Two cases have statuses of their own: a request id with proper input but too
// little room for the output, and a put that brings no buffer.
TEST_F(ControlRequestsTest, WrongLengthsAndUnknownCodesGiveInvalidParameter) {
    const STREAM_HANDLE stream = OpenConfigured();
    uint8_t input[200] = {};
    uint8_t output[200] = {};
    struct CASE {
        const char* what;
        uint32_t code;
        uint32_t inputLength;
        uint32_t outputLength;
        NTSTATUS expected;
    };
    const CASE cases[] = {
        {"config of 85 bytes", SVPATHD_CONFIG_STREAM, 85, 0, STATUS_INVALID_PARAMETER},
        {"config of 87 bytes", SVPATHD_CONFIG_STREAM, 87, 0, STATUS_INVALID_PARAMETER},
        {"get-image into 64 bytes", SVPATHD_GET_IMAGE, 0, 64, STATUS_INVALID_PARAMETER},
        {"get-image into 69 bytes", SVPATHD_GET_IMAGE, 0, 69, STATUS_INVALID_PARAMETER},
        {"statistics into 128 bytes", SVPATHD_GET_STREAM_STATS, 0, 128, STATUS_INVALID_PARAMETER},
        {"statistics into 130 bytes", SVPATHD_GET_STREAM_STATS, 0, 130, STATUS_INVALID_PARAMETER},
        {"free with 3 bytes", SVPATHD_FREE_BUFFER, 3, 0, STATUS_INVALID_PARAMETER},
        {"free with 5 bytes", SVPATHD_FREE_BUFFER, 5, 0, STATUS_INVALID_PARAMETER},
        {"request id with 3 bytes", SVPATHD_NEXT_REQ_ID, 3, 2, STATUS_INVALID_PARAMETER},
        {"request id into 1 byte", SVPATHD_NEXT_REQ_ID, 4, 1, STATUS_BUFFER_TOO_SMALL},
        {"abort with input", SVPATHD_ABORT_STREAM, 4, 0, STATUS_INVALID_PARAMETER},
        {"reset with output", SVPATHD_RESET_STATS, 0, 4, STATUS_INVALID_PARAMETER},
        {"unknown buffered code", 0x222048, 0, 0, STATUS_INVALID_PARAMETER},
        {"unknown code below the range", 0x221FFC, 0, 0, STATUS_INVALID_PARAMETER},
        {"put without a buffer", SVPATHD_PUT_BUFFER, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const CASE& c : cases) {
        // Preset to a value no case expects, so that the zero checked below must have been written
        // by the call.
        uint32_t bytes = 99;
        EXPECT_EQ(Control(stream, c.code, input, c.inputLength, output, c.outputLength, &bytes),
                  c.expected)
            << c.what;
        EXPECT_EQ(bytes, 0u) << c.what << ": a failed request reports no bytes";
    }
}

// Ethernet 14 + IPv4 20 + UDP 8 + GVSP header 8 = 50 bytes come before the image data. A frame of
// 50 leaves nothing for the image, and a smaller one would make the difference negative, so no
// packet count could be worked out from it.
TEST_F(ControlRequestsTest, FrameSizeOfFiftyOrLessIsRefusedAtConfiguration) {
    const STREAM_HANDLE stream = Open();
    for (uint32_t frameSize : {0u, 14u, 50u}) {
        SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(m_camera, kPacketSize);
        config.frameSize.Set(frameSize);
        EXPECT_EQ(Control(stream, SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0),
                  STATUS_INVALID_PARAMETER)
            << frameSize;
    }
    SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(m_camera, kPacketSize);
    // Accepted on the same handle, so the refusals before it have not spoiled the stream.
    config.frameSize.Set(51);  // one byte of image per packet
    EXPECT_EQ(Control(stream, SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0),
              STATUS_SUCCESS);
}

// The first deadline is the sum of both times, 2 * (2^32 - 1) = 2^33 - 2 ms. In 32 bits that sum
// would wrap to 0xFFFFFFFE, and the first clock step below would already pass it.
TEST_F(ControlRequestsTest, LongestDeadlinesDoNotWrap) {
    const STREAM_HANDLE stream = OpenConfigured(0xFFFFFFFFu, 0xFFFFFFFFu);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    Feed(block.Leader());
    REQUEST* get = GetImage(stream);
    Advance(0xFFFFFFFFu);
    // Brings the total to 2^33 - 3 ms, one short of the deadline.
    Advance(0xFFFFFFFEu);
    EXPECT_TRUE(TakeResends().empty()) << "2^33 - 2 ms are not over yet";
    Advance(1);
    EXPECT_EQ(TakeResends().size(), 1u) << "the first deadline asks for packets 1..10";
    EXPECT_EQ(get->overlapped.status, STATUS_PENDING) << "and the second chance begins";
}

TEST_F(ControlRequestsTest, StatisticsReportAllTheirBytesOnSuccess) {
    const STREAM_HANDLE stream = OpenConfigured();
    SVPATH_STREAM_STATS stats;
    uint32_t bytes = 0;
    EXPECT_EQ(Control(stream, SVPATHD_GET_STREAM_STATS, nullptr, 0, &stats, sizeof stats, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 129u);
}

// A token can be freed only between the delivery of its buffer and the first free. Before delivery
// the engine may still be writing to the buffer, and a second free would return it twice.
TEST_F(ControlRequestsTest, FreeBufferNamesOnlyDeliveredBuffersByToken) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> a(1000);
    std::vector<uint8_t> b(1000);
    REQUEST* putA = Put(stream, a);
    REQUEST* putB = Put(stream, b);
    EXPECT_EQ(Free(stream, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Free(stream, 0xDEADBEEF), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Free(stream, putA->overlapped.bufferToken), STATUS_UNSUCCESSFUL)
        << "held, but not delivered";
    FeedAll(MakeBlock(1, 100, 10).All());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.userAddress.Get(), putA->overlapped.bufferToken) << "the oldest first";
    // Block 1 went to the older buffer, so this one is still merely held.
    EXPECT_EQ(Free(stream, putB->overlapped.bufferToken), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Free(stream, putA->overlapped.bufferToken), STATUS_SUCCESS);
    EXPECT_EQ(Free(stream, putA->overlapped.bufferToken), STATUS_UNSUCCESSFUL) << "freed already";

    const STREAM_HANDLE other = OpenConfigured();
    FeedAll(MakeBlock(2, 100, 10).All());
    GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // The token belongs to the first stream, so the refusal shows that tokens are looked up per
    // handle.
    EXPECT_EQ(Free(other, putB->overlapped.bufferToken), STATUS_UNSUCCESSFUL)
        << "another stream's buffer";
}

TEST_F(ControlRequestsTest, RequestIdsRunPerCameraAndWrapToOne) {
    const STREAM_HANDLE stream = Open();  // needs no configuration
    // The checks inside use EXPECT because a lambda that returns a value cannot contain a fatal
    // ASSERT.
    auto next = [&](uint32_t camera) {
        uint16_t id = 0;
        uint32_t bytes = 0;
        EXPECT_EQ(Control(stream, SVPATHD_NEXT_REQ_ID, &camera, 4, &id, 2, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, 2u);
        return id;
    };
    EXPECT_EQ(next(0x0A07A8C0), 1);
    EXPECT_EQ(next(0x0A07A8C0), 2);
    EXPECT_EQ(next(0x0B07A8C0), 1) << "another camera has its own sequence";
    for (int i = 3; i <= 65535; ++i) {
        // Stops at the first wrong id; with EXPECT a single slip could report some 65,000
        // failures.
        ASSERT_EQ(next(0x0A07A8C0), i);
    }
    EXPECT_EQ(next(0x0A07A8C0), 1) << "0 is skipped at the wrap";
}

// The caller draws 1, the engine's resend request takes 2 and the caller then gets 3. With
// separate sequences two requests to one camera could carry the same id, and their answers could
// not be told apart.
TEST_F(ControlRequestsTest, ResendRequestsDrawFromTheCamerasRequestIdSequence) {
    const STREAM_HANDLE stream = OpenConfigured();
    uint32_t camera = m_camera.address;
    uint16_t id = 0;
    ASSERT_EQ(Control(stream, SVPATHD_NEXT_REQ_ID, &camera, 4, &id, 2), STATUS_SUCCESS);
    EXPECT_EQ(id, 1);
    std::vector<uint8_t> buffer(1000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    Feed(block.Leader());
    FeedPayloads(block, 2, 10);  // 1 missing
    Feed(block.Trailer());
    Advance(1);
    const auto resends = TakeResends();
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].requestId, 2);
    ASSERT_EQ(Control(stream, SVPATHD_NEXT_REQ_ID, &camera, 4, &id, 2), STATUS_SUCCESS);
    EXPECT_EQ(id, 3);
}

// Packet ids above 65535 must survive in both the gap tracking and the request. No clock step is
// needed in this test: each gap is made certain by the frames that follow it.
TEST_F(ControlRequestsTest, ResendRequestsCarryTwentyFourBitPacketIds) {
    const STREAM_HANDLE stream = OpenConfigured();
    // Blocks of 131,000 packets of 100 bytes: packet ids pass 65535.
    std::vector<uint8_t> buffer(13200000);
    Put(stream, buffer);
    const gvspframes::CBlock block = MakeBlock(1, 1000, 13100);  // 131,000 packets
    Feed(block.Leader());
    Feed(block.Payload(0x10000));  // ids 1..0xFFFF missing: one burst, one range
    EXPECT_EQ(TakeResends(), (std::vector<gvspframes::RESEND>{{0, 1, 1, 0xFFFF}}));

    std::vector<uint8_t> second(13200000);
    Put(stream, second);
    const gvspframes::CBlock next = MakeBlock(2, 1000, 13100);
    // Block 1 ends at packet 1000 * 13100 / 100 = 131000. The buffer has room for 132000 packets,
    // so the end of the requested range comes from the leader's dimensions and not from the
    // buffer.
    Feed(next.Leader());  // the first block's end is certain now: the rest of it is asked for
    FeedPayloads(next, 1, 0x10000);
    // 63 packets follow the gap, enough to make it certain without the reorder window running out.
    FeedPayloads(next, 0x10002, 0x10040);  // 0x10001 missing, and certain by the packets after
    EXPECT_EQ(TakeResends(),
              (std::vector<gvspframes::RESEND>{{0, 1, 0x10001, 131000}, {0, 2, 0x10001, 0x10001}}));
}

TEST_F(ControlRequestsTest, RequestsOnAClosedHandleFail) {
    const STREAM_HANDLE stream = Open();
    ASSERT_TRUE(CloseHandle(stream.device));
    EXPECT_EQ(Control(stream, SVPATHD_RESET_STATS, nullptr, 0, nullptr, 0), STATUS_INVALID_HANDLE);
    // The device handle is closed already, so the list must not name it any longer. Emptying it
    // drops the port as well, which is why that one is closed by hand.
    m_handles.clear();
    CloseHandle(stream.port);
}

}  // namespace
}  // namespace enginetest
