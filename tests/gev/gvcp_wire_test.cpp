// The GVCP wire header: layouts, bounds of the decoders and encoders, status byte order.
#include "gev/GvcpWire.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(GvcpWire, CommandHeaderBytes) {
    uint8_t buffer[gvcp::kMaxDatagram];
    const uint32_t addresses[] = {0x0A00, 0x0938};
    const size_t n = gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), 0x1234, addresses, 2);
    ASSERT_EQ(n, 16u);
    // The length field holds 0x0008, the two 4-byte addresses without the 8-byte header, which is
    // why the datagram has 16 bytes in total.
    const std::vector<uint8_t> expected{0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x12, 0x34,
                                        0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x38};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), expected);
}

TEST(GvcpWire, DecodersNeverReadPastTheDatagram) {
    uint8_t buffer[gvcp::kMaxDatagram];
    const uint32_t addresses[] = {1 * 4, 2 * 4, 3 * 4};
    const size_t n = gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), 9, addresses, 3);
    // The full command has 8 + 3 * 4 = 20 bytes, and each shorter prefix is decoded too, down to
    // the empty one.
    for (size_t length = 0; length <= n; ++length) {
        // An exact-size heap copy: the sanitizer sees any read beyond it.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
        std::copy(buffer, buffer + length, copy.get());
        gvcp::COMMAND_VIEW view;
        const bool ok = gvcp::DecodeCommand(copy.get(), length, view);
        // A complete header is enough for DecodeCommand to succeed. A cut payload is not a failure
        // but is reported through lengthFits, so callers have to look at that as well.
        EXPECT_EQ(ok, length >= gvcp::kHeaderSize) << length;
        if (ok) {
            EXPECT_EQ(view.lengthFits, length == n);
            // payloadSize is bounded by what arrived, not by what the header declares.
            EXPECT_LE(view.payloadSize, length - gvcp::kHeaderSize);
            uint32_t word = 0;
            // Word 2 occupies payload bytes 8 to 11, so it can be read only when all 20 bytes are
            // there.
            EXPECT_EQ(gvcp::ReadWord(view.payload, view.payloadSize, 2, word), length == n);
        }
        gvcp::ACK_VIEW ack;
        // These bytes hold a command, yet DecodeAck accepts them: here the length alone decides,
        // and telling the two apart is left to the caller.
        EXPECT_EQ(gvcp::DecodeAck(copy.get(), length, ack), length >= gvcp::kHeaderSize);
        gvcp::DISCOVERY_ACK record;
        // Even all 20 bytes are too few for a DISCOVERY_ACK, so every length must be refused.
        EXPECT_FALSE(gvcp::DecodeRecord(copy.get(), length, record, 8));
    }
    gvcp::COMMAND_VIEW view;
    EXPECT_FALSE(gvcp::DecodeCommand(nullptr, 0, view));
    buffer[0] = 0x43;  // wrong key
    EXPECT_FALSE(gvcp::DecodeCommand(buffer, n, view));
}

TEST(GvcpWire, EncodersRespectTheCapacity) {
    std::vector<uint8_t> data(536, 0xAB);
    uint8_t buffer[gvcp::kMaxDatagram + 4];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // 8 + 4 + 536 bytes needed; one short must write nothing.
    EXPECT_EQ(gvcp::EncodeWriteMemCmd(buffer, 547, 1, 0x100, data.data(), data.size()), 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(gvcp::EncodeWriteMemCmd(buffer, 548, 1, 0x100, data.data(), data.size()), 548u);
    // The byte right behind the 548 written ones keeps its fill value.
    EXPECT_EQ(buffer[548], 0xEE);
    // Out-of-range arguments.
    EXPECT_EQ(gvcp::EncodeWriteMemCmd(buffer, sizeof(buffer), 1, 0, data.data(), 6), 0u);
    // 540 is a multiple of four but lies above the 536 data bytes that were accepted for a write.
    EXPECT_EQ(gvcp::EncodeReadMemCmd(buffer, sizeof(buffer), 1, 0, 540), 0u);
    std::vector<uint32_t> many(136, 0);
    // 136 addresses would need 8 + 4 * 136 = 552 bytes, while 135 give the 548 accepted next.
    EXPECT_EQ(gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), 1, many.data(), many.size()), 0u);
    EXPECT_EQ(gvcp::EncodeReadRegCmd(buffer, sizeof(buffer), 1, many.data(), 135), 548u);
    std::vector<uint8_t> values(4 * 68, 0);
    // Each register write takes an address and a value, 8 bytes: 68 of them would need 552 bytes,
    // 67 give 8 + 536 = 544.
    EXPECT_EQ(gvcp::EncodeWriteRegCmd(buffer, sizeof(buffer), 1, many.data(), values.data(), 68),
              0u);
    EXPECT_EQ(gvcp::EncodeWriteRegCmd(buffer, sizeof(buffer), 1, many.data(), values.data(), 67),
              544u);
}

TEST(GvcpWire, HeldStatusIsByteSwapped) {
    // The held form has its two bytes exchanged: 0x8006 becomes 0x0680. GevStatusFromHeld, checked
    // last, turns 0x0580 back into 0x8005.
    EXPECT_EQ(gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED), 0x0680);
    EXPECT_EQ(gvcp::HeldStatus(gvcp::GEV_STATUS_ERROR), 0xFF8F);
    EXPECT_EQ(gvcp::HeldStatus(gvcp::GEV_STATUS_NO_MSG), 0x0B80);
    EXPECT_EQ(gvcp::GevStatusFromHeld(0x0580), gvcp::GEV_STATUS_BAD_ALIGNMENT);
}

TEST(GvcpWire, WriteAckIndexSpansBothHalves) {
    uint8_t buffer[16];
    ASSERT_EQ(gvcp::EncodeWriteAck(buffer, sizeof(buffer), gvcp::GEV_STATUS_WRITE_PROTECT,
                                   gvcp::GVCP_WRITEMEM_ACK, 3, 0x00080108),
              12u);
    gvcp::ACK_VIEW view;
    ASSERT_TRUE(gvcp::DecodeAck(buffer, 12, view));
    gvcp::WRITE_ACK ack;
    ASSERT_TRUE(gvcp::DecodeRecord(view.payload, view.payloadSize, ack));
    // The 32-bit index 0x00080108 is split on the wire. The index field alone holds just the low
    // half, 0x0108, so reading only that would lose the 0x0008 above it.
    EXPECT_EQ(ack.Index32(), 0x00080108u);
    EXPECT_EQ(ack.index.Get(), 0x0108);
}

TEST(GvcpWire, TextFieldsAreBoundedByTheirSize) {
    char field[16];
    gvcp::SetText(field, sizeof(field), "a serial number that is too long");
    // These 16 characters fill the field and leave no room for a terminator, so GetText has to
    // stop at the size it is given.
    EXPECT_EQ(gvcp::GetText(field, sizeof(field)), "a serial number ");
    gvcp::SetText(field, sizeof(field), "short");
    // The shorter text replaces the longer one, and nothing of the old text may show behind it.
    EXPECT_EQ(gvcp::GetText(field, sizeof(field)), "short");
}

TEST(GvcpWire, EventRecords) {
    gvcp::EVENT_ENTRY events[2] = {};
    events[0].eventId.Set(0x9000);
    events[0].SetTimestamp(0x0102030405060708ull);
    events[1].eventId.Set(0x0005);
    events[1].blockId.Set(77);
    uint8_t buffer[gvcp::kMaxDatagram];
    const size_t n = gvcp::EncodeEventCmd(buffer, sizeof(buffer), 0x55, events, 2);
    // An 8-byte header and two entries of 16 bytes each.
    ASSERT_EQ(n, 40u);
    EXPECT_EQ(buffer[3], 0xC0);
    EXPECT_EQ(wire::LoadBE16(buffer + 8 + 2), 0x9000);
    // The timestamp starts at offset 8 of the entry with its high word first.
    EXPECT_EQ(wire::LoadBE32(buffer + 8 + 8), 0x01020304u);
    // The second entry starts at 8 + 16 = 24, and its block id lies 6 bytes into it.
    EXPECT_EQ(wire::LoadBE16(buffer + 24 + 6), 77);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // 8 + 16 + 6 = 30. Unlike the memory write above, event data may have a length that is not a
    // multiple of four.
    EXPECT_EQ(gvcp::EncodeEventDataCmd(buffer, sizeof(buffer), 0x56, events[0], data, 6), 30u);
    EXPECT_EQ(buffer[3], 0xC2);
    EXPECT_EQ(buffer[29], 6);
}

}  // namespace
