// The control interface between the LaneIf access library and the Lanedrive driver: the
// device names, the twelve control-request codes and the records they carry, byte for
// byte. Stream results, block information, statistics and the resend template are the
// filter engine's records (svpath/SvpathControl.h), used unchanged.
//
// Records are packed byte arrays (alignment 1), read and written through accessors;
// numbers are little-endian unless marked network order. Where a record names a buffer
// it carries the buffer's 32-bit token (platform/kernel CLockedBuffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/kernel/NtStatus.h"
#include "svpath/SvpathControl.h"

// User-visible device name of adapter n: this prefix followed by the digit '0' + n.
constexpr char kLanedriveDevicePrefix[] = "\\\\.\\Lanedrive";
constexpr uint32_t kLanedriveMaxAdapters = 10;

constexpr uint32_t LD_OPEN_SOCKET = 0x222000;
constexpr uint32_t LD_CLOSE_SOCKET = 0x222004;
constexpr uint32_t LD_RECEIVE_DATA = 0x222008;
constexpr uint32_t LD_SEND_DATA = 0x22200C;
constexpr uint32_t LD_OPEN_STREAM = 0x222010;
constexpr uint32_t LD_CLOSE_STREAM = 0x222018;
constexpr uint32_t LD_PUT_BUFFER = 0x22201E;
constexpr uint32_t LD_GET_IMAGE = 0x222020;
constexpr uint32_t LD_FREE_BUFFER = 0x222024;
constexpr uint32_t LD_GET_STATS = 0x222028;
constexpr uint32_t LD_CONFIG_ADAPTER = 0x22202C;
constexpr uint32_t LD_NEXT_REQ_ID = 0x222030;
// Beyond the twelve: the adapter's own MAC address (RAL0/RAH0), 6 bytes out. Its sockets'
// datagrams carry it as their source, and so must the resend requests of its streams.
constexpr uint32_t LD_GET_MAC_ADDRESS = 0x222034;

namespace laneif {
using platform::kernel::CtlCode;
using platform::kernel::FILE_ANY_ACCESS;
using platform::kernel::FILE_DEVICE_UNKNOWN;
using platform::kernel::METHOD_BUFFERED;
using platform::kernel::METHOD_OUT_DIRECT;
static_assert(LD_OPEN_SOCKET ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(LD_SEND_DATA ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(LD_CLOSE_STREAM ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(LD_PUT_BUFFER ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x807, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));
static_assert(LD_NEXT_REQ_ID ==
              CtlCode(FILE_DEVICE_UNKNOWN, 0x80C, METHOD_BUFFERED, FILE_ANY_ACCESS));

// Each receive and transmit buffer holds this many bytes: one whole frame.
constexpr uint32_t kBufferSize = 16384;
// Ethernet, IPv4 and UDP headers in front of a datagram the driver sends.
constexpr uint32_t kDatagramHeaders = 42;
// The largest datagram LD_SEND_DATA takes.
constexpr uint32_t kMaxDatagram = kBufferSize - kDatagramHeaders;
// Ring sizes Portix asks for.
constexpr uint32_t kPortixReceiveDescriptors = 2048;
constexpr uint32_t kPortixTransmitDescriptors = 256;
constexpr uint32_t kMinTransmitDescriptors = 8;

inline std::string DeviceName(uint32_t index) {
    return std::string(kLanedriveDevicePrefix) + static_cast<char>('0' + index);
}
}  // namespace laneif

#pragma pack(push, 1)

struct LD_ADAPTER_CONFIG {
    svpath::LE<uint32_t> receiveDescriptors;   // N
    svpath::LE<uint32_t> transmitDescriptors;  // M; below 8 counts as 8
};

// A UDP endpoint in the byte order of the wire.
struct LD_ENDPOINT {
    uint8_t mac[6];
    uint8_t ip[4];    // network order
    uint8_t port[2];  // network order

    // The address and port as they lie, in host integers (compared as stored).
    uint32_t RawIp() const { return wire::LoadLE<uint32_t>(ip); }
    void SetRawIp(uint32_t raw) { wire::StoreLE(ip, raw); }
    uint16_t RawPort() const { return wire::LoadLE<uint16_t>(port); }
    void SetRawPort(uint16_t raw) { wire::StoreLE(port, raw); }
};

struct LD_STREAM_CONFIG {
    uint8_t reserved0[6];
    uint8_t cameraAddress[4];        // network order, as in the camera's IP header
    uint8_t port[2];                 // host UDP port of the stream channel, network order
    svpath::LE<uint32_t> frameSize;  // packet size + 14; must exceed 50
    uint8_t reserved1[4];
    uint8_t resendTemplate[svpath::kResendFrameSize];  // an SVPATH_RESEND_FRAME
    svpath::LE<uint32_t> imageTime;
    svpath::LE<uint32_t> resendWindow;
    uint8_t resendEnable;

    uint32_t CameraAddress() const { return wire::LoadLE<uint32_t>(cameraAddress); }
    void SetCameraAddress(uint32_t raw) { wire::StoreLE(cameraAddress, raw); }
    uint16_t Port() const { return wire::LoadLE<uint16_t>(port); }
    void SetPort(uint16_t raw) { wire::StoreLE(port, raw); }
};

#pragma pack(pop)

static_assert(sizeof(LD_ADAPTER_CONFIG) == 8);
static_assert(sizeof(LD_ENDPOINT) == 12 && offsetof(LD_ENDPOINT, ip) == 6 &&
              offsetof(LD_ENDPOINT, port) == 10);
static_assert(sizeof(LD_STREAM_CONFIG) == 91);
static_assert(offsetof(LD_STREAM_CONFIG, cameraAddress) == 6);
static_assert(offsetof(LD_STREAM_CONFIG, port) == 10);
static_assert(offsetof(LD_STREAM_CONFIG, frameSize) == 12);
static_assert(offsetof(LD_STREAM_CONFIG, reserved1) == 16);
static_assert(offsetof(LD_STREAM_CONFIG, resendTemplate) == 20);
static_assert(offsetof(LD_STREAM_CONFIG, imageTime) == 82);
static_assert(offsetof(LD_STREAM_CONFIG, resendWindow) == 86);
static_assert(offsetof(LD_STREAM_CONFIG, resendEnable) == 90);
static_assert(std::is_trivially_copyable_v<LD_STREAM_CONFIG> &&
              std::is_trivially_copyable_v<LD_ENDPOINT>);
