// Rules that turn GVSP packets into an image block: where a payload lands in the image
// buffer, how many payload packets a block has, which block and packet ids are missing
// or late, and the block information record handed out with every finished image.
// Shared by the filter capture engine, the dedicated-NIC driver, the socket receive
// path and the virtual camera.
//
// Every count and offset here comes from packets that a broken or hostile camera may
// have made up, so the arithmetic is done in 64 bits with explicit overflow checks and
// a value that cannot be placed is rejected instead of being turned into an offset.
// All functions are pure and may be called from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gev/GvspPacket.h"
#include "gev/PixelFormats.h"

static_assert(std::endian::native == std::endian::little,
              "SVPATH_BLOCK_INFO is little-endian and read and written in host order");

namespace gvsp {
using wire::LoadLE;
using wire::StoreLE;
}  // namespace gvsp

// Block information of one finished image, as both capture engines return it with the
// image and as the access libraries pass it on: 60 bytes, little-endian, no padding.
// Several 64-bit fields sit at offsets that are not multiples of 8, so the fields are
// byte arrays behind accessors: a reference to a misaligned integer member would be
// undefined behaviour. A block whose leader was lost carries 0 everywhere except the
// height when its trailer came.
struct SVPATH_BLOCK_INFO {
    uint8_t blockId[4] = {};      // the 16-bit GVSP block id, zero-extended
    uint8_t timestamp[8] = {};    // leader's high word << 32 | low word
    uint8_t payloadType[8] = {};  // leader's two payload-type bytes read little-endian, unswapped
    uint8_t pixelFormat[8] = {};
    uint8_t sizeX[8] = {};  // width
    uint8_t sizeY[8] = {};  // height; the trailer's value once a trailer arrived
    uint8_t offsetX[4] = {};
    uint8_t offsetY[4] = {};
    uint8_t paddingX[4] = {};  // leader's two bytes read little-endian, unswapped
    uint8_t paddingY[4] = {};

    uint32_t BlockId() const { return gvsp::LoadLE<uint32_t>(blockId); }
    uint64_t Timestamp() const { return gvsp::LoadLE<uint64_t>(timestamp); }
    uint64_t PayloadType() const { return gvsp::LoadLE<uint64_t>(payloadType); }
    uint64_t PixelFormat() const { return gvsp::LoadLE<uint64_t>(pixelFormat); }
    uint64_t SizeX() const { return gvsp::LoadLE<uint64_t>(sizeX); }
    uint64_t SizeY() const { return gvsp::LoadLE<uint64_t>(sizeY); }
    uint32_t OffsetX() const { return gvsp::LoadLE<uint32_t>(offsetX); }
    uint32_t OffsetY() const { return gvsp::LoadLE<uint32_t>(offsetY); }
    uint32_t PaddingX() const { return gvsp::LoadLE<uint32_t>(paddingX); }
    uint32_t PaddingY() const { return gvsp::LoadLE<uint32_t>(paddingY); }

    void SetBlockId(uint32_t value) { gvsp::StoreLE(blockId, value); }
    void SetTimestamp(uint64_t value) { gvsp::StoreLE(timestamp, value); }
    void SetPayloadType(uint64_t value) { gvsp::StoreLE(payloadType, value); }
    void SetPixelFormat(uint64_t value) { gvsp::StoreLE(pixelFormat, value); }
    void SetSizeX(uint64_t value) { gvsp::StoreLE(sizeX, value); }
    void SetSizeY(uint64_t value) { gvsp::StoreLE(sizeY, value); }
    void SetOffsetX(uint32_t value) { gvsp::StoreLE(offsetX, value); }
    void SetOffsetY(uint32_t value) { gvsp::StoreLE(offsetY, value); }
    void SetPaddingX(uint32_t value) { gvsp::StoreLE(paddingX, value); }
    void SetPaddingY(uint32_t value) { gvsp::StoreLE(paddingY, value); }
};

static_assert(sizeof(SVPATH_BLOCK_INFO) == 60);
static_assert(alignof(SVPATH_BLOCK_INFO) == 1);
static_assert(offsetof(SVPATH_BLOCK_INFO, blockId) == 0);
static_assert(offsetof(SVPATH_BLOCK_INFO, timestamp) == 4);
static_assert(offsetof(SVPATH_BLOCK_INFO, payloadType) == 12);
static_assert(offsetof(SVPATH_BLOCK_INFO, pixelFormat) == 20);
static_assert(offsetof(SVPATH_BLOCK_INFO, sizeX) == 28);
static_assert(offsetof(SVPATH_BLOCK_INFO, sizeY) == 36);
static_assert(offsetof(SVPATH_BLOCK_INFO, offsetX) == 44);
static_assert(offsetof(SVPATH_BLOCK_INFO, offsetY) == 48);
static_assert(offsetof(SVPATH_BLOCK_INFO, paddingX) == 52);
static_assert(offsetof(SVPATH_BLOCK_INFO, paddingY) == 56);
static_assert(std::is_trivially_copyable_v<SVPATH_BLOCK_INFO>);
static_assert(std::is_standard_layout_v<SVPATH_BLOCK_INFO>);

namespace gvsp {

// A stream packet of size P (the stream channel's packet size, counted from the IP
// header) carries 20 bytes IP, 8 bytes UDP, 8 bytes GVSP header and P - 36 bytes of image.
constexpr uint32_t kPacketOverhead = 36;
// An Ethernet frame of such a packet is P + 14 bytes.
constexpr uint32_t kEthernetHeaderSize = 14;

// Image bytes of one full payload packet; 0 when P leaves no room for any.
constexpr uint32_t PayloadBytesPerPacket(uint32_t packetSize) {
    return packetSize > kPacketOverhead ? packetSize - kPacketOverhead : 0;
}

// The capture engines are configured with the Ethernet frame size; this gives P back
// (0, which every rule below rejects, when the frame cannot even hold the headers).
constexpr uint32_t PacketSizeFromFrameSize(uint32_t frameSize) {
    return frameSize > kEthernetHeaderSize ? frameSize - kEthernetHeaderSize : 0;
}

// bits per pixel x sizeX x sizeY / 8 (integer division). False when the product does not
// fit in 64 bits.
inline bool ImageBytes(uint32_t pixelFormat, uint32_t sizeX, uint32_t sizeY, uint64_t& bytes) {
    uint64_t bits = 0;
    if (__builtin_mul_overflow(uint64_t{BitsPerPixel(pixelFormat)}, uint64_t{sizeX}, &bits) ||
        __builtin_mul_overflow(bits, uint64_t{sizeY}, &bits)) {
        return false;
    }
    bytes = bits / 8;
    return true;
}

// Payload packets needed for imageBytes: imageBytes / (P - 36), rounded up. False when P
// is 36 or less, or when the block could not be numbered: its trailer, n + 1, must still
// fit in the 24-bit packet id.
inline bool PacketCountForBytes(uint32_t packetSize, uint64_t imageBytes, uint32_t& count) {
    const uint32_t share = PayloadBytesPerPacket(packetSize);
    if (share == 0) {
        return false;
    }
    const uint64_t n = imageBytes / share + (imageBytes % share != 0 ? 1 : 0);
    if (n >= kMaxPacketId) {
        return false;
    }
    count = static_cast<uint32_t>(n);
    return true;
}

// Payload packets a block will have according to its leader.
inline bool ExpectedPacketCount(uint32_t packetSize, const LEADER_FIELDS& leader, uint32_t& count) {
    uint64_t bytes = 0;
    return ImageBytes(leader.pixelFormat, leader.sizeX, leader.sizeY, bytes) &&
           PacketCountForBytes(packetSize, bytes, count);
}

// The sender's side of placement: which bytes of an image of imageBytes payload packet
// packetId carries. False when the packet lies wholly past the image (or P or the id
// is unusable).
inline bool SliceForPacket(uint32_t packetSize, uint32_t packetId, uint64_t imageBytes,
                           uint64_t& offset, uint64_t& length) {
    const uint64_t share = PayloadBytesPerPacket(packetSize);
    if (share == 0 || packetId == 0 || packetId > kMaxPacketId) {
        return false;
    }
    const uint64_t start = share * (packetId - 1);  // < 2^32 * 2^24: cannot overflow
    if (start >= imageBytes) {
        return false;
    }
    offset = start;
    length = imageBytes - start < share ? imageBytes - start : share;
    return true;
}

// The receiver's side: where the payload of a packet goes in the image buffer.
enum class EPlacement : uint8_t {
    Placed,
    BadPacketSize,  // P of 36 or less: no image data fits in a packet
    BadPacketId,    // 0 (the leader's) or wider than 24 bits
    BeyondCount,    // above the block's expected payload packet count
    TooLong,        // more data than one packet carries (P - 36)
    BeyondBuffer,   // would end past the end of the buffer
};

struct PLACEMENT {
    EPlacement result = EPlacement::BadPacketSize;
    uint64_t offset = 0;  // valid only when result is Placed
};

// Pass for expectedCount when no leader was seen and the count is not known: the
// placement is then bounded by the buffer alone.
constexpr uint32_t kCountUnknown = 0;

// Payload packet k belongs at (P - 36) x (k - 1). Placed guarantees that offset +
// payloadLength <= bufferSize, so the copy stays inside the buffer.
inline PLACEMENT PlacePayload(uint32_t packetSize, uint32_t packetId, uint64_t payloadLength,
                              uint64_t bufferSize, uint32_t expectedCount = kCountUnknown) {
    PLACEMENT placement;
    const uint64_t share = PayloadBytesPerPacket(packetSize);
    if (share == 0) {
        placement.result = EPlacement::BadPacketSize;
    } else if (packetId == 0 || packetId > kMaxPacketId) {
        placement.result = EPlacement::BadPacketId;
    } else if (expectedCount != kCountUnknown && packetId > expectedCount) {
        placement.result = EPlacement::BeyondCount;
    } else if (payloadLength > share) {
        placement.result = EPlacement::TooLong;
    } else {
        // share < 2^32 and packetId < 2^24, and payloadLength <= share: no overflow.
        const uint64_t offset = share * (packetId - 1);
        if (offset + payloadLength > bufferSize) {
            placement.result = EPlacement::BeyondBuffer;
        } else {
            placement.result = EPlacement::Placed;
            placement.offset = offset;
        }
    }
    return placement;
}

// ---------------------------------------------------------------------------------------
// Block ids

enum class EBlockOrder : uint8_t {
    Same,  // the block in progress
    Next,  // the following block, nothing skipped
    Gap,   // a later block with ids skipped in between
    Late,  // a packet of an older block (or one so far ahead it cannot be told apart)
};

struct BLOCK_STEP {
    EBlockOrder order = EBlockOrder::Same;
    uint32_t skipped = 0;  // block ids skipped; non-zero only for Gap
};

// Cameras count block ids 1..65535 and wrap to 1, never using 0. With d the forward
// distance (mod 65536), less one when the ids wrapped, the ids in between number d - 1;
// distances of half the id space or more are taken as packets of an older block.
inline BLOCK_STEP CompareBlockIds(uint16_t previous, uint16_t current) {
    if (current == previous) {
        return {EBlockOrder::Same, 0};
    }
    uint32_t d = (uint32_t{current} - previous) & 0xFFFFu;
    if (current < previous) {
        d -= 1;
    }
    if (d >= 0x8000) {
        return {EBlockOrder::Late, 0};
    }
    if (d <= 1) {
        return {EBlockOrder::Next, 0};
    }
    return {EBlockOrder::Gap, d - 1};
}

// ---------------------------------------------------------------------------------------
// Packet ids inside a block

// A run of packet ids first..last; empty when count is 0.
struct PACKET_RANGE {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t count = 0;
};

enum class EPacketOrder : uint8_t {
    Continue,  // the id that was expected next
    Gap,       // a later id: the ids in between are missing
    Late,      // an earlier id: a late or resent packet
};

struct PACKET_STEP {
    EPacketOrder order = EPacketOrder::Continue;
    PACKET_RANGE missing;  // for Gap: the ids to ask the camera to resend
};

// nextExpected is the id after the last one seen (last + 1), or 0 while nothing of the
// block was seen, so that a lost leader is reported missing too.
inline PACKET_STEP ComparePacketIds(uint32_t nextExpected, uint32_t packetId) {
    if (packetId == nextExpected) {
        return {EPacketOrder::Continue, {}};
    }
    if (packetId < nextExpected) {
        return {EPacketOrder::Late, {}};
    }
    return {EPacketOrder::Gap, {nextExpected, packetId - 1, packetId - nextExpected}};
}

// At a block's deadline: the payload packets after the last one seen that never came,
// nextExpected..expectedCount. Empty when the count is unknown or nothing is missing.
inline PACKET_RANGE MissingAtEnd(uint32_t nextExpected, uint32_t expectedCount) {
    if (expectedCount == kCountUnknown || nextExpected > expectedCount) {
        return {};
    }
    return {nextExpected, expectedCount, expectedCount - nextExpected + 1};
}

// ---------------------------------------------------------------------------------------
// Block information

// The record keeps the payload type and the paddings as the two wire bytes read as a
// little-endian word, i.e. byte-swapped against their real value. Clients rely on it.
constexpr uint32_t WireBytesAsLittleEndian(uint16_t value) {
    return static_cast<uint16_t>(value >> 8 | value << 8);
}

inline SVPATH_BLOCK_INFO MakeBlockInfo(uint16_t blockId, const LEADER_FIELDS& leader) {
    SVPATH_BLOCK_INFO info;
    info.SetBlockId(blockId);
    info.SetTimestamp(leader.timestamp);
    info.SetPayloadType(WireBytesAsLittleEndian(leader.payloadType));
    info.SetPixelFormat(leader.pixelFormat);
    info.SetSizeX(leader.sizeX);
    info.SetSizeY(leader.sizeY);
    info.SetOffsetX(leader.offsetX);
    info.SetOffsetY(leader.offsetY);
    info.SetPaddingX(WireBytesAsLittleEndian(leader.paddingX));
    info.SetPaddingY(WireBytesAsLittleEndian(leader.paddingY));
    return info;
}

// The trailer tells how many lines were really sent, when it tells: its size y replaces the
// leader's only when it is nonzero and not larger (a trailer of 400 lines for a leader of 480
// gives 400). Some devices send 0 lines in every trailer; the leader's height then stands.
// A block whose leader was lost has no height of its own and takes the trailer's.
inline void ApplyTrailer(SVPATH_BLOCK_INFO& info, const TRAILER_FIELDS& trailer) {
    const uint64_t leaderLines = info.SizeY();
    if (trailer.sizeY != 0 && (leaderLines == 0 || trailer.sizeY <= leaderLines)) {
        info.SetSizeY(trailer.sizeY);
    }
}

}  // namespace gvsp
