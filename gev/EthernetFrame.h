// Wire layouts of the Ethernet II, IPv4, UDP and ARP headers that the raw datagram path
// of the adapter managers builds and parses, and the pure functions that do so. Nothing
// here keeps state or moves frames: the managers own the transport, these functions
// only say what the bytes mean. Every parser takes the number of bytes actually held
// and refuses a frame whose headers claim more.
//
// Headers are packed structs of byte arrays, copied in and out of frame buffers with
// LoadHeader/StoreHeader (never cast onto a buffer); the accessors do the byte order.
// IPv4 addresses and UDP ports are handled as they lie on the wire (network order
// read into a host integer), the way the rest of the library passes them around.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "gev/ByteOrder.h"

#pragma pack(push, 1)
// A MAC address in wire order.
struct _MAC_ADDR_TAG {
    uint8_t bytes[6];

    bool operator==(const _MAC_ADDR_TAG& other) const = default;
};
#pragma pack(pop)
static_assert(sizeof(_MAC_ADDR_TAG) == 6);

namespace ethframe {

constexpr size_t kEthHeaderSize = 14;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr size_t kArpPacketSize = 28;
// Ethernet + IPv4 (no options) + UDP: where a datagram's payload starts.
constexpr size_t kUdpPayloadOffset = kEthHeaderSize + kIpHeaderSize + kUdpHeaderSize;
// Shortest frame handed to the wire (without frame check sequence).
constexpr size_t kMinFrameSize = 60;
// An ARP frame without padding.
constexpr size_t kArpFrameSize = kEthHeaderSize + kArpPacketSize;
// Bytes of an ARP reply handed to the wire.
constexpr size_t kArpReplySize = 56;
// Largest frame the managers build or receive.
constexpr size_t kMaxFrameSize = 16128;

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint8_t kIpProtocolUdp = 17;
constexpr uint8_t kIpTimeToLive = 64;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;

constexpr _MAC_ADDR_TAG kBroadcastMac{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

using wire::LoadBE16;
using wire::StoreBE16;
// The bytes as they lie, in a host integer (network order kept).
inline uint16_t LoadRaw16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t LoadRaw32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreRaw16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void StoreRaw32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

#pragma pack(push, 1)
struct ETH_HEADER {
    _MAC_ADDR_TAG destination;
    _MAC_ADDR_TAG source;
    uint8_t etherType[2];

    uint16_t EtherType() const { return LoadBE16(etherType); }
    void SetEtherType(uint16_t v) { StoreBE16(etherType, v); }
};

struct IPV4_HEADER {
    uint8_t versionIhl;
    uint8_t typeOfService;
    uint8_t totalLength[2];
    uint8_t identification[2];
    uint8_t flagsFragment[2];
    uint8_t timeToLive;
    uint8_t protocol;
    uint8_t checksum[2];
    uint8_t sourceIp[4];
    uint8_t destinationIp[4];

    uint8_t Version() const { return versionIhl >> 4; }
    // Header length in bytes.
    size_t HeaderLength() const { return size_t{versionIhl & 0x0Fu} * 4; }
    uint16_t TotalLength() const { return LoadBE16(totalLength); }
    void SetTotalLength(uint16_t v) { StoreBE16(totalLength, v); }
    uint16_t Identification() const { return LoadBE16(identification); }
    void SetIdentification(uint16_t v) { StoreBE16(identification, v); }
    bool MoreFragments() const { return (flagsFragment[0] & 0x20) != 0; }
    uint16_t FragmentOffset() const { return LoadBE16(flagsFragment) & 0x1FFF; }
    uint32_t SourceIp() const { return LoadRaw32(sourceIp); }
    void SetSourceIp(uint32_t ip) { StoreRaw32(sourceIp, ip); }
    uint32_t DestinationIp() const { return LoadRaw32(destinationIp); }
    void SetDestinationIp(uint32_t ip) { StoreRaw32(destinationIp, ip); }
};

struct UDP_HEADER {
    uint8_t sourcePort[2];
    uint8_t destinationPort[2];
    uint8_t length[2];
    uint8_t checksum[2];

    uint16_t SourcePort() const { return LoadRaw16(sourcePort); }
    void SetSourcePort(uint16_t port) { StoreRaw16(sourcePort, port); }
    uint16_t DestinationPort() const { return LoadRaw16(destinationPort); }
    void SetDestinationPort(uint16_t port) { StoreRaw16(destinationPort, port); }
    uint16_t Length() const { return LoadBE16(length); }
    void SetLength(uint16_t v) { StoreBE16(length, v); }
};

struct ARP_PACKET {
    uint8_t hardwareType[2];
    uint8_t protocolType[2];
    uint8_t hardwareSize;
    uint8_t protocolSize;
    uint8_t operation[2];
    _MAC_ADDR_TAG senderMac;
    uint8_t senderIp[4];
    _MAC_ADDR_TAG targetMac;
    uint8_t targetIp[4];

    uint16_t HardwareType() const { return LoadBE16(hardwareType); }
    uint16_t ProtocolType() const { return LoadBE16(protocolType); }
    uint16_t Operation() const { return LoadBE16(operation); }
    uint32_t SenderIp() const { return LoadRaw32(senderIp); }
    uint32_t TargetIp() const { return LoadRaw32(targetIp); }
};
#pragma pack(pop)

static_assert(sizeof(ETH_HEADER) == kEthHeaderSize);
static_assert(offsetof(ETH_HEADER, source) == 6 && offsetof(ETH_HEADER, etherType) == 12);
static_assert(sizeof(IPV4_HEADER) == kIpHeaderSize);
static_assert(offsetof(IPV4_HEADER, totalLength) == 2 &&
              offsetof(IPV4_HEADER, identification) == 4);
static_assert(offsetof(IPV4_HEADER, timeToLive) == 8 && offsetof(IPV4_HEADER, checksum) == 10);
static_assert(offsetof(IPV4_HEADER, sourceIp) == 12 && offsetof(IPV4_HEADER, destinationIp) == 16);
static_assert(sizeof(UDP_HEADER) == kUdpHeaderSize);
static_assert(offsetof(UDP_HEADER, length) == 4 && offsetof(UDP_HEADER, checksum) == 6);
static_assert(sizeof(ARP_PACKET) == kArpPacketSize);
static_assert(offsetof(ARP_PACKET, operation) == 6 && offsetof(ARP_PACKET, senderMac) == 8);
static_assert(offsetof(ARP_PACKET, senderIp) == 14 && offsetof(ARP_PACKET, targetMac) == 18);
static_assert(offsetof(ARP_PACKET, targetIp) == 24);

// Copies a header out of (into) a buffer at offset; the caller has checked the bounds.
template <class T>
T LoadHeader(const uint8_t* buffer, size_t offset) {
    T header;
    std::memcpy(&header, buffer + offset, sizeof(T));
    return header;
}
template <class T>
void StoreHeader(uint8_t* buffer, size_t offset, const T& header) {
    std::memcpy(buffer + offset, &header, sizeof(T));
}

// One's-complement checksum of the IPv4 header kind. length is a signed byte count
// (at most 127); 0 or less gives 0xFFFF. Words are summed low byte first, so the result
// stored low byte first is the checksum in network order.
uint16_t IPCheckSum(const uint8_t* bytes, int8_t length);

// What an Ethernet/IPv4 header of an outgoing frame carries.
struct IP_HEADER_FIELDS {
    _MAC_ADDR_TAG destinationMac;
    _MAC_ADDR_TAG sourceMac;
    uint32_t sourceIp;       // network order
    uint32_t destinationIp;  // network order
    uint8_t protocol;
    uint16_t payloadLength;  // bytes after the IP header (UDP: without its 8-byte header)
    uint16_t identification;
};

// Fills the first 34 bytes of frame (Ethernet and IPv4 header, checksum included).
// The total length counts the UDP header for UDP. false when frame is shorter than 34
// bytes or the lengths do not fit the 16-bit field.
bool BuildMacIpHeader(std::span<uint8_t> frame, const IP_HEADER_FIELDS& fields);

// Builds a complete UDP frame (payload from offset 42, zero padding up to 60 bytes) into
// out. Returns the frame length to send, max(payload + 42, 60), or 0 when out cannot
// hold it. Protocol and payload length in fields are taken from the arguments.
size_t BuildUdpFrame(std::span<uint8_t> out, IP_HEADER_FIELDS fields, uint16_t sourcePort,
                     uint16_t destinationPort, std::span<const uint8_t> payload);

// A received IPv4 frame whose header passed the checks of ParseIpv4.
struct IPV4_VIEW {
    _MAC_ADDR_TAG sourceMac;
    IPV4_HEADER ip;
    size_t frameLength;  // Ethernet header + IP total length (the padding left out)
};

// An Ethernet frame carrying an IPv4 header of 20 bytes (IHL 5, version 4) whose total
// length lies between 20 and the bytes received.
std::optional<IPV4_VIEW> ParseIpv4(std::span<const uint8_t> frame);

// A received, unfragmented UDP datagram inside an IPv4 frame.
struct UDP_VIEW {
    _MAC_ADDR_TAG sourceMac;
    uint32_t sourceIp;         // network order
    uint32_t destinationIp;    // network order
    uint16_t sourcePort;       // network order
    uint16_t destinationPort;  // network order
    size_t payloadLength;      // UDP length - 8, inside the IP datagram
    size_t frameLength;        // Ethernet header + IP total length
};

// ParseIpv4 plus: protocol 17, no fragment (MF clear, offset 0), a UDP length between 8
// and the IP payload.
std::optional<UDP_VIEW> ParseUdp(std::span<const uint8_t> frame);

// An ARP packet for IPv4 over Ethernet (hardware size 6, protocol size 4) in a frame of at
// least 42 bytes.
struct ARP_VIEW {
    _MAC_ADDR_TAG ethSourceMac;
    ARP_PACKET arp;
};
std::optional<ARP_VIEW> ParseArp(std::span<const uint8_t> frame);

// The reply to an ARP request as the managers send it: the request's first 56 bytes
// (zero where the request was shorter) rewritten into a reply from ownMac/ownIp to the
// requester.
std::array<uint8_t, kArpReplySize> BuildArpReply(std::span<const uint8_t> request,
                                                 const _MAC_ADDR_TAG& ownMac, uint32_t ownIp);

}  // namespace ethframe
