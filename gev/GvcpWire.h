// GVCP on the wire: command and acknowledge headers, the payloads that the suite and the
// virtual camera exchange, command and acknowledge codes, GigE Vision status codes and the
// bootstrap register map.
//
// Every multi-byte field travels big-endian. Records are made only of byte arrays (alignment 1,
// no padding), so they never depend on host byte order or alignment; the BE16/BE32 members do
// the byte order. Packets are read with DecodeRecord (a bounded copy) and written with the
// Encode* functions, which take the output capacity and write nothing when it is too small.
// Header-only; no state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gev/ByteOrder.h"

namespace gvcp {

// A big-endian field. Get/Set convert; the bytes are also reachable for callers that pass
// values through unchanged (register values, IP addresses kept in network order).
struct BE16 {
    uint8_t bytes[2];
    uint16_t Get() const { return wire::LoadBE16(bytes); }
    void Set(uint16_t v) { wire::StoreBE16(bytes, v); }
};
struct BE32 {
    uint8_t bytes[4];
    uint32_t Get() const { return wire::LoadBE32(bytes); }
    void Set(uint32_t v) { wire::StoreBE32(bytes, v); }
};
static_assert(sizeof(BE16) == 2 && alignof(BE16) == 1);
static_assert(sizeof(BE32) == 4 && alignof(BE32) == 1);

// Copies a record out of a packet. False (and out untouched) when fewer than sizeof(T) bytes
// remain after offset.
template <class T>
bool DecodeRecord(const uint8_t* data, size_t length, T& out, size_t offset = 0) {
    if (data == nullptr || offset > length || length - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, data + offset, sizeof(T));
    return true;
}

// Copies a record into a packet. False when it does not fit.
template <class T>
bool EncodeRecord(uint8_t* out, size_t capacity, const T& record, size_t offset = 0) {
    if (out == nullptr || offset > capacity || capacity - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(out + offset, &record, sizeof(T));
    return true;
}

// Text fields are bounded by their size; a field that is full carries no terminator.
inline std::string GetText(const char* field, size_t size) {
    const char* end = static_cast<const char*>(std::memchr(field, 0, size));
    return std::string(field, end != nullptr ? static_cast<size_t>(end - field) : size);
}
// Writes text zero-padded; text longer than the field is cut at the field size.
inline void SetText(char* field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x10;  // discovery and FORCEIP: the answer may be broadcast
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPayload = 540;  // a 576-byte IP datagram less IP, UDP and GVCP headers
constexpr size_t kMaxDatagram = kHeaderSize + kMaxPayload;

constexpr size_t kMaxReadRegCount = kMaxPayload / 4;     // 135
constexpr size_t kMaxWriteRegCount = kMaxPayload / 8;    // 67
constexpr size_t kMaxMemBytes = kMaxPayload - 4;         // 536: READMEM_ACK / WRITEMEM data
constexpr size_t kMaxEventDataBytes = kMaxPayload - 16;  // 524

// Command and acknowledge codes.
constexpr uint16_t GVCP_DISCOVERY_CMD = 0x0002;
constexpr uint16_t GVCP_DISCOVERY_ACK = 0x0003;
constexpr uint16_t GVCP_FORCEIP_CMD = 0x0004;
constexpr uint16_t GVCP_FORCEIP_ACK = 0x0005;
constexpr uint16_t GVCP_PACKETRESEND_CMD = 0x0040;
constexpr uint16_t GVCP_READREG_CMD = 0x0080;
constexpr uint16_t GVCP_READREG_ACK = 0x0081;
constexpr uint16_t GVCP_WRITEREG_CMD = 0x0082;
constexpr uint16_t GVCP_WRITEREG_ACK = 0x0083;
constexpr uint16_t GVCP_READMEM_CMD = 0x0084;
constexpr uint16_t GVCP_READMEM_ACK = 0x0085;
constexpr uint16_t GVCP_WRITEMEM_CMD = 0x0086;
constexpr uint16_t GVCP_WRITEMEM_ACK = 0x0087;
constexpr uint16_t GVCP_PENDING_ACK = 0x0089;
constexpr uint16_t GVCP_EVENT_CMD = 0x00C0;
constexpr uint16_t GVCP_EVENT_ACK = 0x00C1;
constexpr uint16_t GVCP_EVENTDATA_CMD = 0x00C2;
constexpr uint16_t GVCP_EVENTDATA_ACK = 0x00C3;
constexpr uint16_t GVCP_ACTION_CMD = 0x0100;
constexpr uint16_t GVCP_ACTION_ACK = 0x0101;

// The acknowledge code that answers a command (every command code is even).
constexpr uint16_t AckCodeFor(uint16_t command) {
    return static_cast<uint16_t>(command + 1);
}

// GigE Vision status codes, as the acknowledge carries them (big-endian on the wire).
constexpr uint16_t GEV_STATUS_SUCCESS = 0x0000;
constexpr uint16_t GEV_STATUS_NOT_IMPLEMENTED = 0x8001;
constexpr uint16_t GEV_STATUS_INVALID_PARAMETER = 0x8002;
constexpr uint16_t GEV_STATUS_INVALID_ADDRESS = 0x8003;
constexpr uint16_t GEV_STATUS_WRITE_PROTECT = 0x8004;
constexpr uint16_t GEV_STATUS_BAD_ALIGNMENT = 0x8005;
constexpr uint16_t GEV_STATUS_ACCESS_DENIED = 0x8006;
constexpr uint16_t GEV_STATUS_BUSY = 0x8007;
constexpr uint16_t GEV_STATUS_LOCAL_PROBLEM = 0x8008;
constexpr uint16_t GEV_STATUS_MSG_MISMATCH = 0x8009;
constexpr uint16_t GEV_STATUS_INVALID_PROTOCOL = 0x800A;
constexpr uint16_t GEV_STATUS_NO_MSG = 0x800B;
constexpr uint16_t GEV_STATUS_PACKET_UNAVAILABLE = 0x800C;
constexpr uint16_t GEV_STATUS_DATA_OVERRUN = 0x800D;
constexpr uint16_t GEV_STATUS_INVALID_HEADER = 0x800E;
constexpr uint16_t GEV_STATUS_ERROR = 0x8FFF;

// The library keeps a status as the two packet bytes read as a little-endian word, that is
// with the bytes swapped: GEV_STATUS_ACCESS_DENIED (0x8006) is held as 0x0680.
constexpr uint16_t HeldStatus(uint16_t gevStatus) {
    return static_cast<uint16_t>((gevStatus >> 8) | (gevStatus << 8));
}
constexpr uint16_t GevStatusFromHeld(uint16_t held) {
    return HeldStatus(held);
}

// Standard event identifiers of EVENT_CMD (0x9000 and up are device-specific).
constexpr uint16_t GEV_EVENT_TRIGGER = 0x0001;
constexpr uint16_t GEV_EVENT_START_OF_EXPOSURE = 0x0002;
constexpr uint16_t GEV_EVENT_END_OF_EXPOSURE = 0x0003;
constexpr uint16_t GEV_EVENT_START_OF_TRANSFER = 0x0004;
constexpr uint16_t GEV_EVENT_END_OF_TRANSFER = 0x0005;
constexpr uint16_t GEV_EVENT_PRIMARY_APP_SWITCH = 0x0006;
constexpr uint16_t GEV_EVENT_DEVICE_SPECIFIC = 0x9000;

// ---------------------------------------------------------------------------------------------
// Bootstrap registers
// ---------------------------------------------------------------------------------------------

namespace bootstrap {
constexpr uint32_t VERSION = 0x0000;
constexpr uint32_t DEVICE_MODE = 0x0004;
constexpr uint32_t DEVICE_MAC_HIGH = 0x0008;  // upper two MAC bytes in the low half
constexpr uint32_t DEVICE_MAC_LOW = 0x000C;
constexpr uint32_t IP_CONFIG_OPTIONS = 0x0010;  // supported IP configuration schemes
constexpr uint32_t IP_CONFIG_CURRENT = 0x0014;  // activated IP configuration schemes
constexpr uint32_t CURRENT_IP = 0x0024;
constexpr uint32_t CURRENT_SUBNET_MASK = 0x0034;
constexpr uint32_t CURRENT_DEFAULT_GATEWAY = 0x0044;
constexpr uint32_t MANUFACTURER_NAME = 0x0048;
constexpr uint32_t MODEL_NAME = 0x0068;
constexpr uint32_t DEVICE_VERSION = 0x0088;
constexpr uint32_t MANUFACTURER_INFO = 0x00A8;
constexpr uint32_t SERIAL_NUMBER = 0x00D8;
constexpr uint32_t USER_DEFINED_NAME = 0x00E8;
constexpr uint32_t FIRST_URL = 0x0200;
constexpr uint32_t SECOND_URL = 0x0400;
constexpr uint32_t NUMBER_OF_NETWORK_INTERFACES = 0x0600;
constexpr uint32_t PERSISTENT_IP = 0x064C;
constexpr uint32_t PERSISTENT_SUBNET_MASK = 0x065C;
constexpr uint32_t PERSISTENT_DEFAULT_GATEWAY = 0x066C;
constexpr uint32_t LINK_SPEED = 0x0670;
constexpr uint32_t NUMBER_OF_MESSAGE_CHANNELS = 0x0900;
constexpr uint32_t NUMBER_OF_STREAM_CHANNELS = 0x0904;
constexpr uint32_t GVSP_CAPABILITY = 0x092C;
constexpr uint32_t MESSAGE_CHANNEL_CAPABILITY = 0x0930;
constexpr uint32_t GVCP_CAPABILITY = 0x0934;
constexpr uint32_t HEARTBEAT_TIMEOUT = 0x0938;
constexpr uint32_t TIMESTAMP_TICK_FREQUENCY_HIGH = 0x093C;
constexpr uint32_t TIMESTAMP_TICK_FREQUENCY_LOW = 0x0940;
constexpr uint32_t TIMESTAMP_CONTROL = 0x0944;
constexpr uint32_t TIMESTAMP_VALUE_HIGH = 0x0948;
constexpr uint32_t TIMESTAMP_VALUE_LOW = 0x094C;
constexpr uint32_t DISCOVERY_ACK_DELAY = 0x0950;
constexpr uint32_t GVCP_CONFIGURATION = 0x0954;
constexpr uint32_t PENDING_TIMEOUT = 0x0958;
constexpr uint32_t CCP = 0x0A00;  // control channel privilege
constexpr uint32_t PRIMARY_APPLICATION_PORT = 0x0A04;
constexpr uint32_t PRIMARY_APPLICATION_IP = 0x0A14;
constexpr uint32_t MCP = 0x0B00;   // message channel port
constexpr uint32_t MCDA = 0x0B10;  // message channel destination address
constexpr uint32_t MCTT = 0x0B14;  // message channel transmission timeout, ms
constexpr uint32_t MCRC = 0x0B18;  // message channel retry count
constexpr uint32_t MCSP = 0x0B1C;  // message channel source port
constexpr uint32_t kStreamChannelBase = 0x0D00;
constexpr uint32_t kStreamChannelStride = 0x40;
constexpr uint32_t SCP(uint32_t n) {
    return kStreamChannelBase + kStreamChannelStride * n;
}
constexpr uint32_t SCPS(uint32_t n) {
    return SCP(n) + 0x04;
}
constexpr uint32_t SCPD(uint32_t n) {
    return SCP(n) + 0x08;
}
constexpr uint32_t SCDA(uint32_t n) {
    return SCP(n) + 0x18;
}
constexpr uint32_t SCSP(uint32_t n) {
    return SCP(n) + 0x1C;
}
constexpr uint32_t kManufacturerSpecificStart = 0xA000;

// Field sizes of the text and URL registers.
constexpr size_t kManufacturerNameSize = 32;
constexpr size_t kModelNameSize = 32;
constexpr size_t kDeviceVersionSize = 32;
constexpr size_t kManufacturerInfoSize = 48;
constexpr size_t kSerialNumberSize = 16;
constexpr size_t kUserDefinedNameSize = 16;
constexpr size_t kUrlSize = 512;
}  // namespace bootstrap

// Device mode.
constexpr uint32_t DEVICE_MODE_BIG_ENDIAN = 0x80000000;
constexpr uint32_t DEVICE_MODE_CHARSET_UTF8 = 0x00000001;

// IP configuration schemes (options and current).
constexpr uint32_t IP_CONFIG_PERSISTENT = 0x00000001;
constexpr uint32_t IP_CONFIG_DHCP = 0x00000002;
constexpr uint32_t IP_CONFIG_LLA = 0x00000004;

// GVCP capability.
constexpr uint32_t GVCP_CAP_USER_DEFINED_NAME = 0x80000000;
constexpr uint32_t GVCP_CAP_SERIAL_NUMBER = 0x40000000;
constexpr uint32_t GVCP_CAP_HEARTBEAT_DISABLE = 0x20000000;
constexpr uint32_t GVCP_CAP_LINK_SPEED = 0x10000000;
constexpr uint32_t GVCP_CAP_CCP_APPLICATION = 0x08000000;
constexpr uint32_t GVCP_CAP_EVENTDATA = 0x00000010;
constexpr uint32_t GVCP_CAP_EVENT = 0x00000008;
constexpr uint32_t GVCP_CAP_PACKETRESEND = 0x00000004;
constexpr uint32_t GVCP_CAP_WRITEMEM = 0x00000002;
constexpr uint32_t GVCP_CAP_CONCATENATION = 0x00000001;

// GVCP configuration.
constexpr uint32_t GVCP_CONFIG_HEARTBEAT_DISABLE = 0x00000001;

// Control channel privilege. The switchover bit written alone asks for monitor (read-only)
// access, which the suite's read-only open does.
constexpr uint32_t CCP_EXCLUSIVE = 0x00000001;
constexpr uint32_t CCP_CONTROL = 0x00000002;
constexpr uint32_t CCP_SWITCHOVER_ENABLE = 0x00000004;

// Stream channel packet size register.
constexpr uint32_t SCPS_FIRE_TEST_PACKET = 0x80000000;
constexpr uint32_t SCPS_DO_NOT_FRAGMENT = 0x40000000;
constexpr uint32_t SCPS_PIXEL_ENDIANNESS = 0x20000000;
constexpr uint32_t SCPS_PACKET_SIZE_MASK = 0x0000FFFF;

// Timestamp control.
constexpr uint32_t TIMESTAMP_CONTROL_RESET = 0x00000001;
constexpr uint32_t TIMESTAMP_CONTROL_LATCH = 0x00000002;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// A MAC address as discovery and FORCEIP carry it: two reserved bytes, then the six address
// bytes in wire order (the "high" 16 bits and "low" 32 bits of the standard's tables).
struct MAC_FIELD {
    uint8_t reserved[2];
    uint8_t bytes[6];
    void Get(uint8_t out[6]) const { std::memcpy(out, bytes, 6); }
    void Set(const uint8_t in[6]) { std::memcpy(bytes, in, 6); }
};
static_assert(sizeof(MAC_FIELD) == 8);
static_assert(offsetof(MAC_FIELD, bytes) == 2);

// In front of every command.
struct GVCP_CMD_HEADER {
    uint8_t key;    // kKey
    uint8_t flags;  // kFlagAckRequired, kFlagBroadcastAck
    BE16 command;
    BE16 length;  // payload bytes after the header
    BE16 reqId;
};
static_assert(sizeof(GVCP_CMD_HEADER) == 8);
static_assert(offsetof(GVCP_CMD_HEADER, flags) == 1);
static_assert(offsetof(GVCP_CMD_HEADER, command) == 2);
static_assert(offsetof(GVCP_CMD_HEADER, length) == 4);
static_assert(offsetof(GVCP_CMD_HEADER, reqId) == 6);

// In front of every acknowledge.
struct GVCP_ACK_HEADER {
    BE16 status;
    BE16 answer;
    BE16 length;
    BE16 ackId;
};
static_assert(sizeof(GVCP_ACK_HEADER) == 8);
static_assert(offsetof(GVCP_ACK_HEADER, answer) == 2);
static_assert(offsetof(GVCP_ACK_HEADER, length) == 4);
static_assert(offsetof(GVCP_ACK_HEADER, ackId) == 6);

// The 248-byte discovery acknowledge payload.
struct DISCOVERY_ACK {
    BE16 specVersionMajor;
    BE16 specVersionMinor;
    BE32 deviceMode;
    MAC_FIELD mac;
    BE32 ipConfigOptions;
    BE32 ipConfigCurrent;
    uint8_t reserved2[12];
    BE32 currentIp;
    uint8_t reserved3[12];
    BE32 currentSubnetMask;
    uint8_t reserved4[12];
    BE32 defaultGateway;
    char manufacturerName[32];
    char modelName[32];
    char deviceVersion[32];
    char manufacturerSpecificInfo[48];
    char serialNumber[16];
    char userDefinedName[16];

    void GetMac(uint8_t out[6]) const { mac.Get(out); }
    void SetMac(const uint8_t in[6]) { mac.Set(in); }
};
static_assert(sizeof(DISCOVERY_ACK) == 248);
static_assert(offsetof(DISCOVERY_ACK, deviceMode) == 4);
static_assert(offsetof(DISCOVERY_ACK, mac) + offsetof(MAC_FIELD, bytes) == 10);
static_assert(offsetof(DISCOVERY_ACK, ipConfigOptions) == 16);
static_assert(offsetof(DISCOVERY_ACK, ipConfigCurrent) == 20);
static_assert(offsetof(DISCOVERY_ACK, currentIp) == 36);
static_assert(offsetof(DISCOVERY_ACK, currentSubnetMask) == 52);
static_assert(offsetof(DISCOVERY_ACK, defaultGateway) == 68);
static_assert(offsetof(DISCOVERY_ACK, manufacturerName) == 72);
static_assert(offsetof(DISCOVERY_ACK, modelName) == 104);
static_assert(offsetof(DISCOVERY_ACK, deviceVersion) == 136);
static_assert(offsetof(DISCOVERY_ACK, manufacturerSpecificInfo) == 168);
static_assert(offsetof(DISCOVERY_ACK, serialNumber) == 216);
static_assert(offsetof(DISCOVERY_ACK, userDefinedName) == 232);

// One address/value pair of WRITEREG. The value is kept as raw bytes: callers of the suite
// pass register values already in network order.
struct WRITEREG_ENTRY {
    BE32 address;
    BE32 value;
};
static_assert(sizeof(WRITEREG_ENTRY) == 8);
static_assert(offsetof(WRITEREG_ENTRY, value) == 4);

// READMEM request.
struct READMEM_CMD {
    BE32 address;
    BE16 reserved;
    BE16 count;  // bytes, a multiple of 4
};
static_assert(sizeof(READMEM_CMD) == 8);
static_assert(offsetof(READMEM_CMD, count) == 6);

// Payload of WRITEREG_ACK and WRITEMEM_ACK. The suite reads reserved and index together as
// one 32-bit word (Index32).
struct WRITE_ACK {
    BE16 reserved;
    BE16 index;
    uint32_t Index32() const { return (uint32_t{reserved.Get()} << 16) | index.Get(); }
    void SetIndex32(uint32_t v) {
        reserved.Set(static_cast<uint16_t>(v >> 16));
        index.Set(static_cast<uint16_t>(v));
    }
};
static_assert(sizeof(WRITE_ACK) == 4);
static_assert(offsetof(WRITE_ACK, index) == 2);

// PACKETRESEND request. Packet ids are 24-bit in the low bits.
struct PACKETRESEND_CMD {
    BE16 streamChannelIndex;
    BE16 blockId;
    BE32 firstPacketId;
    BE32 lastPacketId;
};
static_assert(sizeof(PACKETRESEND_CMD) == 12);
static_assert(offsetof(PACKETRESEND_CMD, blockId) == 2);
static_assert(offsetof(PACKETRESEND_CMD, firstPacketId) == 4);
static_assert(offsetof(PACKETRESEND_CMD, lastPacketId) == 8);
constexpr uint32_t kPacketIdMask = 0x00FFFFFF;

// FORCEIP request.
struct FORCEIP_CMD {
    MAC_FIELD mac;
    uint8_t reserved2[12];
    BE32 staticIp;
    uint8_t reserved3[12];
    BE32 staticSubnetMask;
    uint8_t reserved4[12];
    BE32 staticDefaultGateway;

    void GetMac(uint8_t out[6]) const { mac.Get(out); }
    void SetMac(const uint8_t in[6]) { mac.Set(in); }
};
static_assert(sizeof(FORCEIP_CMD) == 56);
static_assert(offsetof(FORCEIP_CMD, mac) + offsetof(MAC_FIELD, bytes) == 2);
static_assert(offsetof(FORCEIP_CMD, staticIp) == 20);
static_assert(offsetof(FORCEIP_CMD, staticSubnetMask) == 36);
static_assert(offsetof(FORCEIP_CMD, staticDefaultGateway) == 52);

// One event of EVENT_CMD; also the fixed part of EVENTDATA_CMD, which the event data follow.
struct EVENT_ENTRY {
    BE16 reserved;
    BE16 eventId;
    BE16 streamChannelIndex;
    BE16 blockId;
    BE32 timestampHigh;
    BE32 timestampLow;

    uint64_t Timestamp() const {
        return (uint64_t{timestampHigh.Get()} << 32) | timestampLow.Get();
    }
    void SetTimestamp(uint64_t t) {
        timestampHigh.Set(static_cast<uint32_t>(t >> 32));
        timestampLow.Set(static_cast<uint32_t>(t));
    }
};
static_assert(sizeof(EVENT_ENTRY) == 16);
static_assert(offsetof(EVENT_ENTRY, eventId) == 2);
static_assert(offsetof(EVENT_ENTRY, streamChannelIndex) == 4);
static_assert(offsetof(EVENT_ENTRY, blockId) == 6);
static_assert(offsetof(EVENT_ENTRY, timestampHigh) == 8);
static_assert(offsetof(EVENT_ENTRY, timestampLow) == 12);
constexpr size_t kMaxEventsPerCmd = kMaxPayload / sizeof(EVENT_ENTRY);  // 33

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

// A received command. payload points into the datagram; payloadSize is the header's length
// when the datagram holds that many bytes (lengthFits), otherwise what the datagram holds.
struct COMMAND_VIEW {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t reqId = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    bool lengthFits = false;

    bool AckRequired() const { return (flags & kFlagAckRequired) != 0; }
    bool BroadcastAckAllowed() const { return (flags & kFlagBroadcastAck) != 0; }
};

// False for a datagram shorter than a header or without the GVCP key.
inline bool DecodeCommand(const uint8_t* data, size_t length, COMMAND_VIEW& out) {
    GVCP_CMD_HEADER header;
    if (!DecodeRecord(data, length, header) || header.key != kKey) {
        return false;
    }
    out.flags = header.flags;
    out.command = header.command.Get();
    out.length = header.length.Get();
    out.reqId = header.reqId.Get();
    out.payload = data + kHeaderSize;
    const size_t available = length - kHeaderSize;
    out.lengthFits = out.length <= available;
    out.payloadSize = out.lengthFits ? out.length : available;
    return true;
}

// A received acknowledge, with the same length rule as COMMAND_VIEW.
struct ACK_VIEW {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    bool lengthFits = false;
};

inline bool DecodeAck(const uint8_t* data, size_t length, ACK_VIEW& out) {
    GVCP_ACK_HEADER header;
    if (!DecodeRecord(data, length, header)) {
        return false;
    }
    out.status = header.status.Get();
    out.answer = header.answer.Get();
    out.length = header.length.Get();
    out.ackId = header.ackId.Get();
    out.payload = data + kHeaderSize;
    const size_t available = length - kHeaderSize;
    out.lengthFits = out.length <= available;
    out.payloadSize = out.lengthFits ? out.length : available;
    return true;
}

// The index-th 32-bit word of a payload; false past its end.
inline bool ReadWord(const uint8_t* payload, size_t size, size_t index, uint32_t& value) {
    if (payload == nullptr || index >= size / 4) {
        return false;
    }
    value = wire::LoadBE32(payload + 4 * index);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Encoding. Each function returns the datagram length written, or 0 when the arguments are
// out of range or the datagram does not fit the capacity.
// ---------------------------------------------------------------------------------------------

inline size_t EncodeCommandHeader(uint8_t* out, size_t capacity, uint8_t flags, uint16_t command,
                                  size_t payloadLength, uint16_t reqId) {
    if (payloadLength > kMaxPayload || out == nullptr || capacity < kHeaderSize + payloadLength) {
        return 0;
    }
    GVCP_CMD_HEADER header;
    header.key = kKey;
    header.flags = flags;
    header.command.Set(command);
    header.length.Set(static_cast<uint16_t>(payloadLength));
    header.reqId.Set(reqId);
    EncodeRecord(out, capacity, header);
    return kHeaderSize + payloadLength;
}

inline size_t EncodeAckHeader(uint8_t* out, size_t capacity, uint16_t status, uint16_t answer,
                              size_t payloadLength, uint16_t ackId) {
    if (payloadLength > kMaxPayload || out == nullptr || capacity < kHeaderSize + payloadLength) {
        return 0;
    }
    GVCP_ACK_HEADER header;
    header.status.Set(status);
    header.answer.Set(answer);
    header.length.Set(static_cast<uint16_t>(payloadLength));
    header.ackId.Set(ackId);
    EncodeRecord(out, capacity, header);
    return kHeaderSize + payloadLength;
}

// An acknowledge without payload (errors, FORCEIP_ACK, EVENT_ACK, EVENTDATA_ACK).
inline size_t EncodeEmptyAck(uint8_t* out, size_t capacity, uint16_t status, uint16_t answer,
                             uint16_t ackId) {
    return EncodeAckHeader(out, capacity, status, answer, 0, ackId);
}

inline size_t EncodeDiscoveryCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                                 uint8_t flags = kFlagAckRequired | kFlagBroadcastAck) {
    return EncodeCommandHeader(out, capacity, flags, GVCP_DISCOVERY_CMD, 0, reqId);
}

inline size_t EncodeDiscoveryAck(uint8_t* out, size_t capacity, uint16_t ackId,
                                 const DISCOVERY_ACK& record) {
    const size_t n = EncodeAckHeader(out, capacity, GEV_STATUS_SUCCESS, GVCP_DISCOVERY_ACK,
                                     sizeof(DISCOVERY_ACK), ackId);
    return n != 0 && EncodeRecord(out, capacity, record, kHeaderSize) ? n : 0;
}

// READREG of count addresses (1..135).
inline size_t EncodeReadRegCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                               const uint32_t* addresses, size_t count,
                               uint8_t flags = kFlagAckRequired) {
    if (addresses == nullptr || count == 0 || count > kMaxReadRegCount) {
        return 0;
    }
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_READREG_CMD, 4 * count, reqId);
    for (size_t i = 0; n != 0 && i < count; ++i) {
        wire::StoreBE32(out + kHeaderSize + 4 * i, addresses[i]);
    }
    return n;
}

// READREG_ACK with count values (0..135), each given as 4 raw bytes in wire order.
inline size_t EncodeReadRegAck(uint8_t* out, size_t capacity, uint16_t status, uint16_t ackId,
                               const uint8_t* values, size_t count) {
    if (count > kMaxReadRegCount || (count != 0 && values == nullptr)) {
        return 0;
    }
    const size_t n = EncodeAckHeader(out, capacity, status, GVCP_READREG_ACK, 4 * count, ackId);
    if (n != 0 && count != 0) {
        std::memcpy(out + kHeaderSize, values, 4 * count);
    }
    return n;
}

// WRITEREG of count pairs (1..67); values as 4 raw bytes each, in the order they go out.
inline size_t EncodeWriteRegCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                                const uint32_t* addresses, const uint8_t* values, size_t count,
                                uint8_t flags = kFlagAckRequired) {
    if (addresses == nullptr || values == nullptr || count == 0 || count > kMaxWriteRegCount) {
        return 0;
    }
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_WRITEREG_CMD, 8 * count, reqId);
    for (size_t i = 0; n != 0 && i < count; ++i) {
        wire::StoreBE32(out + kHeaderSize + 8 * i, addresses[i]);
        std::memcpy(out + kHeaderSize + 8 * i + 4, values + 4 * i, 4);
    }
    return n;
}

// WRITEREG_ACK or WRITEMEM_ACK (answer) with the 32-bit index word.
inline size_t EncodeWriteAck(uint8_t* out, size_t capacity, uint16_t status, uint16_t answer,
                             uint16_t ackId, uint32_t index32) {
    const size_t n = EncodeAckHeader(out, capacity, status, answer, sizeof(WRITE_ACK), ackId);
    if (n != 0) {
        WRITE_ACK ack;
        ack.SetIndex32(index32);
        EncodeRecord(out, capacity, ack, kHeaderSize);
    }
    return n;
}

// READMEM of byteCount bytes (4..536, a multiple of 4).
inline size_t EncodeReadMemCmd(uint8_t* out, size_t capacity, uint16_t reqId, uint32_t address,
                               size_t byteCount, uint8_t flags = kFlagAckRequired) {
    if (byteCount == 0 || byteCount > kMaxMemBytes || byteCount % 4 != 0) {
        return 0;
    }
    const size_t n =
        EncodeCommandHeader(out, capacity, flags, GVCP_READMEM_CMD, sizeof(READMEM_CMD), reqId);
    if (n != 0) {
        READMEM_CMD cmd{};
        cmd.address.Set(address);
        cmd.count.Set(static_cast<uint16_t>(byteCount));
        EncodeRecord(out, capacity, cmd, kHeaderSize);
    }
    return n;
}

// READMEM_ACK: the address, then the data (0..536 bytes).
inline size_t EncodeReadMemAck(uint8_t* out, size_t capacity, uint16_t ackId, uint32_t address,
                               const uint8_t* data, size_t size) {
    if (size > kMaxMemBytes || (size != 0 && data == nullptr)) {
        return 0;
    }
    const size_t n =
        EncodeAckHeader(out, capacity, GEV_STATUS_SUCCESS, GVCP_READMEM_ACK, 4 + size, ackId);
    if (n != 0) {
        wire::StoreBE32(out + kHeaderSize, address);
        if (size != 0) {
            std::memcpy(out + kHeaderSize + 4, data, size);
        }
    }
    return n;
}

// WRITEMEM of size bytes (4..536, a multiple of 4).
inline size_t EncodeWriteMemCmd(uint8_t* out, size_t capacity, uint16_t reqId, uint32_t address,
                                const uint8_t* data, size_t size,
                                uint8_t flags = kFlagAckRequired) {
    if (data == nullptr || size == 0 || size > kMaxMemBytes || size % 4 != 0) {
        return 0;
    }
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_WRITEMEM_CMD, 4 + size, reqId);
    if (n != 0) {
        wire::StoreBE32(out + kHeaderSize, address);
        std::memcpy(out + kHeaderSize + 4, data, size);
    }
    return n;
}

inline size_t EncodePacketResendCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                                    uint16_t streamChannel, uint16_t blockId,
                                    uint32_t firstPacketId, uint32_t lastPacketId,
                                    uint8_t flags = 0) {
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_PACKETRESEND_CMD,
                                         sizeof(PACKETRESEND_CMD), reqId);
    if (n != 0) {
        PACKETRESEND_CMD cmd;
        cmd.streamChannelIndex.Set(streamChannel);
        cmd.blockId.Set(blockId);
        cmd.firstPacketId.Set(firstPacketId & kPacketIdMask);
        cmd.lastPacketId.Set(lastPacketId & kPacketIdMask);
        EncodeRecord(out, capacity, cmd, kHeaderSize);
    }
    return n;
}

inline size_t EncodeForceIpCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                               const FORCEIP_CMD& cmd,
                               uint8_t flags = kFlagAckRequired | kFlagBroadcastAck) {
    const size_t n =
        EncodeCommandHeader(out, capacity, flags, GVCP_FORCEIP_CMD, sizeof(FORCEIP_CMD), reqId);
    return n != 0 && EncodeRecord(out, capacity, cmd, kHeaderSize) ? n : 0;
}

// EVENT_CMD carrying count events (1..33).
inline size_t EncodeEventCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                             const EVENT_ENTRY* events, size_t count,
                             uint8_t flags = kFlagAckRequired) {
    if (events == nullptr || count == 0 || count > kMaxEventsPerCmd) {
        return 0;
    }
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_EVENT_CMD,
                                         sizeof(EVENT_ENTRY) * count, reqId);
    for (size_t i = 0; n != 0 && i < count; ++i) {
        EncodeRecord(out, capacity, events[i], kHeaderSize + sizeof(EVENT_ENTRY) * i);
    }
    return n;
}

// EVENTDATA_CMD: one event and its data (0..524 bytes).
inline size_t EncodeEventDataCmd(uint8_t* out, size_t capacity, uint16_t reqId,
                                 const EVENT_ENTRY& event, const uint8_t* data, size_t size,
                                 uint8_t flags = kFlagAckRequired) {
    if (size > kMaxEventDataBytes || (size != 0 && data == nullptr)) {
        return 0;
    }
    const size_t n = EncodeCommandHeader(out, capacity, flags, GVCP_EVENTDATA_CMD,
                                         sizeof(EVENT_ENTRY) + size, reqId);
    if (n != 0) {
        EncodeRecord(out, capacity, event, kHeaderSize);
        if (size != 0) {
            std::memcpy(out + kHeaderSize + sizeof(EVENT_ENTRY), data, size);
        }
    }
    return n;
}

}  // namespace gvcp
