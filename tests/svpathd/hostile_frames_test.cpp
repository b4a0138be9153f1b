// Frames a broken or hostile sender could make: every one is refused or dropped and
// counted, nothing is written outside the buffer or at a place the block does not have,
// and a good block afterwards still fills exactly.
#include <functional>

#include "tests/svpathd/EngineFixture.h"

namespace enginetest {
namespace {

class HostileFramesTest : public CEngineTest {
protected:
    Frame Datagram(const std::vector<uint8_t>& bytes) {
        return gvspframes::MakeFrame(m_camera, bytes.data(), bytes.size());
    }

    // A payload datagram with any id and length (the builders refuse the hostile ones).
    Frame RawPayload(uint16_t blockId, uint32_t packetId, size_t length) {
        std::vector<uint8_t> bytes(gvsp::kHeaderSize + length, 0xAB);
        gvsp::WriteHeader(bytes.data(), bytes.size(), 0, blockId, gvsp::kFormatPayload, packetId);
        return Datagram(bytes);
    }
};

TEST_F(HostileFramesTest, FramesWithBrokenHeadersAreNotTaken) {
    const STREAM_HANDLE stream = OpenConfigured();
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    struct CASE {
        const char* what;
        std::function<Frame()> make;
    };
    const CASE cases[] = {
        {"IP header length 4",
         [&] {
             Frame f = block.Payload(1);
             f[14] = 0x44;
             return f;
         }},
        {"IP header length 0",
         [&] {
             Frame f = block.Payload(1);
             f[14] = 0x40;
             return f;
         }},
        {"IP header longer than the frame",
         [&] {
             Frame f = block.Trailer();  // 60 bytes; 14 + 60 + 8 would pass them
             f[14] = 0x4F;
             return f;
         }},
        {"cut inside the UDP header",
         [&] {
             Frame f = block.Payload(1);
             f.resize(41);
             return f;
         }},
        {"cut inside the IP header",
         [&] {
             Frame f = block.Payload(1);
             f.resize(20);
             return f;
         }},
        {"not IPv4",
         [&] {
             Frame f = block.Payload(1);
             f[12] = 0x86;
             f[13] = 0xDD;
             return f;
         }},
        {"not UDP",
         [&] {
             Frame f = block.Payload(1);
             f[23] = 6;
             return f;
         }},
        {"another camera",
         [&] {
             Frame f = block.Payload(1);
             f[29] ^= 1;
             return f;
         }},
        {"another port",
         [&] {
             Frame f = block.Payload(1);
             f[37] ^= 1;
             return f;
         }},
        {"empty", [] { return Frame{}; }},
    };
    for (const CASE& c : cases) {
        const Frame frame = c.make();
        EXPECT_FALSE(m_driver->ReceiveFrame(*m_binding, frame.data(), frame.size())) << c.what;
    }
    EXPECT_EQ(Stats(stream).packetsReceived.Get(), 0u);
}

TEST_F(HostileFramesTest, MalformedPacketsAreConsumedDroppedAndCounted) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> storage(1000 + 256, 0xEE);  // the buffer is the first 1000 bytes
    REQUEST* put = &m_requests.emplace_back();
    ASSERT_EQ(DeviceIoControl(stream.device, SVPATHD_PUT_BUFFER, nullptr, 0, storage.data(), 1000,
                              nullptr, &put->overlapped),
              STATUS_PENDING);
    const gvspframes::CBlock block = MakeBlock(1, 100, 10);
    const Frame leader = block.Leader();
    ASSERT_TRUE(Feed(leader));  // the block's count (10) is known from here on

    std::vector<uint8_t> shortLeader(leader.begin() + 42, leader.begin() + 42 + 43);
    std::vector<uint8_t> shortTrailer(gvsp::kTrailerSize - 1, 0);
    gvsp::WriteHeader(shortTrailer.data(), shortTrailer.size(), 0, 1, gvsp::kFormatTrailer, 11);
    std::vector<uint8_t> trailerZero(gvsp::kTrailerSize, 0);
    gvsp::WriteHeader(trailerZero.data(), trailerZero.size(), 0, 1, gvsp::kFormatTrailer, 0);
    struct CASE {
        const char* what;
        Frame frame;
    };
    // Padding would lengthen a short datagram to the 60-byte frame minimum; a capture cut
    // short does not.
    Frame cutTrailer = Datagram(shortTrailer);
    cutTrailer.resize(ethframe::kUdpPayloadOffset + shortTrailer.size());
    const CASE cases[] = {
        {"leader of 43 bytes", Datagram(shortLeader)},
        {"trailer of 15 bytes", cutTrailer},
        {"trailer with packet id 0", Datagram(trailerZero)},
        {"payload with packet id 0", RawPayload(1, 0, 100)},
        {"payload past the block's count", RawPayload(1, 11, 100)},
        {"payload with the largest id", RawPayload(1, 0xFFFFFF, 100)},
        {"payload longer than a packet's share", RawPayload(1, 3, 101)},
        {"payload far longer", RawPayload(1, 10, 1400)},
    };
    uint32_t packets = Stats(stream).packetsReceived.Get();
    uint64_t dropped = m_driver->Diagnostics().droppedPackets;
    for (const CASE& c : cases) {
        EXPECT_TRUE(Feed(c.frame)) << c.what << ": the stream's frame, consumed";
        EXPECT_EQ(Stats(stream).packetsReceived.Get(), ++packets) << c.what;
        EXPECT_EQ(m_driver->Diagnostics().droppedPackets, ++dropped) << c.what;
    }
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](uint8_t b) { return b == 0xEE; }))
        << "nothing was written";
    EXPECT_TRUE(TakeResends().empty()) << "dropped packets open no gap";

    FeedPayloads(block, 1, 10);
    Feed(block.Trailer());
    NTSTATUS status = STATUS_PENDING;
    REQUEST* get = GetImage(stream, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(get->result.status.Get(), svpath::kBlockComplete);
    EXPECT_TRUE(std::equal(block.Image().begin(), block.Image().end(), storage.begin()));
    EXPECT_TRUE(std::all_of(storage.begin() + 1000, storage.end(), [](uint8_t b) {
        return b == 0xEE;
    })) << "nothing past the buffer";
}

TEST_F(HostileFramesTest, GvspPartShorterThanItsHeaderIsConsumedAndCountedNowhere) {
    const STREAM_HANDLE stream = OpenConfigured();
    Frame frame = MakeBlock(1, 100, 10).Payload(1);
    frame.resize(42 + 7);
    EXPECT_TRUE(Feed(frame));
    const SVPATH_STREAM_STATS stats = Stats(stream);
    EXPECT_EQ(stats.packetsReceived.Get(), 0u);
    EXPECT_EQ(stats.bytesReceived.Get(), 0u);
}

TEST_F(HostileFramesTest, PayloadsBeforeTheLeaderAreBoundedByTheBuffer) {
    const STREAM_HANDLE stream = OpenConfigured();
    std::vector<uint8_t> storage(1000 + 256, 0xEE);
    REQUEST* put = &m_requests.emplace_back();
    ASSERT_EQ(DeviceIoControl(stream.device, SVPATHD_PUT_BUFFER, nullptr, 0, storage.data(), 1000,
                              nullptr, &put->overlapped),
              STATUS_PENDING);
    // No leader: the count is unknown, only the buffer bounds the place.
    EXPECT_TRUE(Feed(RawPayload(1, 11, 100)));
    EXPECT_TRUE(Feed(RawPayload(1, 0xFFFFFF, 100)));
    EXPECT_TRUE(Feed(RawPayload(1, 10, 100)));  // fits exactly
    EXPECT_TRUE(
        std::all_of(storage.begin() + 1000, storage.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(storage.begin() + 900, storage.begin() + 1000,
                            [](uint8_t b) { return b == 0xAB; }));
}

}  // namespace
}  // namespace enginetest
