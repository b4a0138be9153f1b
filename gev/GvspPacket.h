// GVSP stream packet layouts (data leader, data payload, data trailer) and the
// functions that read and write them. The filter capture engine, the dedicated-NIC
// driver, the socket receive path and the virtual camera all go through this header,
// so that every receive path agrees on what a datagram means and every sender emits
// the same bytes.
//
// All functions are pure: they read only the bytes they are given (never beyond the
// stated length), keep no state and may be called from any thread. Packet bytes are
// never cast to the structs below; the structs fix the layout (sizes and offsets are
// checked at compile time) and the accessors read and write big-endian fields at
// those offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gev/ByteOrder.h"

namespace gvsp {

constexpr size_t kHeaderSize = 8;    // status, block id, packet format, packet id
constexpr size_t kLeaderSize = 44;   // header + image leader fields
constexpr size_t kTrailerSize = 16;  // header + reserved, payload type, size y

constexpr uint8_t kFormatLeader = 1;
constexpr uint8_t kFormatTrailer = 2;
constexpr uint8_t kFormatPayload = 3;  // what we send; receivers take any other value as payload

constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusDataOverrun = 0x800D;

constexpr uint16_t kPayloadTypeImage = 0x0001;

constexpr uint32_t kMaxPacketId = 0x00FFFFFF;  // packet ids are 24 bits wide

// ---------------------------------------------------------------------------------------
// Wire layouts, offsets from the start of the UDP payload; every multi-byte field is
// big-endian on the wire.

#pragma pack(push, 1)
struct GVSP_HEADER {
    uint8_t status[2];
    uint8_t blockId[2];
    uint8_t packetFormat;
    uint8_t packetId[3];
};

struct GVSP_LEADER {
    GVSP_HEADER header;
    uint8_t reserved[2];
    uint8_t payloadType[2];
    uint8_t timestampHigh[4];
    uint8_t timestampLow[4];
    uint8_t pixelFormat[4];
    uint8_t sizeX[4];
    uint8_t sizeY[4];
    uint8_t offsetX[4];
    uint8_t offsetY[4];
    uint8_t paddingX[2];
    uint8_t paddingY[2];
};

struct GVSP_TRAILER {
    GVSP_HEADER header;
    uint8_t reserved[2];
    uint8_t payloadType[2];
    uint8_t sizeY[4];
};
#pragma pack(pop)

static_assert(sizeof(GVSP_HEADER) == kHeaderSize);
static_assert(offsetof(GVSP_HEADER, status) == 0);
static_assert(offsetof(GVSP_HEADER, blockId) == 2);
static_assert(offsetof(GVSP_HEADER, packetFormat) == 4);
static_assert(offsetof(GVSP_HEADER, packetId) == 5);

static_assert(sizeof(GVSP_LEADER) == kLeaderSize);
static_assert(offsetof(GVSP_LEADER, reserved) == 8);
static_assert(offsetof(GVSP_LEADER, payloadType) == 10);
static_assert(offsetof(GVSP_LEADER, timestampHigh) == 12);
static_assert(offsetof(GVSP_LEADER, timestampLow) == 16);
static_assert(offsetof(GVSP_LEADER, pixelFormat) == 20);
static_assert(offsetof(GVSP_LEADER, sizeX) == 24);
static_assert(offsetof(GVSP_LEADER, sizeY) == 28);
static_assert(offsetof(GVSP_LEADER, offsetX) == 32);
static_assert(offsetof(GVSP_LEADER, offsetY) == 36);
static_assert(offsetof(GVSP_LEADER, paddingX) == 40);
static_assert(offsetof(GVSP_LEADER, paddingY) == 42);

static_assert(sizeof(GVSP_TRAILER) == kTrailerSize);
static_assert(offsetof(GVSP_TRAILER, reserved) == 8);
static_assert(offsetof(GVSP_TRAILER, payloadType) == 10);
static_assert(offsetof(GVSP_TRAILER, sizeY) == 12);

using wire::LoadBE16;
using wire::LoadBE24;
using wire::LoadBE32;
using wire::StoreBE16;
using wire::StoreBE24;
using wire::StoreBE32;

// ---------------------------------------------------------------------------------------
// Parsing

enum class EPacketKind : uint8_t { Invalid, Leader, Payload, Trailer };

// Why a packet was classified invalid; None for valid packets.
enum class EInvalidReason : uint8_t {
    None,
    ShortHeader,   // fewer than 8 bytes: not even the header can be read
    ShortLeader,   // leader of fewer than 44 bytes
    ShortTrailer,  // trailer of fewer than 16 bytes
    ZeroPacketId,  // payload or trailer with packet id 0, which only the leader may carry
};

// What one datagram is. The header fields are filled whenever the datagram holds the
// 8-byte header, also when the rest of it is invalid, so that receive paths can count
// and trace such packets.
struct PACKET_INFO {
    EPacketKind kind = EPacketKind::Invalid;
    EInvalidReason invalidReason = EInvalidReason::ShortHeader;
    uint8_t packetFormat = 0;
    uint16_t status = 0;
    uint16_t blockId = 0;
    uint32_t packetId = 0;
    // Everything after the header: image data for a payload packet, the format-specific
    // fields for a leader or trailer. Null and 0 for an invalid packet.
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

inline PACKET_INFO ClassifyPacket(const uint8_t* packet, size_t length) {
    PACKET_INFO info;
    if (packet == nullptr || length < kHeaderSize) {
        return info;
    }
    info.status = LoadBE16(packet + offsetof(GVSP_HEADER, status));
    info.blockId = LoadBE16(packet + offsetof(GVSP_HEADER, blockId));
    info.packetFormat = packet[offsetof(GVSP_HEADER, packetFormat)];
    info.packetId = LoadBE24(packet + offsetof(GVSP_HEADER, packetId));

    EPacketKind kind = EPacketKind::Payload;
    EInvalidReason reason = EInvalidReason::None;
    if (info.packetFormat == kFormatLeader) {
        kind = EPacketKind::Leader;
        if (length < kLeaderSize) {
            reason = EInvalidReason::ShortLeader;
        }
    } else if (info.packetFormat == kFormatTrailer) {
        // The trailer carries n + 1; 0 would turn into a count of 2^32 - 1 packets.
        kind = EPacketKind::Trailer;
        if (length < kTrailerSize) {
            reason = EInvalidReason::ShortTrailer;
        } else if (info.packetId == 0) {
            reason = EInvalidReason::ZeroPacketId;
        }
    } else if (info.packetId == 0) {
        // Payload packet k lands at (k - 1) times the packet share: 0 has no place.
        reason = EInvalidReason::ZeroPacketId;
    }
    info.invalidReason = reason;
    if (reason != EInvalidReason::None) {
        return info;
    }
    info.kind = kind;
    info.payload = packet + kHeaderSize;
    info.payloadLength = length - kHeaderSize;
    return info;
}

inline bool IsDataOverrunTrailer(const PACKET_INFO& info) {
    return info.kind == EPacketKind::Trailer && info.status == kStatusDataOverrun;
}

// Image leader fields in host order. Used both to read a leader and to build one.
struct LEADER_FIELDS {
    uint16_t payloadType = kPayloadTypeImage;
    uint64_t timestamp = 0;  // high word << 32 | low word
    uint32_t pixelFormat = 0;
    uint32_t sizeX = 0;
    uint32_t sizeY = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint16_t paddingX = 0;
    uint16_t paddingY = 0;
};

// Trailer fields in host order.
struct TRAILER_FIELDS {
    uint16_t payloadType = kPayloadTypeImage;
    uint32_t sizeY = 0;  // lines actually sent; replaces the leader's size y
};

// False, with out untouched, unless ClassifyPacket takes packet for a valid leader.
inline bool ReadLeader(const uint8_t* packet, size_t length, LEADER_FIELDS& out) {
    // The explicit length test is implied by the classification but lets the compiler
    // see that the reads below stay in bounds.
    if (length < kLeaderSize || ClassifyPacket(packet, length).kind != EPacketKind::Leader) {
        return false;
    }
    out.payloadType = LoadBE16(packet + offsetof(GVSP_LEADER, payloadType));
    out.timestamp = uint64_t{LoadBE32(packet + offsetof(GVSP_LEADER, timestampHigh))} << 32 |
                    LoadBE32(packet + offsetof(GVSP_LEADER, timestampLow));
    out.pixelFormat = LoadBE32(packet + offsetof(GVSP_LEADER, pixelFormat));
    out.sizeX = LoadBE32(packet + offsetof(GVSP_LEADER, sizeX));
    out.sizeY = LoadBE32(packet + offsetof(GVSP_LEADER, sizeY));
    out.offsetX = LoadBE32(packet + offsetof(GVSP_LEADER, offsetX));
    out.offsetY = LoadBE32(packet + offsetof(GVSP_LEADER, offsetY));
    out.paddingX = LoadBE16(packet + offsetof(GVSP_LEADER, paddingX));
    out.paddingY = LoadBE16(packet + offsetof(GVSP_LEADER, paddingY));
    return true;
}

// False, with out untouched, unless ClassifyPacket takes packet for a valid trailer.
inline bool ReadTrailer(const uint8_t* packet, size_t length, TRAILER_FIELDS& out) {
    if (length < kTrailerSize || ClassifyPacket(packet, length).kind != EPacketKind::Trailer) {
        return false;
    }
    out.payloadType = LoadBE16(packet + offsetof(GVSP_TRAILER, payloadType));
    out.sizeY = LoadBE32(packet + offsetof(GVSP_TRAILER, sizeY));
    return true;
}

// ---------------------------------------------------------------------------------------
// Building. Each builder writes one complete datagram (UDP payload) into out and
// returns its length, or 0 without writing when capacity is too small or the packet id
// does not fit in 24 bits.

inline size_t WriteHeader(uint8_t* out, size_t capacity, uint16_t status, uint16_t blockId,
                          uint8_t packetFormat, uint32_t packetId) {
    if (out == nullptr || capacity < kHeaderSize || packetId > kMaxPacketId) {
        return 0;
    }
    StoreBE16(out + offsetof(GVSP_HEADER, status), status);
    StoreBE16(out + offsetof(GVSP_HEADER, blockId), blockId);
    out[offsetof(GVSP_HEADER, packetFormat)] = packetFormat;
    StoreBE24(out + offsetof(GVSP_HEADER, packetId), packetId);
    return kHeaderSize;
}

// The leader always carries packet id 0.
inline size_t BuildLeader(uint8_t* out, size_t capacity, uint16_t blockId,
                          const LEADER_FIELDS& fields, uint16_t status = kStatusSuccess) {
    if (capacity < kLeaderSize ||
        WriteHeader(out, capacity, status, blockId, kFormatLeader, 0) == 0) {
        return 0;
    }
    StoreBE16(out + offsetof(GVSP_LEADER, reserved), 0);
    StoreBE16(out + offsetof(GVSP_LEADER, payloadType), fields.payloadType);
    StoreBE32(out + offsetof(GVSP_LEADER, timestampHigh),
              static_cast<uint32_t>(fields.timestamp >> 32));
    StoreBE32(out + offsetof(GVSP_LEADER, timestampLow), static_cast<uint32_t>(fields.timestamp));
    StoreBE32(out + offsetof(GVSP_LEADER, pixelFormat), fields.pixelFormat);
    StoreBE32(out + offsetof(GVSP_LEADER, sizeX), fields.sizeX);
    StoreBE32(out + offsetof(GVSP_LEADER, sizeY), fields.sizeY);
    StoreBE32(out + offsetof(GVSP_LEADER, offsetX), fields.offsetX);
    StoreBE32(out + offsetof(GVSP_LEADER, offsetY), fields.offsetY);
    StoreBE16(out + offsetof(GVSP_LEADER, paddingX), fields.paddingX);
    StoreBE16(out + offsetof(GVSP_LEADER, paddingY), fields.paddingY);
    return kLeaderSize;
}

// Header plus data; packet id 0 is refused (it belongs to the leader). data may be null
// when dataLength is 0.
inline size_t BuildPayload(uint8_t* out, size_t capacity, uint16_t blockId, uint32_t packetId,
                           const uint8_t* data, size_t dataLength,
                           uint16_t status = kStatusSuccess) {
    if (packetId == 0 || capacity < kHeaderSize || dataLength > capacity - kHeaderSize ||
        (data == nullptr && dataLength != 0) ||
        WriteHeader(out, capacity, status, blockId, kFormatPayload, packetId) == 0) {
        return 0;
    }
    if (dataLength != 0) {
        std::memcpy(out + kHeaderSize, data, dataLength);
    }
    return kHeaderSize + dataLength;
}

// packetId is n + 1 for a block of n payload packets, so never 0.
inline size_t BuildTrailer(uint8_t* out, size_t capacity, uint16_t blockId, uint32_t packetId,
                           const TRAILER_FIELDS& fields, uint16_t status = kStatusSuccess) {
    if (packetId == 0 || capacity < kTrailerSize ||
        WriteHeader(out, capacity, status, blockId, kFormatTrailer, packetId) == 0) {
        return 0;
    }
    StoreBE16(out + offsetof(GVSP_TRAILER, reserved), 0);
    StoreBE16(out + offsetof(GVSP_TRAILER, payloadType), fields.payloadType);
    StoreBE32(out + offsetof(GVSP_TRAILER, sizeY), fields.sizeY);
    return kTrailerSize;
}

}  // namespace gvsp
