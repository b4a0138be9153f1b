// Start-up settings of a virtual camera: identity, network address, image format, frame
// rate, the packet fault injector and the pieces tests replace (clock, serial device,
// description file, GVCP port).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gev/GvcpWire.h"
#include "gev/PixelFormats.h"
#include "platform/Clock.h"
#include "tools/vcam/SerialDevice.h"

namespace vcam {

struct CAMERA_CONFIG {
    std::string serial = "VC000001";          // at most 16 characters
    std::string userDefinedName;              // at most 16 characters
    std::string modelName = "VirtualCamera";  // at most 32 characters; may be empty
    // Network settings in host byte order. The MAC is derived from the serial when unset.
    uint32_t ip = 0x7F000001;
    uint32_t subnetMask = 0xFF000000;
    uint32_t gateway = 0;
    uint8_t mac[6] = {};
    bool macSet = false;
    // The UDP port the GVCP server listens on; 0 picks a free one (tests).
    uint16_t gvcpPort = gvcp::kGvcpPort;
    // Network interface the camera owns (receives broadcasts, takes FORCEIP addresses); empty
    // when it serves one address only.
    std::string interfaceName;

    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t pixelFormat = gvsp::PIX_MONO8;
    double fps = 30.0;  // 0: as fast as the link allows

    // Stream fault injection, per mille of the packets sent the first time.
    uint32_t lossPermille = 0;
    uint32_t reorderPermille = 0;
    uint32_t duplicatePermille = 0;
    // Packets each loss takes: the dropped one and the burstLength - 1 after it.
    uint32_t burstLength = 1;
    uint64_t seed = 1;

    bool zipDescription = false;
    // Every request for control is denied, as when another application holds it.
    bool refuseControl = false;
    // Replaces the built-in description file (tests, benchmarks) when not empty.
    std::string descriptionOverride;

    uint32_t heartbeatTimeoutMs = 3000;

    // Behaviour of devices built by others, which the host must cope with:
    // answering discovery only when it came to the limited broadcast 255.255.255.255,
    bool discoveryLimitedBroadcastOnly = false;
    // reporting 0 lines in every trailer,
    bool trailerZeroLines = false;
    // and firing no test packet when the packet size register asks for one.
    bool noTestPackets = false;

    // Time source of the heartbeat and the timestamps; null means platform::Clock().
    platform::IClock* clock = nullptr;
    // The device behind the serial bridge; null means a loop-back device.
    std::shared_ptr<ISerialDevice> serialDevice;
};

// Frame rates above this are refused; 0 (no limit) is always allowed.
constexpr double kMaxFrameRate = 1000.0;
constexpr uint32_t kMaxBurst = 10000;

// The MAC a camera with this serial number uses when none is given: locally administered,
// stable for a serial.
void DeriveMac(const std::string& serial, uint8_t mac[6]);

}  // namespace vcam
