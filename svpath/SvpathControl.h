// The control interface between the SVPATH access library and the SVPATHD capture
// engine: the device name, the eight control-request codes and the records they carry,
// byte for byte. Shared by the library, the engine and the dedicated-NIC driver, which
// returns the same image result, block information and statistics records.
//
// Records are packed, made of byte arrays (alignment 1), and read and written through
// accessors; multi-byte numbers are little-endian unless marked network order. Where a
// record names a buffer it carries the buffer's 32-bit token (platform/kernel
// CLockedBuffer), which the engine resolves through the requests it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gev/ByteOrder.h"
#include "gev/EthernetFrame.h"
#include "gev/GvcpWire.h"
#include "gev/GvspBlock.h"
#include "platform/kernel/NtStatus.h"

// User-visible name of the engine's control device.
constexpr char kSvpathDeviceName[] = "\\\\.\\SVPATHD";

// Control requests (device type 0x22, any access).
constexpr uint32_t SVPATHD_CONFIG_STREAM = 0x222000;
constexpr uint32_t SVPATHD_GET_STREAM_STATS = 0x222004;
constexpr uint32_t SVPATHD_PUT_BUFFER = 0x22200A;
constexpr uint32_t SVPATHD_GET_IMAGE = 0x22200C;
constexpr uint32_t SVPATHD_FREE_BUFFER = 0x222010;
constexpr uint32_t SVPATHD_NEXT_REQ_ID = 0x222014;
constexpr uint32_t SVPATHD_ABORT_STREAM = 0x222040;
constexpr uint32_t SVPATHD_RESET_STATS = 0x222044;

namespace svpath {
using platform::kernel::CtlCode;
using platform::kernel::FILE_ANY_ACCESS;
using platform::kernel::FILE_DEVICE_UNKNOWN;
using platform::kernel::METHOD_BUFFERED;
using platform::kernel::METHOD_OUT_DIRECT;
static_assert(SVPATHD_CONFIG_STREAM ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_GET_STREAM_STATS ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_PUT_BUFFER ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));
static_assert(SVPATHD_GET_IMAGE ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_FREE_BUFFER ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_NEXT_REQ_ID ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_ABORT_STREAM ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(SVPATHD_RESET_STATS ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS));

// A little-endian field at any alignment.
template <typename T>
struct LE {
    uint8_t bytes[sizeof(T)];
    T Get() const { return wire::LoadLE<T>(bytes); }
    void Set(T value) { wire::StoreLE(bytes, value); }
};
static_assert(sizeof(LE<uint64_t>) == 8 && alignof(LE<uint64_t>) == 1);

// Block status of a delivered image.
constexpr uint32_t kBlockComplete = 0;
constexpr uint32_t kBlockBufferTooSmall = 1;  // payload past the buffer's end was dropped
constexpr uint32_t kBlockIncomplete = 2;      // packets missing

// Bytes of a full data packet's payload are frame size - kFrameOverhead (Ethernet, IP,
// UDP and GVSP headers), so a usable frame size is greater than this.
constexpr uint32_t kFrameOverhead = 50;

constexpr uint16_t kResendSourcePort = 4212;
}  // namespace svpath

#pragma pack(push, 1)

// The complete Ethernet frame of a GVCP PACKETRESEND command to the camera. The engine
// fills request id, block id and packet ids for each request and recomputes the IPv4
// header checksum; the UDP checksum stays 0.
struct SVPATH_RESEND_FRAME {
    ethframe::ETH_HEADER eth;
    ethframe::IPV4_HEADER ip;
    ethframe::UDP_HEADER udp;
    gvcp::GVCP_CMD_HEADER gvcp;
    gvcp::PACKETRESEND_CMD resend;
};

namespace svpath {
// The resend template and every request made from it travel as raw bytes of this size.
constexpr size_t kResendFrameSize = sizeof(SVPATH_RESEND_FRAME);
}  // namespace svpath

struct SVPATH_STREAM_CONFIG {
    uint8_t cameraAddress[4];        // network order, as in the IP header of the camera's packets
    uint8_t port[2];                 // host UDP port of the stream channel, network order
    svpath::LE<uint32_t> frameSize;  // stream channel packet size + 14; must exceed 50
    uint8_t reserved1[4];
    uint8_t resendTemplate[svpath::kResendFrameSize];  // an SVPATH_RESEND_FRAME
    uint8_t reserved2;
    svpath::LE<uint32_t> imageTime;     // ms: first deadline = image time + resend window
    svpath::LE<uint32_t> resendWindow;  // ms given to a block after packets were requested
    uint8_t resendEnable;               // non-zero: missing packets are requested

    // The address and port as they lie, in a host integer (compared as stored).
    uint32_t CameraAddress() const { return wire::LoadLE<uint32_t>(cameraAddress); }
    void SetCameraAddress(uint32_t raw) { wire::StoreLE(cameraAddress, raw); }
    uint16_t Port() const { return wire::LoadLE<uint16_t>(port); }
    void SetPort(uint16_t raw) { wire::StoreLE(port, raw); }
};

struct SVPATH_IMAGE_RESULT {
    svpath::LE<uint32_t> userAddress;  // token of the filled buffer, as the put request named it
    svpath::LE<uint32_t> status;       // kBlockComplete, kBlockBufferTooSmall, kBlockIncomplete
    SVPATH_BLOCK_INFO info;
};

// Statistics of one stream; every counter starts at 0 when the stream is opened and when
// SVPATHD_RESET_STATS runs.
struct SVPATH_STREAM_STATS {
    svpath::LE<uint32_t> imagesDelivered;
    svpath::LE<uint32_t> imagesPerTime;  // images delivered / elapsed ms
    svpath::LE<uint32_t> packetsReceived;
    svpath::LE<uint32_t> packetsMissing;
    svpath::LE<uint32_t> missingMinusLate;
    svpath::LE<uint32_t> latePackets;
    svpath::LE<uint32_t> packetsPerMs;
    svpath::LE<uint64_t> bytesReceived;
    svpath::LE<uint32_t> bytesPerMs;
    svpath::LE<uint32_t> incompleteImages;  // delivered with status 1 or 2
    svpath::LE<uint32_t> blocksLostNoBuffer;
    svpath::LE<uint32_t> blockIdsSkipped;
    svpath::LE<uint32_t> elapsedMs;
    uint8_t blockTimeFlag;  // 1 once a first block duration was measured
    svpath::LE<uint64_t> missingOutstanding;
    svpath::LE<uint64_t> latestBlockDurationUs;
    svpath::LE<uint64_t> payloadBytesCurrentBlock;
    svpath::LE<uint64_t> durationSumUs;  // from the second measured block on
    svpath::LE<uint64_t> durationCount;
    svpath::LE<uint64_t> latestDurationFromSecondUs;
    svpath::LE<uint64_t> shortestDurationUs;  // including the first
    svpath::LE<uint64_t> longestDurationUs;   // from the second on
    uint8_t reserved[8];
};

#pragma pack(pop)

static_assert(sizeof(SVPATH_RESEND_FRAME) == 62);
static_assert(offsetof(SVPATH_RESEND_FRAME, ip) == 14);
static_assert(offsetof(SVPATH_RESEND_FRAME, udp) == 34);
static_assert(offsetof(SVPATH_RESEND_FRAME, gvcp) == 42);
static_assert(offsetof(SVPATH_RESEND_FRAME, resend) == 50);

static_assert(sizeof(SVPATH_STREAM_CONFIG) == 86);
static_assert(offsetof(SVPATH_STREAM_CONFIG, port) == 4);
static_assert(offsetof(SVPATH_STREAM_CONFIG, frameSize) == 6);
static_assert(offsetof(SVPATH_STREAM_CONFIG, reserved1) == 10);
static_assert(offsetof(SVPATH_STREAM_CONFIG, resendTemplate) == 14);
static_assert(offsetof(SVPATH_STREAM_CONFIG, reserved2) == 76);
static_assert(offsetof(SVPATH_STREAM_CONFIG, imageTime) == 77);
static_assert(offsetof(SVPATH_STREAM_CONFIG, resendWindow) == 81);
static_assert(offsetof(SVPATH_STREAM_CONFIG, resendEnable) == 85);

static_assert(sizeof(SVPATH_IMAGE_RESULT) == 68);
static_assert(offsetof(SVPATH_IMAGE_RESULT, status) == 4);
static_assert(offsetof(SVPATH_IMAGE_RESULT, info) == 8);

static_assert(sizeof(SVPATH_STREAM_STATS) == 129);
static_assert(offsetof(SVPATH_STREAM_STATS, imagesPerTime) == 4);
static_assert(offsetof(SVPATH_STREAM_STATS, packetsReceived) == 8);
static_assert(offsetof(SVPATH_STREAM_STATS, packetsMissing) == 12);
static_assert(offsetof(SVPATH_STREAM_STATS, missingMinusLate) == 16);
static_assert(offsetof(SVPATH_STREAM_STATS, latePackets) == 20);
static_assert(offsetof(SVPATH_STREAM_STATS, packetsPerMs) == 24);
static_assert(offsetof(SVPATH_STREAM_STATS, bytesReceived) == 28);
static_assert(offsetof(SVPATH_STREAM_STATS, bytesPerMs) == 36);
static_assert(offsetof(SVPATH_STREAM_STATS, incompleteImages) == 40);
static_assert(offsetof(SVPATH_STREAM_STATS, blocksLostNoBuffer) == 44);
static_assert(offsetof(SVPATH_STREAM_STATS, blockIdsSkipped) == 48);
static_assert(offsetof(SVPATH_STREAM_STATS, elapsedMs) == 52);
static_assert(offsetof(SVPATH_STREAM_STATS, blockTimeFlag) == 56);
static_assert(offsetof(SVPATH_STREAM_STATS, missingOutstanding) == 57);
static_assert(offsetof(SVPATH_STREAM_STATS, latestBlockDurationUs) == 65);
static_assert(offsetof(SVPATH_STREAM_STATS, payloadBytesCurrentBlock) == 73);
static_assert(offsetof(SVPATH_STREAM_STATS, durationSumUs) == 81);
static_assert(offsetof(SVPATH_STREAM_STATS, durationCount) == 89);
static_assert(offsetof(SVPATH_STREAM_STATS, latestDurationFromSecondUs) == 97);
static_assert(offsetof(SVPATH_STREAM_STATS, shortestDurationUs) == 105);
static_assert(offsetof(SVPATH_STREAM_STATS, longestDurationUs) == 113);
static_assert(offsetof(SVPATH_STREAM_STATS, reserved) == 121);

static_assert(std::is_trivially_copyable_v<SVPATH_STREAM_CONFIG> &&
              std::is_trivially_copyable_v<SVPATH_IMAGE_RESULT> &&
              std::is_trivially_copyable_v<SVPATH_STREAM_STATS>);

namespace svpath {

// What the resend template is made of; addresses and MACs in wire order.
struct RESEND_TEMPLATE_FIELDS {
    _MAC_ADDR_TAG cameraMac;
    _MAC_ADDR_TAG adapterMac;
    uint32_t adapterAddress;  // network order
    uint32_t cameraAddress;   // network order
    uint16_t streamChannel;
};

// The template as the engine expects it: IPv4 without options, total length 48,
// TTL 64, header checksum 0; UDP from 4212 to 3956, length 28, checksum 0; PACKETRESEND
// without acknowledge, with request id, block id and packet ids 0.
inline void BuildResendTemplate(const RESEND_TEMPLATE_FIELDS& fields,
                                uint8_t (&frame)[kResendFrameSize]) {
    SVPATH_RESEND_FRAME out{};
    out.eth.destination = fields.cameraMac;
    out.eth.source = fields.adapterMac;
    out.eth.SetEtherType(ethframe::kEtherTypeIpv4);
    out.ip.versionIhl = 0x45;
    out.ip.SetTotalLength(sizeof(SVPATH_RESEND_FRAME) - ethframe::kEthHeaderSize);
    out.ip.timeToLive = ethframe::kIpTimeToLive;
    out.ip.protocol = ethframe::kIpProtocolUdp;
    out.ip.SetSourceIp(fields.adapterAddress);
    out.ip.SetDestinationIp(fields.cameraAddress);
    wire::StoreBE16(out.udp.sourcePort, kResendSourcePort);
    wire::StoreBE16(out.udp.destinationPort, gvcp::kGvcpPort);
    out.udp.SetLength(sizeof(SVPATH_RESEND_FRAME) - offsetof(SVPATH_RESEND_FRAME, udp));
    out.gvcp.key = gvcp::kKey;
    out.gvcp.command.Set(gvcp::GVCP_PACKETRESEND_CMD);
    out.gvcp.length.Set(sizeof(gvcp::PACKETRESEND_CMD));
    out.resend.streamChannelIndex.Set(fields.streamChannel);
    std::memcpy(frame, &out, sizeof out);
}

}  // namespace svpath
