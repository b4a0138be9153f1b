// Block rules: packet counts and placement (including hostile sizes and ids), block-id
// and packet-id gaps, the block information record, and a whole block sent with the
// builders and reassembled with the receive rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gev/GvspBlock.h"

namespace {

using gvsp::EBlockOrder;
using gvsp::EPacketOrder;
using gvsp::EPlacement;

// Sets only the three fields that decide the image size. The others keep whatever defaults
// LEADER_FIELDS gives them, so a test that depends on offsets, paddings or the timestamp must set
// them itself.
gvsp::LEADER_FIELDS Leader(uint32_t pixelFormat, uint32_t sizeX, uint32_t sizeY) {
    gvsp::LEADER_FIELDS leader;
    leader.pixelFormat = pixelFormat;
    leader.sizeX = sizeX;
    leader.sizeY = sizeY;
    return leader;
}

// The bit count sits in bits 16 to 23 of the format code: Mono12Packed is 0x010C0006 on the wire,
// and 0x0C is 12. It is the space a pixel takes in memory, not its significant bits, so the
// unpacked Mono10 and Mono12 both count as 16.
TEST(GvspBlock, BitsPerPixelComesFromTheFormatCode) {
    const struct {
        uint32_t format;
        uint32_t bits;
    } cases[] = {
        {gvsp::PIX_MONO8, 8},          {gvsp::PIX_MONO10, 16},        {gvsp::PIX_MONO12, 16},
        {gvsp::PIX_MONO12_PACKED, 12}, {gvsp::PIX_MONO16, 16},        {gvsp::PIX_BAYBG8, 8},
        {gvsp::PIX_RGB8_PACKED, 24},   {gvsp::PIX_BGR8_PACKED, 24},   {gvsp::PIX_BGRA8_PACKED, 32},
        {gvsp::PIX_YUV411_PACKED, 12}, {gvsp::PIX_YUV422_PACKED, 16}, {gvsp::PIX_YUV444_PACKED, 24},
        {gvsp::PIX_RGB12_PACKED, 48},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gvsp::BitsPerPixel(c.format), c.bits) << std::hex << c.format;
    }
}

// P = 1500: 1464 bytes per packet; 640 x 480 Mono8 takes 210 packets, the last 1224 bytes.
TEST(GvspBlock, StandardPacketSizeLayout) {
    // 1500 less 20 bytes of IP header, 8 of UDP and 8 of GVSP leaves 1464.
    EXPECT_EQ(gvsp::PayloadBytesPerPacket(1500), 1464u);
    // A frame size includes the 14-byte Ethernet header, which the packet size P does not.
    EXPECT_EQ(gvsp::PacketSizeFromFrameSize(1514), 1500u);

    uint32_t count = 0;
    ASSERT_TRUE(gvsp::ExpectedPacketCount(1500, Leader(gvsp::PIX_MONO8, 640, 480), count));
    EXPECT_EQ(count, 210u);

    uint64_t offset = 0;
    uint64_t length = 0;
    // Payload ids start at 1 because id 0 belongs to the leader, so a packet's offset is (id - 1)
    // * 1464.
    ASSERT_TRUE(gvsp::SliceForPacket(1500, 1, 640 * 480, offset, length));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, 1464u);
    ASSERT_TRUE(gvsp::SliceForPacket(1500, 210, 640 * 480, offset, length));
    EXPECT_EQ(offset, 209u * 1464u);
    EXPECT_EQ(length, 1224u);
    // 210 packets already cover all 307200 bytes. This false return is what ends the sender loop
    // in the round trip test below.
    EXPECT_FALSE(gvsp::SliceForPacket(1500, 211, 640 * 480, offset, length));

    // The receive rule must arrive at the same offset as the sender's slice for the same id, or
    // the image would be reassembled in the wrong places.
    const gvsp::PLACEMENT last = gvsp::PlacePayload(1500, 210, 1224, 640 * 480, 210);
    EXPECT_EQ(last.result, EPlacement::Placed);
    EXPECT_EQ(last.offset, 209u * 1464u);
}

// The count is the image size in bytes divided by P - 36, rounded up. 1465 x 2 Mono8 is 2930
// bytes, two more than two packets hold, so a third is needed. An image of zero width is not an
// error: the call succeeds with a count of 0.
TEST(GvspBlock, ExpectedPacketCounts) {
    const struct {
        uint32_t packetSize;
        gvsp::LEADER_FIELDS leader;
        uint32_t count;
    } cases[] = {
        {1500, Leader(gvsp::PIX_MONO8, 1464, 2), 2},        // exact multiple
        {1500, Leader(gvsp::PIX_MONO8, 1465, 2), 3},        // one byte over
        {1500, Leader(gvsp::PIX_MONO12_PACKED, 3, 1), 1},   // 36 bits -> 4 bytes
        {9000, Leader(gvsp::PIX_MONO16, 1920, 1080), 463},  // 4147200 / 8964, rounded up
        {9000, Leader(gvsp::PIX_RGB8_PACKED, 2448, 2048), 1678},
        {1500, Leader(gvsp::PIX_MONO8, 0, 480), 0},
        {37, Leader(gvsp::PIX_MONO8, 4096, 4095), 0xFFF000},  // one byte per packet
    };
    for (const auto& c : cases) {
        // A value that no case expects, so a call that returned true without writing the count
        // would show up, also in the case whose count is 0.
        uint32_t count = 12345;
        ASSERT_TRUE(gvsp::ExpectedPacketCount(c.packetSize, c.leader, count))
            << c.leader.sizeX << "x" << c.leader.sizeY;
        EXPECT_EQ(count, c.count) << c.leader.sizeX << "x" << c.leader.sizeY;
    }
}

TEST(GvspBlock, ExpectedPacketCountRejectsUnusableLeaders) {
    const uint32_t widestFormat = 0x01FF0000;  // 255 bits per pixel
    const struct {
        const char* name;
        uint32_t packetSize;
        gvsp::LEADER_FIELDS leader;
    } cases[] = {
        {"P of 36", 36, Leader(gvsp::PIX_MONO8, 640, 480)},
        {"P of 0", 0, Leader(gvsp::PIX_MONO8, 640, 480)},
        {"bits x width x height overflows", 1500, Leader(widestFormat, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"width x height overflows", 1500, Leader(gvsp::PIX_MONO16, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"more packets than 24-bit ids number", 37, Leader(gvsp::PIX_MONO8, 4096, 4096)},
        {"huge but representable image", 9000, Leader(gvsp::PIX_MONO16, 0xFFFFFFFF, 0xFFFF)},
    };
    for (const auto& c : cases) {
        uint32_t count = 12345;
        EXPECT_FALSE(gvsp::ExpectedPacketCount(c.packetSize, c.leader, count)) << c.name;
        // A refusal must leave the caller's count as it was.
        EXPECT_EQ(count, 12345u) << c.name;
    }
    uint64_t bytes = 0;
    EXPECT_FALSE(gvsp::ImageBytes(widestFormat, 0xFFFFFFFF, 0xFFFFFFFF, bytes));
    // Shows that the last case above is refused for its packet count and not for its size: the
    // byte count itself can still be calculated.
    ASSERT_TRUE(gvsp::ImageBytes(gvsp::PIX_MONO16, 0xFFFFFFFF, 0xFFFF, bytes));
    // The cast makes the whole product 64 bits wide; in 32 bits the expected value itself would
    // wrap.
    EXPECT_EQ(bytes, uint64_t{0xFFFFFFFF} * 0xFFFF * 2);
}

// Each case breaks one limit while the other arguments are chosen to stay out of the way. An
// expected count of 0 means that the count is unknown, so only the buffer limits the id: packet
// 300 would start at 299 * 1464 = 437736, beyond the 307200 bytes. The huge length would fit its
// equally huge buffer at offset 0, so only the P - 36 limit can stop it.
TEST(GvspBlock, HostilePlacementsAreRejected) {
    // Packet 210 starts at 305976, which leaves 1224 bytes: a length of 1225 ends one byte past
    // this buffer.
    const uint64_t kBuffer = 640 * 480;
    const struct {
        const char* name;
        uint32_t packetSize;
        uint32_t packetId;
        uint64_t payloadLength;
        uint64_t bufferSize;
        uint32_t expectedCount;
        EPlacement result;
    } cases[] = {
        {"P of 0", 0, 1, 10, kBuffer, 210, EPlacement::BadPacketSize},
        {"P of 36", 36, 1, 0, kBuffer, 210, EPlacement::BadPacketSize},
        {"packet id 0", 1500, 0, 10, kBuffer, 210, EPlacement::BadPacketId},
        {"packet id wider than 24 bits", 1500, 0x1000000, 10, UINT64_MAX, 0,
         EPlacement::BadPacketId},
        {"packet id past the count", 1500, 211, 10, kBuffer, 210, EPlacement::BeyondCount},
        {"payload longer than P - 36", 1500, 1, 1465, kBuffer, 210, EPlacement::TooLong},
        {"huge payload length", 1500, 1, UINT64_MAX, UINT64_MAX, 0, EPlacement::TooLong},
        {"last packet one byte too long", 1500, 210, 1225, kBuffer, 210, EPlacement::BeyondBuffer},
        {"id past a small buffer, count unknown", 1500, 300, 1464, kBuffer, 0,
         EPlacement::BeyondBuffer},
        {"largest offset into a too small buffer", 0xFFFFFFFF, 0xFFFFFF, 1, uint64_t{1} << 40, 0,
         EPlacement::BeyondBuffer},
        {"smallest usable P", 37, 5, 1, 5, 0, EPlacement::Placed},
        {"empty payload at the end", 1500, 210, 0, 209 * 1464, 210, EPlacement::Placed},
    };
    for (const auto& c : cases) {
        const gvsp::PLACEMENT placement = gvsp::PlacePayload(
            c.packetSize, c.packetId, c.payloadLength, c.bufferSize, c.expectedCount);
        EXPECT_EQ(placement.result, c.result) << c.name;
        if (placement.result != EPlacement::Placed) {
            // A refused placement reports offset 0, so the result has to be checked before the
            // offset is used; 0 is also the valid offset of packet 1.
            EXPECT_EQ(placement.offset, 0u) << c.name;
        } else {
            // The promise the receiver's memcpy relies on. Equality is allowed: with P = 37,
            // packet 5 puts its single byte at offset 4 of a 5-byte buffer, and an empty payload
            // may sit exactly at the end.
            EXPECT_LE(placement.offset + c.payloadLength, c.bufferSize) << c.name;
        }
    }
}

// The largest P and the largest id together give an offset of nearly 2^56. That fits in 64 bits,
// but the multiplication has to be done in 64 bits, since either factor alone nearly fills or
// takes up much of a 32-bit value.
TEST(GvspBlock, LargestPlacementDoesNotOverflow) {
    const uint64_t share = 0xFFFFFFFFull - 36;
    // The expected count is left to its default, which sets no limit on the id.
    const gvsp::PLACEMENT placement = gvsp::PlacePayload(0xFFFFFFFF, 0xFFFFFF, share, UINT64_MAX);
    ASSERT_EQ(placement.result, EPlacement::Placed);
    EXPECT_EQ(placement.offset, share * (0xFFFFFF - 1));
}

// Block ids are 16 bits wide and wrap from 65535 to 1, so 0 is not counted as a skipped id: from
// 65000 to 10 the ids 65001..65535 and 1..9 are skipped, 535 + 9 = 544. Up to 0x7FFF steps ahead
// count as forward and 0x8000 or more as late, which is why 1 -> 0x8000 is a gap and 1 -> 0x8001
// is late. A step from 65535 to 0 is still accepted as the next block.
TEST(GvspBlock, BlockIdGaps) {
    const struct {
        uint16_t previous;
        uint16_t current;
        EBlockOrder order;
        uint32_t skipped;
    } cases[] = {
        {5, 5, EBlockOrder::Same, 0},         {1, 2, EBlockOrder::Next, 0},
        {65534, 65535, EBlockOrder::Next, 0}, {65535, 1, EBlockOrder::Next, 0},
        {65535, 0, EBlockOrder::Next, 0},     {65535, 2, EBlockOrder::Gap, 1},
        {65535, 3, EBlockOrder::Gap, 2},      {1, 5, EBlockOrder::Gap, 3},
        {65000, 10, EBlockOrder::Gap, 544},   {1, 0x8000, EBlockOrder::Gap, 0x7FFE},
        {1, 0x8001, EBlockOrder::Late, 0},    {0x8001, 1, EBlockOrder::Gap, 0x7FFE},
        {0x8000, 1, EBlockOrder::Late, 0},    {5, 3, EBlockOrder::Late, 0},
        {1, 65535, EBlockOrder::Late, 0},
    };
    for (const auto& c : cases) {
        const gvsp::BLOCK_STEP step = gvsp::CompareBlockIds(c.previous, c.current);
        EXPECT_EQ(step.order, c.order) << c.previous << " -> " << c.current;
        EXPECT_EQ(step.skipped, c.skipped) << c.previous << " -> " << c.current;
    }
}

// The first argument is the id expected next, not the last one seen. A gap therefore runs from
// that id up to the one before the packet that arrived.
TEST(GvspBlock, PacketIdOrder) {
    gvsp::PACKET_STEP step = gvsp::ComparePacketIds(1, 1);
    EXPECT_EQ(step.order, EPacketOrder::Continue);
    EXPECT_EQ(step.missing.count, 0u);

    // Packets 1..4 arrived, 5 lost: packet 6 reveals it.
    step = gvsp::ComparePacketIds(5, 6);
    EXPECT_EQ(step.order, EPacketOrder::Gap);
    EXPECT_EQ(step.missing.first, 5u);
    EXPECT_EQ(step.missing.last, 5u);
    EXPECT_EQ(step.missing.count, 1u);

    step = gvsp::ComparePacketIds(2, 40);
    EXPECT_EQ(step.order, EPacketOrder::Gap);
    EXPECT_EQ(step.missing.first, 2u);
    EXPECT_EQ(step.missing.last, 39u);
    EXPECT_EQ(step.missing.count, 38u);

    // Nothing seen yet: a first payload packet says the leader is missing.
    step = gvsp::ComparePacketIds(0, 1);
    EXPECT_EQ(step.order, EPacketOrder::Gap);
    EXPECT_EQ(step.missing.first, 0u);
    EXPECT_EQ(step.missing.count, 1u);

    // Any id below the expected one is late. The comparison keeps no history, so it cannot tell a
    // resent packet that fills a hole from a duplicate.
    step = gvsp::ComparePacketIds(7, 5);  // the resent 5 after 6
    EXPECT_EQ(step.order, EPacketOrder::Late);
    EXPECT_EQ(gvsp::ComparePacketIds(7, 6).order, EPacketOrder::Late);  // a duplicate

    // The widest possible gap: ids 0 to kMaxPacketId - 1, which is kMaxPacketId packets.
    step = gvsp::ComparePacketIds(0, gvsp::kMaxPacketId);
    EXPECT_EQ(step.missing.count, gvsp::kMaxPacketId);
}

// Takes the id expected next and the payload count, and returns the tail that no later packet
// would reveal as a gap. Holes before the expected id are not part of it.
TEST(GvspBlock, MissingAtTheDeadline) {
    // Packets 1..8 of 10 arrived: 9 and 10 are asked for.
    gvsp::PACKET_RANGE range = gvsp::MissingAtEnd(9, 10);
    EXPECT_EQ(range.first, 9u);
    EXPECT_EQ(range.last, 10u);
    EXPECT_EQ(range.count, 2u);

    EXPECT_EQ(gvsp::MissingAtEnd(11, 10).count, 0u);  // all there
    EXPECT_EQ(gvsp::MissingAtEnd(40, 10).count, 0u);  // more came than announced
    // Without a count the end of the block is unknown, so nothing can be named as missing.
    EXPECT_EQ(gvsp::MissingAtEnd(1, gvsp::kCountUnknown).count, 0u);
    // The range includes the leader: ids 0 to 3 are four packets, although the block has only
    // three with payload.
    range = gvsp::MissingAtEnd(0, 3);  // only a trailer seen
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.count, 4u);
}

// Pins the record byte by byte. The fields follow each other without padding, so the 64-bit
// timestamp starts at offset 4, and numbers are little-endian. Payload type and paddings are the
// exception: they keep the byte order of the wire.
TEST(GvspBlock, BlockInformationRecordLayout) {
    gvsp::LEADER_FIELDS leader = Leader(gvsp::PIX_BAYRG8, 640, 480);
    leader.payloadType = gvsp::kPayloadTypeImage;
    // Different high and low halves, so that swapped words would be noticed.
    leader.timestamp = 0x0000000500000007ull;
    leader.offsetX = 16;
    leader.offsetY = 32;
    leader.paddingX = 0x0102;
    leader.paddingY = 0x0003;

    SVPATH_BLOCK_INFO info = gvsp::MakeBlockInfo(0xFFFE, leader);
    gvsp::TRAILER_FIELDS trailer;
    trailer.sizeY = 400;
    gvsp::ApplyTrailer(info, trailer);

    uint8_t bytes[sizeof(SVPATH_BLOCK_INFO)];
    std::memcpy(bytes, &info, sizeof bytes);
    const uint8_t expected[60] = {
        0xFE, 0xFF, 0x00, 0x00,                          // block id
        0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // timestamp 5 << 32 | 7
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // payload type bytes 00 01 as they lie
        0x09, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00,  // BayerRG8
        0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // width 640
        0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // height 400, from the trailer
        0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // offsets
        0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,  // paddings as they lie
    };
    // Comparing byte by byte instead of with one memcmp names the offset of each mismatch.
    for (size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(bytes[i], expected[i]) << "offset " << i;
    }
    EXPECT_EQ(info.BlockId(), 0xFFFEu);
    EXPECT_EQ(info.Timestamp(), 0x0000000500000007ull);
    // The accessor reads the wire bytes 00 01 as a little-endian number, so payload type 1 comes
    // back as 0x0100. The paddings below are swapped in the same way: 0x0102 reads as 0x0201.
    EXPECT_EQ(info.PayloadType(), 0x0100u);
    EXPECT_EQ(info.PixelFormat(), gvsp::PIX_BAYRG8);
    EXPECT_EQ(info.SizeX(), 640u);
    EXPECT_EQ(info.SizeY(), 400u);
    EXPECT_EQ(info.OffsetX(), 16u);
    EXPECT_EQ(info.OffsetY(), 32u);
    EXPECT_EQ(info.PaddingX(), 0x0201u);
    EXPECT_EQ(info.PaddingY(), 0x0300u);
}

// The trailer's height replaces the leader's if it is nonzero and either smaller than the leader's
// or the leader's is 0.
TEST(GvspBlock, TrailerHeightCountsOnlyWhenNonzeroAndNotLarger) {
    const struct {
        uint32_t leaderLines;
        uint32_t trailerLines;
        uint64_t height;
    } cases[] = {
        {480, 400, 400},                 // fewer lines were sent
        {480, 480, 480}, {480, 0, 480},  // devices that report 0 lines in every trailer
        {480, 481, 480},                 // more than the leader announced cannot have been sent
        {0, 400, 400},                   // the leader was lost: the trailer is all there is
    };
    for (const auto& c : cases) {
        SVPATH_BLOCK_INFO info =
            gvsp::MakeBlockInfo(1, Leader(gvsp::PIX_MONO8, 640, c.leaderLines));
        gvsp::TRAILER_FIELDS trailer;
        trailer.sizeY = c.trailerLines;
        gvsp::ApplyTrailer(info, trailer);
        EXPECT_EQ(info.SizeY(), c.height) << c.leaderLines << " / " << c.trailerLines;
    }
}

TEST(GvspBlock, BlockWithoutLeaderCarriesOnlyTheTrailerHeight) {
    SVPATH_BLOCK_INFO info;
    gvsp::TRAILER_FIELDS trailer;
    trailer.sizeY = 400;
    gvsp::ApplyTrailer(info, trailer);
    SVPATH_BLOCK_INFO expected;
    expected.SetSizeY(400);
    // Comparing the whole record shows that ApplyTrailer touches nothing but the height.
    EXPECT_EQ(0, std::memcmp(&info, &expected, sizeof info));
}

// A camera's whole block, built with the builders, sent out of order with one packet
// duplicated, and reassembled with the receive rules into an exact copy of the image.
TEST(GvspBlock, BlockRoundTripThroughBuildersAndReceiveRules) {
    // P = 576 leaves 540 bytes per packet, so the 6730 image bytes take 13 packets, the last with
    // 250 bytes.
    const uint32_t kPacketSize = 576;  // small packets: many of them
    // An odd number of 12-bit pixels: 53844 bits are 6730.5 bytes, and the size is rounded down to
    // 6730.
    const gvsp::LEADER_FIELDS sent = Leader(gvsp::PIX_MONO12_PACKED, 641, 7);
    uint64_t imageBytes = 0;
    ASSERT_TRUE(gvsp::ImageBytes(sent.pixelFormat, sent.sizeX, sent.sizeY, imageBytes));
    ASSERT_EQ(imageBytes, 641u * 7u * 12u / 8u);
    std::vector<uint8_t> image(imageBytes);
    for (size_t i = 0; i < image.size(); ++i) {
        // The pattern repeats every 256 bytes, which does not divide 540, and no two of the 13
        // slices begin alike. A slice copied to another packet's place would fail the final
        // comparison.
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    }

    // Sender.
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> packet(kPacketSize);
    packet.resize(gvsp::BuildLeader(packet.data(), packet.size(), 42, sent));
    datagrams.push_back(packet);
    uint32_t packetId = 1;
    uint64_t offset = 0;
    uint64_t length = 0;
    // Leaves packetId at 14, one past the last payload packet, which is the id the trailer must
    // carry.
    while (gvsp::SliceForPacket(kPacketSize, packetId, imageBytes, offset, length)) {
        packet.assign(kPacketSize - 28, 0);  // the UDP payload: P less IP and UDP headers
        packet.resize(gvsp::BuildPayload(packet.data(), packet.size(), 42, packetId,
                                         image.data() + offset, length));
        // A builder returns 0 when it refuses, which the resize above turns into an empty packet.
        ASSERT_FALSE(packet.empty());
        datagrams.push_back(packet);
        ++packetId;
    }
    gvsp::TRAILER_FIELDS trailerFields;
    trailerFields.sizeY = sent.sizeY;
    packet.assign(gvsp::kTrailerSize, 0);
    ASSERT_NE(gvsp::BuildTrailer(packet.data(), packet.size(), 42, packetId, trailerFields), 0u);
    datagrams.push_back(packet);
    // Payload packets sit at the index equal to their id, since the leader is at 0. After the swap
    // and the insertion below, the order is 0 1 2 5 4 3 6 7 2 8 and so on to the trailer.
    std::swap(datagrams[3], datagrams[5]);
    const std::vector<uint8_t> duplicate = datagrams[2];
    datagrams.insert(datagrams.begin() + 8, duplicate);

    // Receiver.
    std::vector<uint8_t> buffer(imageBytes, 0);
    uint32_t expected = gvsp::kCountUnknown;
    uint32_t nextExpected = 0;
    uint32_t placed = 0;
    uint32_t late = 0;
    uint32_t missing = 0;
    SVPATH_BLOCK_INFO info;
    bool trailerSeen = false;
    for (const auto& datagram : datagrams) {
        const gvsp::PACKET_INFO p = gvsp::ClassifyPacket(datagram.data(), datagram.size());
        ASSERT_EQ(p.blockId, 42);
        if (p.kind == gvsp::EPacketKind::Leader) {
            gvsp::LEADER_FIELDS leader;
            ASSERT_TRUE(gvsp::ReadLeader(datagram.data(), datagram.size(), leader));
            // The count comes from the received leader alone, and the placements below use it as
            // their limit.
            ASSERT_TRUE(gvsp::ExpectedPacketCount(kPacketSize, leader, expected));
            info = gvsp::MakeBlockInfo(p.blockId, leader);
            nextExpected = 1;
        } else if (p.kind == gvsp::EPacketKind::Payload) {
            const gvsp::PACKET_STEP step = gvsp::ComparePacketIds(nextExpected, p.packetId);
            // Added for every payload packet, which is right only because a late packet reports
            // nothing missing.
            missing += step.missing.count;
            if (step.order == EPacketOrder::Late) {
                ++late;
            } else {
                // Only a packet that is not late moves the expected id. If the late 4 and 3 moved
                // it back, packet 6 would report a second gap of 4..5.
                nextExpected = p.packetId + 1;
            }
            // Late packets are placed too: the offset depends only on the id, so they fill their
            // holes, and the duplicate rewrites the same bytes.
            const gvsp::PLACEMENT where = gvsp::PlacePayload(
                kPacketSize, p.packetId, p.payloadLength, buffer.size(), expected);
            ASSERT_EQ(where.result, EPlacement::Placed) << p.packetId;
            std::memcpy(buffer.data() + where.offset, p.payload, p.payloadLength);
            ++placed;
        } else {
            ASSERT_EQ(p.kind, gvsp::EPacketKind::Trailer);
            gvsp::TRAILER_FIELDS trailer;
            ASSERT_TRUE(gvsp::ReadTrailer(datagram.data(), datagram.size(), trailer));
            // The trailer takes the id after the last payload packet, here 14.
            EXPECT_EQ(p.packetId, expected + 1);
            gvsp::ApplyTrailer(info, trailer);
            trailerSeen = true;
        }
    }
    EXPECT_TRUE(trailerSeen);
    EXPECT_EQ(expected, packetId - 1);
    EXPECT_EQ(placed, expected + 1);  // one duplicate
    EXPECT_EQ(missing, 2u);           // the swap made 3..4 look missing at 5
    EXPECT_EQ(late, 3u);              // 3, 4 after 5, and the duplicate 2
    EXPECT_EQ(buffer, image);
    EXPECT_EQ(info.BlockId(), 42u);
    EXPECT_EQ(info.SizeX(), 641u);
    EXPECT_EQ(info.SizeY(), 7u);
    EXPECT_EQ(info.PixelFormat(), gvsp::PIX_MONO12_PACKED);
}

}  // namespace
