// The protocol side of the virtual camera, without sockets or threads: the register space
// with the bootstrap and feature registers, control privilege and heartbeat, and the answer
// to every GVCP command. A command yields the acknowledge to send and the actions it asks of
// the transport (start streaming, resend packets, fire a test packet, take a new address,
// send an event), which CVirtualCamera carries out after the call returns, outside the lock.
//
// Owned by CVirtualCamera. Thread-safe: every public method takes the device lock, so the
// GVCP, stream and message threads may call it at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gev/GvcpWire.h"
#include "tools/vcam/CameraConfig.h"
#include "tools/vcam/ControlPrivilege.h"
#include "tools/vcam/RegisterSpace.h"
#include "tools/vcam/SerialBridge.h"

namespace vcam {

enum class EActionKind : uint8_t {
    StartAcquisition,
    StopAcquisition,
    FireTestPacket,  // one test packet of the configured size on channel
    Resend,          // packets first..last of block on channel
    ApplyIp,         // the camera's address changed to ip/subnetMask/gateway
    SendEvent,       // event eventId, with eventData when withData
};

struct DEVICE_ACTION {
    explicit DEVICE_ACTION(EActionKind k = EActionKind::StopAcquisition) : kind(k) {}
    EActionKind kind;
    uint32_t channel = 0;
    uint16_t blockId = 0;
    uint32_t firstPacketId = 0;
    uint32_t lastPacketId = 0;
    uint32_t ip = 0;
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    uint16_t eventId = 0;
    bool withData = false;
    std::vector<uint8_t> eventData;
};

// What one received datagram produced.
struct GVCP_OUTCOME {
    std::vector<uint8_t> reply;  // empty: nothing to answer
    bool broadcast = false;      // answer to the limited broadcast address, sender's port
    bool replyAfterActions = false;
    std::vector<DEVICE_ACTION> actions;
};

// One consistent view of what the streamer needs for the next block.
struct STREAM_SETTINGS {
    uint32_t hostIp = 0;  // host byte order
    uint16_t hostPort = 0;
    uint32_t packetSize = 0;  // from the IP header on
    bool doNotFragment = false;
    uint32_t packetDelayTicks = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t pixelFormat = 0;
    uint32_t acquisitionMode = 0;  // 0 continuous, 1 single frame, 2 multi frame
    uint32_t frameCount = 1;
    uint32_t frameRateMilliHz = 0;  // 0: no limit
};

struct MESSAGE_SETTINGS {
    uint32_t hostIp = 0;  // host byte order
    uint16_t hostPort = 0;
    uint32_t timeoutMs = 0;
    uint32_t retryCount = 0;
};

class CCameraDevice {
public:
    explicit CCameraDevice(const CAMERA_CONFIG& config);
    CCameraDevice(const CCameraDevice&) = delete;
    CCameraDevice& operator=(const CCameraDevice&) = delete;

    // False when the register map could not be built (a description file too large).
    bool IsValid() const { return m_valid; }

    // Answers one datagram received on the GVCP port from `from`, sent to toIp (host order; 0
    // when unknown).
    void HandleDatagram(const uint8_t* data, size_t size, const PEER& from, GVCP_OUTCOME& out,
                        uint32_t toIp = 0);

    static constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

    // Gives control up when the primary application's heartbeat has expired; the actions
    // that follow (streaming stops) are appended.
    void Poll(std::vector<DEVICE_ACTION>& actions);

    STREAM_SETTINGS StreamSettings(uint32_t channel = 0) const;
    MESSAGE_SETTINGS MessageSettings() const;
    // Whether the event with this identifier is switched on (test events always are).
    bool EventEnabled(uint16_t eventId) const;

    void SetStreamSourcePort(uint32_t channel, uint16_t port);
    void SetMessageSourcePort(uint16_t port);
    // The streamer reports whether images are being sent; the image format is locked then.
    void SetAcquisitionActive(bool active);
    bool AcquisitionActive() const;

    gvcp::DISCOVERY_ACK DiscoveryRecord() const;
    // Nanoseconds of the camera's timestamp counter.
    uint64_t Timestamp() const;
    std::string FirstUrl() const;
    std::vector<uint8_t> DescriptionFileBytes() const;
    // A register as the camera holds it (no hooks, no access rules).
    uint32_t RegisterValue(uint32_t address) const;
    uint32_t CurrentIp() const;
    uint32_t CurrentSubnetMask() const;
    bool HasPrimary() const;

    // Whether an answer to `peer` must be broadcast: the command allowed it and the peer is
    // outside the camera's subnet, so a unicast answer could not be routed.
    static bool MustBroadcast(bool allowed, uint32_t ownIp, uint32_t subnetMask, uint32_t peerIp);

private:
    void MapRegisters();
    void MapBootstrap();
    void MapFeatures();

    void HandleReadReg(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandleWriteReg(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandleReadMem(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandleWriteMem(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandlePacketResend(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandleForceIp(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);
    void HandleDiscovery(const gvcp::COMMAND_VIEW& cmd, const PEER& from, GVCP_OUTCOME& out);

    gvcp::DISCOVERY_ACK DiscoveryRecordLocked() const;
    void ExpireHeartbeatLocked();
    // One 32-bit write by `from`, privilege rules included.
    uint16_t WriteWord(uint32_t address, const uint8_t value[4], const PEER& from);
    // Control was given up or lost: channels close and streaming stops.
    void OnControlClosed();
    void SetCurrentIpLocked(uint32_t ip, uint32_t mask, uint32_t gateway);
    uint64_t TimestampLocked() const;
    bool ImageFormatLocked() const;
    uint32_t PayloadSizeLocked() const;
    // Write hook for the image format registers: range checks plus the lock.
    uint16_t CheckImageFormat(uint32_t address, uint32_t value) const;

    static void Reply(GVCP_OUTCOME& out, const uint8_t* data, size_t size);

    mutable std::mutex m_lock;
    CAMERA_CONFIG m_config;
    platform::IClock& m_clock;
    uint8_t m_mac[6] = {};
    CRegisterSpace m_registers;
    CControlPrivilege m_privilege;
    std::unique_ptr<CSerialBridge> m_serialBridge;
    std::string m_firstUrl;
    std::vector<uint8_t> m_descriptionFile;
    uint64_t m_timestampOrigin = 0;  // performance counter at timestamp 0
    bool m_acquiring = false;
    bool m_valid = false;
    uint32_t m_toIp = 0;  // where the datagram being handled was sent
    // Actions raised by register hooks while a command is handled.
    std::vector<DEVICE_ACTION> m_pending;
};

// The pixel formats the camera can send.
bool IsSupportedPixelFormat(uint32_t pixelFormat);

}  // namespace vcam
