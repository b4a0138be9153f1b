// GVSP packet layouts: exact wire bytes of what we build, build -> parse round trips, and
// hostile datagrams that must be classified invalid without reading past their end.
// Hostile inputs live in heap buffers of exactly their length, so that AddressSanitizer
// catches any read beyond it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gev/GvspPacket.h"
#include "gev/PixelFormats.h"

namespace {

using gvsp::EInvalidReason;
using gvsp::EPacketKind;

// A copy of bytes[0, length) in a heap block of exactly length bytes.
std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t* bytes, size_t length) {
    // An empty input gets a block of one byte, so a read of that first byte would go unnoticed by
    // AddressSanitizer in this one case.
    auto copy = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
    // The data() of an empty vector may be null, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (length != 0) {
        std::memcpy(copy.get(), bytes, length);
    }
    return copy;
}

// Nearly all fields hold bytes that differ from each other, so a swapped byte order or two
// exchanged fields changes the wire image.
gvsp::LEADER_FIELDS SampleLeader() {
    gvsp::LEADER_FIELDS fields;
    fields.payloadType = gvsp::kPayloadTypeImage;
    fields.timestamp = 0x0102030405060708ull;
    fields.pixelFormat = gvsp::PIX_MONO12_PACKED;
    fields.sizeX = 0x00000280;
    fields.sizeY = 0x000001E0;
    fields.offsetX = 0x11223344;
    fields.offsetY = 0x55667788;
    fields.paddingX = 0xA1B2;
    fields.paddingY = 0xC3D4;
    return fields;
}

TEST(GvspPacket, LeaderWireBytesAreBigEndianAtTheirOffsets) {
    // Four spare bytes filled with 0xEE show whether the builder writes past the end of the
    // leader.
    uint8_t packet[gvsp::kLeaderSize + 4];
    std::memset(packet, 0xEE, sizeof packet);
    // The status is the last argument but the first field on the wire. Callers that leave it out
    // send kStatusSuccess, as the round trip below checks.
    ASSERT_EQ(gvsp::BuildLeader(packet, sizeof packet, 0xBEEF, SampleLeader(), 0x1234),
              gvsp::kLeaderSize);

    // The 8-byte header and 36 bytes of leader fields make 44 bytes in total.
    const uint8_t expected[gvsp::kLeaderSize] = {
        0x12, 0x34, 0xBE, 0xEF, 0x01, 0x00, 0x00, 0x00,  // status, block id, leader, id 0
        0x00, 0x00, 0x00, 0x01,                          // reserved, payload type image
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // timestamp high, low
        0x01, 0x0C, 0x00, 0x06,                          // Mono12Packed
        0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0,  // 640 x 480
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // offsets
        0xA1, 0xB2, 0xC3, 0xD4,                          // paddings
    };
    EXPECT_EQ(0, std::memcmp(packet, expected, sizeof expected));
    EXPECT_EQ(packet[gvsp::kLeaderSize], 0xEE) << "builder wrote past the leader";
}

TEST(GvspPacket, LeaderRoundTrip) {
    uint8_t packet[gvsp::kLeaderSize];
    // 65535 is the largest block id, so both of its bytes have to survive the trip.
    ASSERT_EQ(gvsp::BuildLeader(packet, sizeof packet, 65535, SampleLeader()), gvsp::kLeaderSize);

    const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet, sizeof packet);
    EXPECT_EQ(info.kind, EPacketKind::Leader);
    EXPECT_EQ(info.invalidReason, EInvalidReason::None);
    EXPECT_EQ(info.status, gvsp::kStatusSuccess);
    EXPECT_EQ(info.blockId, 65535);
    EXPECT_EQ(info.packetId, 0u);
    // The payload pointer refers to the caller's buffer and not to a copy, so it is valid only as
    // long as that buffer is.
    EXPECT_EQ(info.payload, packet + gvsp::kHeaderSize);
    EXPECT_EQ(info.payloadLength, gvsp::kLeaderSize - gvsp::kHeaderSize);

    gvsp::LEADER_FIELDS read;
    ASSERT_TRUE(gvsp::ReadLeader(packet, sizeof packet, read));
    const gvsp::LEADER_FIELDS sent = SampleLeader();
    EXPECT_EQ(read.payloadType, sent.payloadType);
    EXPECT_EQ(read.timestamp, sent.timestamp);
    EXPECT_EQ(read.pixelFormat, sent.pixelFormat);
    EXPECT_EQ(read.sizeX, sent.sizeX);
    EXPECT_EQ(read.sizeY, sent.sizeY);
    EXPECT_EQ(read.offsetX, sent.offsetX);
    EXPECT_EQ(read.offsetY, sent.offsetY);
    EXPECT_EQ(read.paddingX, sent.paddingX);
    EXPECT_EQ(read.paddingY, sent.paddingY);
}

// The packet id takes the three bytes after the format byte. 0x123456 has a different value in
// each, so a lost or swapped byte would show.
TEST(GvspPacket, PayloadRoundTrip) {
    const uint8_t data[] = {9, 8, 7, 6, 5};
    // Exactly header plus data: the builder must accept a buffer without a spare byte.
    uint8_t packet[gvsp::kHeaderSize + sizeof data];
    ASSERT_EQ(gvsp::BuildPayload(packet, sizeof packet, 7, 0x123456, data, sizeof data),
              sizeof packet);
    const uint8_t header[] = {0x00, 0x00, 0x00, 0x07, 0x03, 0x12, 0x34, 0x56};
    EXPECT_EQ(0, std::memcmp(packet, header, sizeof header));

    const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet, sizeof packet);
    EXPECT_EQ(info.kind, EPacketKind::Payload);
    EXPECT_EQ(info.blockId, 7);
    EXPECT_EQ(info.packetId, 0x123456u);
    ASSERT_EQ(info.payloadLength, sizeof data);
    EXPECT_EQ(0, std::memcmp(info.payload, data, sizeof data));
}

TEST(GvspPacket, TrailerRoundTripAndDataOverrun) {
    uint8_t packet[gvsp::kTrailerSize];
    gvsp::TRAILER_FIELDS fields;
    fields.sizeY = 400;
    ASSERT_EQ(gvsp::BuildTrailer(packet, sizeof packet, 3, 211, fields), gvsp::kTrailerSize);
    // Packet id 211 is 0xD3 and the height 400 is 0x0190. The payload type of 1 was never set
    // here; it is the default of TRAILER_FIELDS.
    const uint8_t expected[] = {0x00, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0xD3,
                                0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x90};
    EXPECT_EQ(0, std::memcmp(packet, expected, sizeof expected));

    gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet, sizeof packet);
    EXPECT_EQ(info.kind, EPacketKind::Trailer);
    EXPECT_EQ(info.packetId, 211u);
    EXPECT_FALSE(gvsp::IsDataOverrunTrailer(info));
    gvsp::TRAILER_FIELDS read;
    ASSERT_TRUE(gvsp::ReadTrailer(packet, sizeof packet, read));
    EXPECT_EQ(read.sizeY, 400u);
    EXPECT_EQ(read.payloadType, gvsp::kPayloadTypeImage);

    // The height and payload type are still written as usual; only the status and the packet id
    // differ from the first trailer.
    ASSERT_EQ(gvsp::BuildTrailer(packet, sizeof packet, 3, 1, fields, gvsp::kStatusDataOverrun),
              gvsp::kTrailerSize);
    info = gvsp::ClassifyPacket(packet, sizeof packet);
    EXPECT_EQ(info.status, 0x800D);
    EXPECT_TRUE(gvsp::IsDataOverrunTrailer(info));

    // The same status on a payload packet is not a trailer overrun.
    uint8_t payload[gvsp::kHeaderSize];
    // A null data pointer is accepted when the length is 0, which gives a packet of only a header.
    ASSERT_EQ(
        gvsp::BuildPayload(payload, sizeof payload, 3, 1, nullptr, 0, gvsp::kStatusDataOverrun),
        gvsp::kHeaderSize);
    // The check needs both the trailer kind and the overrun status; the status alone is not
    // enough.
    EXPECT_FALSE(gvsp::IsDataOverrunTrailer(gvsp::ClassifyPacket(payload, sizeof payload)));
}

TEST(GvspPacket, EveryFormatButLeaderAndTrailerIsPayload) {
    // Only 0x01 and 0x02 have a kind of their own. 0x7F and 0xFF show that the whole byte is
    // compared, with no bit masked off, and the raw value stays available in packetFormat.
    for (const uint8_t format : {0x00, 0x03, 0x04, 0x7F, 0xFF}) {
        const uint8_t bytes[] = {0, 0, 0, 1, format, 0, 0, 1, 0xAB};
        const auto packet = ExactCopy(bytes, sizeof bytes);
        const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet.get(), sizeof bytes);
        EXPECT_EQ(info.kind, EPacketKind::Payload) << "format " << int{format};
        EXPECT_EQ(info.packetFormat, format);
        EXPECT_EQ(info.payloadLength, 1u);
    }
}

// The length of bytes is the length of the datagram, and reason is the exact refusal
// ClassifyPacket has to give.
struct HOSTILE_CASE {
    const char* name;
    std::vector<uint8_t> bytes;
    EInvalidReason reason;
};

// Covers each minimum length at one byte too few: 7 of 8 for the header, 43 of 44 for a leader and
// 15 of 16 for a trailer. The cases with id 0 are long enough, so the id is the only reason to
// refuse them: 0 is reserved for the leader.
TEST(GvspPacket, HostilePacketsAreInvalid) {
    const std::vector<uint8_t> leaderHeader = {0, 0, 0, 9, 0x01, 0, 0, 0};
    const std::vector<uint8_t> trailerHeader = {0, 0, 0, 9, 0x02, 0, 0, 5};
    // Extends a header to the wanted length with a nonzero filler. It takes the vector by value,
    // so the shared headers stay unchanged for the other cases.
    auto padded = [](std::vector<uint8_t> bytes, size_t length) {
        bytes.resize(length, 0x5A);
        return bytes;
    };
    const HOSTILE_CASE cases[] = {
        {"empty", {}, EInvalidReason::ShortHeader},
        {"one byte", {0x00}, EInvalidReason::ShortHeader},
        {"seven bytes", {0, 0, 0, 1, 0x03, 0, 0}, EInvalidReason::ShortHeader},
        {"leader header only", leaderHeader, EInvalidReason::ShortLeader},
        {"leader of 43 bytes", padded(leaderHeader, 43), EInvalidReason::ShortLeader},
        {"trailer header only", trailerHeader, EInvalidReason::ShortTrailer},
        {"trailer of 15 bytes", padded(trailerHeader, 15), EInvalidReason::ShortTrailer},
        {"trailer with id 0",
         {0, 0, 0, 9, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},
         EInvalidReason::ZeroPacketId},
        {"payload with id 0", {0, 0, 0, 9, 0x03, 0, 0, 0, 1, 2, 3}, EInvalidReason::ZeroPacketId},
        {"header-only payload with id 0",
         {0, 0, 0, 9, 0x03, 0, 0, 0},
         EInvalidReason::ZeroPacketId},
    };
    for (const HOSTILE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = ExactCopy(c.bytes.data(), c.bytes.size());
        const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet.get(), c.bytes.size());
        EXPECT_EQ(info.kind, EPacketKind::Invalid);
        EXPECT_EQ(info.invalidReason, c.reason);
        // An invalid packet gives out no payload, so a caller that forgets to check the kind gets
        // no pointer into the datagram.
        EXPECT_EQ(info.payload, nullptr);
        EXPECT_EQ(info.payloadLength, 0u);
        // The block id can only be read once all 8 header bytes are there; the three shorter cases
        // are left out.
        if (c.bytes.size() >= gvsp::kHeaderSize) {
            EXPECT_EQ(info.blockId, 9) << "header fields stay readable for tracing";
        }
        gvsp::LEADER_FIELDS leader;
        // A marker value that must survive the refused read.
        leader.sizeX = 77;
        EXPECT_FALSE(gvsp::ReadLeader(packet.get(), c.bytes.size(), leader));
        EXPECT_EQ(leader.sizeX, 77u) << "a refused leader leaves the output untouched";
        gvsp::TRAILER_FIELDS trailer;
        trailer.sizeY = 77;
        // Both readers run on every case, so they must check kind, length and packet id themselves
        // and not rely on an earlier ClassifyPacket call.
        EXPECT_FALSE(gvsp::ReadTrailer(packet.get(), c.bytes.size(), trailer));
        EXPECT_EQ(trailer.sizeY, 77u);
    }
    // A null pointer has to be refused before the length is believed.
    EXPECT_EQ(gvsp::ClassifyPacket(nullptr, 100).kind, EPacketKind::Invalid);
}

// Every truncation of a valid leader or trailer is refused and read only within bounds.
TEST(GvspPacket, EveryTruncationOfLeaderAndTrailerIsRefused) {
    uint8_t leader[gvsp::kLeaderSize];
    ASSERT_NE(gvsp::BuildLeader(leader, sizeof leader, 1, SampleLeader()), 0u);
    uint8_t trailer[gvsp::kTrailerSize];
    ASSERT_NE(gvsp::BuildTrailer(trailer, sizeof trailer, 1, 2, gvsp::TRAILER_FIELDS{}), 0u);

    // Lengths 0 to 7 fail on the header and 8 to 43 on the leader's own fields. Each copy is
    // exactly that long, so a read past it is caught.
    for (size_t length = 0; length < gvsp::kLeaderSize; ++length) {
        const auto packet = ExactCopy(leader, length);
        EXPECT_EQ(gvsp::ClassifyPacket(packet.get(), length).kind, EPacketKind::Invalid) << length;
        gvsp::LEADER_FIELDS fields;
        EXPECT_FALSE(gvsp::ReadLeader(packet.get(), length, fields)) << length;
    }
    for (size_t length = 0; length < gvsp::kTrailerSize; ++length) {
        const auto packet = ExactCopy(trailer, length);
        EXPECT_EQ(gvsp::ClassifyPacket(packet.get(), length).kind, EPacketKind::Invalid) << length;
        gvsp::TRAILER_FIELDS fields;
        EXPECT_FALSE(gvsp::ReadTrailer(packet.get(), length, fields)) << length;
    }
}

TEST(GvspPacket, ReadersRefuseTheOtherKind) {
    uint8_t leader[gvsp::kLeaderSize];
    ASSERT_NE(gvsp::BuildLeader(leader, sizeof leader, 1, SampleLeader()), 0u);
    gvsp::TRAILER_FIELDS trailer;
    EXPECT_FALSE(gvsp::ReadTrailer(leader, sizeof leader, trailer));

    // As long as a complete leader but with format 0x03, so only the format byte can be the reason
    // to refuse it. The leader above is likewise longer than a trailer needs to be.
    uint8_t payload[gvsp::kLeaderSize] = {0, 0, 0, 1, 0x03, 0, 0, 1};
    gvsp::LEADER_FIELDS fields;
    EXPECT_FALSE(gvsp::ReadLeader(payload, sizeof payload, fields));
}

// A builder returns 0 and leaves the buffer alone if the buffer is missing or too small, the id is
// 0 or above kMaxPacketId for a payload or trailer, or data is null with a nonzero length.
TEST(GvspPacket, BuildersRefuseWhatCannotBeSent) {
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    const uint8_t data[16] = {};
    const gvsp::LEADER_FIELDS leader = SampleLeader();
    const gvsp::TRAILER_FIELDS trailer;

    EXPECT_EQ(gvsp::BuildLeader(out, gvsp::kLeaderSize - 1, 1, leader), 0u);
    EXPECT_EQ(gvsp::BuildLeader(nullptr, sizeof out, 1, leader), 0u);
    EXPECT_EQ(gvsp::BuildTrailer(out, gvsp::kTrailerSize - 1, 1, 1, trailer), 0u);
    EXPECT_EQ(gvsp::BuildTrailer(out, sizeof out, 1, 0, trailer), 0u);
    EXPECT_EQ(gvsp::BuildTrailer(out, sizeof out, 1, gvsp::kMaxPacketId + 1, trailer), 0u);
    // One byte short of header plus data. The header alone would fit, so the builder must check
    // the total size before it writes anything.
    EXPECT_EQ(gvsp::BuildPayload(out, gvsp::kHeaderSize + sizeof data - 1, 1, 1, data, sizeof data),
              0u);
    EXPECT_EQ(gvsp::BuildPayload(out, 4, 1, 1, nullptr, 0), 0u);
    EXPECT_EQ(gvsp::BuildPayload(out, sizeof out, 1, 0, data, sizeof data), 0u);
    EXPECT_EQ(gvsp::BuildPayload(out, sizeof out, 1, gvsp::kMaxPacketId + 1, data, sizeof data),
              0u);
    EXPECT_EQ(gvsp::BuildPayload(out, sizeof out, 1, 1, nullptr, 3), 0u);
    // One check covers all the refusals above, so it has to stay ahead of the successful build
    // below, which does fill the buffer.
    for (const uint8_t byte : out) {
        ASSERT_EQ(byte, 0xEE) << "a refused build wrote into the buffer";
    }

    // The limit is inclusive: kMaxPacketId itself can be sent and is read back unchanged.
    EXPECT_EQ(gvsp::BuildPayload(out, sizeof out, 1, gvsp::kMaxPacketId, data, sizeof data),
              gvsp::kHeaderSize + sizeof data);
    EXPECT_EQ(gvsp::ClassifyPacket(out, gvsp::kHeaderSize + sizeof data).packetId,
              gvsp::kMaxPacketId);
}

}  // namespace
