// Addrset's GVCP conversations with cameras: discovery on one adapter, FORCEIP, AutoConfig,
// and the write of a camera's persistent IP settings and user-defined name under control
// privilege. Shared by the Addrset dialogs and 'portix ip'.
//
// Every answer is checked before it counts: answer code, acknowledge id, status (read
// big-endian, as the wire carries it) and sender. A stray datagram is never taken for an
// acknowledge, and a receive error is never taken for success.
//
// Owns the request id counter. Borrows the transport, which must outlive it. One thread at a
// time (the dialogs' thread, or the tool's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addrset/core/AddrsetModel.h"
#include "addrset/core/GvcpTransport.h"

namespace addrset {

// How long each wait lasts; the defaults are the tool's own budgets (101 and 301 tries of
// 10 ms, three tries to take control). Tests shorten them.
struct ADDRSET_TIMING {
    uint32_t discoveryWaitMs = 1010;
    uint32_t ackWaitMs = 3010;
    uint32_t controlAttempts = 3;
};

// Results of a settings transaction besides 0 (success) and the camera's own status.
inline constexpr uint16_t kResultNoAck = 0x7001;
inline constexpr uint16_t kResultReceiveFailed = 0x7002;
inline constexpr uint16_t kResultIdMismatch = 0x7003;

// Camera registers that only the IP configuration writes.
inline constexpr uint32_t kVendorSettingsRegister = 0xA0001004;
inline constexpr uint32_t kVendorSettingsStore = 2;
inline constexpr char kVendorWithSettingsRegister[] = "VORN";

struct SCAN_OUTCOME {
    std::vector<CAMERA_ENTRY> cameras;                        // checked against the adapter
    ETransportResult transport = ETransportResult::TimedOut;  // TimedOut is the normal end
};

struct FORCE_RESULT {
    size_t camera = 0;  // position in the list given
    uint32_t ip = 0;    // the address it was given
    uint16_t result = 0;
};

struct AUTOCONFIG_OUTCOME {
    std::vector<FORCE_RESULT> forced;
    size_t unassigned = 0;  // cameras left over when the subnet ran out of addresses
    bool AllAcknowledged() const;
};

// What the settings dialog (or 'portix ip persist') writes.
struct PERSISTENT_SETTINGS {
    bool dhcp = false;
    bool persistentIp = false;
    uint32_t ip = 0;  // host order
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    std::string userDefinedName;
};

// The steps of a settings write, in order.
enum class EWriteStep {
    TakeControl,
    UserDefinedName,
    IpConfiguration,
    PersistentIp,
    PersistentSubnetMask,
    PersistentGateway,
    VendorSettings,
    ReleaseControl,
    Done
};

struct WRITE_OUTCOME {
    uint16_t result = 0;  // 0, or the first failure
    EWriteStep failedStep = EWriteStep::Done;
    std::string message;  // what the user is shown
    bool Succeeded() const { return result == 0; }
};

// The message for a failed settings transaction: "Access Denied!", "Cannot communicate with
// the camera. Try [AutoConfig]", or "Error %x".
std::string WriteFailureText(uint16_t result);
// The message for a failed FORCEIP: "No ACK" when nothing (valid) came back.
std::string ForceIpFailureText(uint16_t result);
const char* WriteStepName(EWriteStep step);

class CIpConfigurator {
public:
    explicit CIpConfigurator(IGvcpTransport& transport, const ADDRSET_TIMING& timing = {});

    // Broadcasts DISCOVERY through the adapter and keeps the valid answers (at most
    // kMaxCameras), checked against the adapter.
    SCAN_OUTCOME Scan(const ADAPTER_ENTRY& adapter);

    // Sends FORCEIP for the camera through the adapter; 0 or the failure.
    uint16_t ForceIp(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera, uint32_t ip,
                     uint32_t subnetMask, uint32_t gateway);

    // Gives every camera a temporary address on the adapter's subnet (its gateway is its own
    // address), in list order.
    AUTOCONFIG_OUTCOME AutoConfig(const ADAPTER_ENTRY& adapter,
                                  const std::vector<CAMERA_ENTRY>& cameras);

    // Takes control, writes the name, the IP configuration, the three persistent addresses
    // and (for the vendor's cameras) the vendor register, and gives control back. A failed
    // step ends the write; control is still given back and the first failure reported.
    WRITE_OUTCOME WriteSettings(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                                const PERSISTENT_SETTINGS& settings);

    // The id the next request takes (1..0xFFFF, wrapping back to 1).
    uint16_t NextRequestId() const { return m_nextId; }

private:
    uint16_t TakeRequestId();
    // One WRITEREG or WRITEMEM transaction with the camera; 0 or the failure.
    // localPort is the port of the write's first transaction, 0 before it; the first sets it.
    uint16_t WriteTransaction(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                              const uint8_t* datagram, size_t size, uint16_t reqId, uint16_t answer,
                              uint16_t& localPort);
    uint16_t WriteRegister(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                           uint32_t address, uint32_t value, uint16_t& localPort);

    IGvcpTransport& m_transport;
    ADDRSET_TIMING m_timing;
    uint16_t m_nextId = 1;
};

}  // namespace addrset
