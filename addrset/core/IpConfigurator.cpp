/*
 * Builds GVCP requests, hands each to the transport with a callback that filters the replies, and,
 * except for a scan, reduces the end of the exchange to one 16-bit result: 0, the camera's status
 * or a local code. Each request takes a fresh id from a shared counter, which ties an acknowledge
 * to its own attempt. A scan yields the camera records that the other operations take as input. A
 * settings write runs as a sequence between taking and releasing control, with one local port
 * carried through all its transactions.
 */
#include "addrset/core/IpConfigurator.h"

#include <algorithm>
#include <cstdio>

#include "addrset/core/AddrsetTexts.h"
#include "gev/GvcpWire.h"

namespace addrset {

namespace bs = gvcp::bootstrap;

namespace {

// The result of a transaction whose answer did not come: a request that never left cannot
// be answered either, so it counts as no acknowledge.
uint16_t ResultOf(ETransportResult transport, bool sawOtherId) {
    switch (transport) {
        case ETransportResult::ReceiveFailed:
            return kResultReceiveFailed;
        case ETransportResult::TimedOut:
            // A foreign id does not end the wait, it is only remembered; the mismatch is therefore
            // reported only when the right acknowledge never came.
            return sawOtherId ? kResultIdMismatch : kResultNoAck;
        default:
            return kResultNoAck;
    }
}

}  // namespace

// True for an empty camera list, where nothing was forced and nothing is left over. A single
// camera without an address makes it false even if all the others acknowledged.
bool AUTOCONFIG_OUTCOME::AllAcknowledged() const {
    if (unassigned != 0) {
        return false;
    }
    for (const FORCE_RESULT& force : forced) {
        if (force.result != 0) {
            return false;
        }
    }
    return true;
}

std::string WriteFailureText(uint16_t result) {
    if (result == gvcp::GEV_STATUS_ACCESS_DENIED) {
        return text::kAccessDenied;
    }
    if (result == kResultNoAck) {
        return text::kCannotCommunicate;
    }
    // The text is "Error " and at most four hexadecimal digits, well within 32 bytes. The local
    // codes for a receive failure and an id mismatch end up here too, as "Error 7002" and "Error
    // 7003".
    char message[32];
    std::snprintf(message, sizeof(message), text::kErrorFormat, unsigned{result});
    return message;
}

std::string ForceIpFailureText(uint16_t result) {
    // All three local codes mean that no usable acknowledge arrived, so they share one text. What
    // goes on to WriteFailureText is a status sent by the camera.
    if (result == kResultNoAck || result == kResultReceiveFailed || result == kResultIdMismatch) {
        return text::kNoAck;
    }
    return WriteFailureText(result);
}

const char* WriteStepName(EWriteStep step) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a step added without a name. The names are string literals, which the caller must not free.
    switch (step) {
        case EWriteStep::TakeControl:
            return "take control";
        case EWriteStep::UserDefinedName:
            return "user-defined name";
        case EWriteStep::IpConfiguration:
            return "IP configuration";
        case EWriteStep::PersistentIp:
            return "persistent IP address";
        case EWriteStep::PersistentSubnetMask:
            return "persistent subnet mask";
        case EWriteStep::PersistentGateway:
            return "persistent default gateway";
        case EWriteStep::VendorSettings:
            return "vendor settings register";
        case EWriteStep::ReleaseControl:
            return "release control";
        case EWriteStep::Done:
            break;
    }
    return "done";
}

CIpConfigurator::CIpConfigurator(IGvcpTransport& transport, const ADDRSET_TIMING& timing)
    : m_transport(transport), m_timing(timing) {}

uint16_t CIpConfigurator::TakeRequestId() {
    const uint16_t id = m_nextId;
    // After 0xFFFF comes 1, so 0 is never used as a request id.
    m_nextId = m_nextId == 0xFFFF ? 1 : static_cast<uint16_t>(m_nextId + 1);
    return id;
}

SCAN_OUTCOME CIpConfigurator::Scan(const ADAPTER_ENTRY& adapter) {
    SCAN_OUTCOME outcome;
    const uint16_t reqId = TakeRequestId();
    uint8_t datagram[gvcp::kHeaderSize];
    GVCP_REQUEST request;
    request.data = datagram;
    request.size = gvcp::EncodeDiscoveryCmd(datagram, sizeof(datagram), reqId);
    request.destinationIp = kLimitedBroadcast;
    request.interfaceIndex = adapter.index;
    request.waitMs = m_timing.discoveryWaitMs;
    // The callback fills outcome.cameras through a reference while Transact runs, so it relies on
    // Transact calling it before returning and not keeping it for later.
    outcome.transport = m_transport.Transact(request, [&](const GVCP_DATAGRAM& answer) {
        CAMERA_ENTRY camera;
        // Anything else on the port (a late answer to an earlier scan, a datagram of some
        // other program) is skipped; the answers after it still count.
        if (answer.fromPort == gvcp::kGvcpPort && outcome.cameras.size() < kMaxCameras &&
            ParseDiscoveryAnswer(answer.bytes.data(), answer.bytes.size(), reqId, camera)) {
            outcome.cameras.push_back(camera);
        }
        // False even for a good answer: how many cameras will reply is unknown, so the scan has to
        // use its whole wait. Answers beyond kMaxCameras are dropped in the same way.
        return false;
    });
    // Waits for the full list because a duplicate address can turn up with the last answer. It
    // also runs after a failed transaction, on whatever had arrived by then.
    CheckCameras(adapter, outcome.cameras);
    return outcome;
}

uint16_t CIpConfigurator::ForceIp(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                                  uint32_t ip, uint32_t subnetMask, uint32_t gateway) {
    const uint16_t reqId = TakeRequestId();
    gvcp::FORCEIP_CMD command{};
    command.SetMac(camera.mac);
    command.staticIp.Set(ip);
    command.staticSubnetMask.Set(subnetMask);
    command.staticDefaultGateway.Set(gateway);
    uint8_t datagram[gvcp::kHeaderSize + sizeof(gvcp::FORCEIP_CMD)];
    GVCP_REQUEST request;
    request.data = datagram;
    request.size = gvcp::EncodeForceIpCmd(datagram, sizeof(datagram), reqId, command);
    // Broadcast, because the camera may sit on a subnet that the PC cannot reach by unicast; the
    // MAC address in the command picks out the one camera meant.
    request.destinationIp = kLimitedBroadcast;
    request.interfaceIndex = adapter.index;
    request.waitMs = m_timing.ackWaitMs;
    uint16_t status = 0;
    bool sawOtherId = false;
    const ETransportResult transport = m_transport.Transact(request, [&](const GVCP_DATAGRAM& a) {
        gvcp::ACK_VIEW ack;
        // The camera answers from its GVCP port, with the old address or already the new one.
        if (a.fromPort != gvcp::kGvcpPort || (a.fromIp != camera.ip && a.fromIp != ip) ||
            !gvcp::DecodeAck(a.bytes.data(), a.bytes.size(), ack) ||
            ack.answer != gvcp::GVCP_FORCEIP_ACK) {
            return false;
        }
        if (ack.ackId != reqId) {
            sawOtherId = true;
            return false;
        }
        // Accepting an acknowledge is not the same as success: a camera that refuses the command
        // also ends the wait, and its non-zero status becomes the result.
        status = ack.status;
        return true;
    });
    return transport == ETransportResult::Accepted ? status : ResultOf(transport, sawOtherId);
}

AUTOCONFIG_OUTCOME CIpConfigurator::AutoConfig(const ADAPTER_ENTRY& adapter,
                                               const std::vector<CAMERA_ENTRY>& cameras) {
    AUTOCONFIG_OUTCOME outcome;
    const std::vector<uint32_t> addresses = PlanAutoConfig(adapter, cameras.size());
    // A failed FORCEIP is recorded and the loop goes on, so one silent camera does not keep the
    // rest from getting an address. The plan never holds more addresses than there are cameras,
    // which keeps cameras[i] in range.
    for (size_t i = 0; i < addresses.size(); ++i) {
        FORCE_RESULT force;
        force.camera = i;
        force.ip = addresses[i];
        force.result = ForceIp(adapter, cameras[i], addresses[i], adapter.netmask, addresses[i]);
        outcome.forced.push_back(force);
    }
    outcome.unassigned = cameras.size() - addresses.size();
    return outcome;
}

uint16_t CIpConfigurator::WriteTransaction(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                                           const uint8_t* datagram, size_t size, uint16_t reqId,
                                           uint16_t answer, uint16_t& localPort) {
    GVCP_REQUEST request;
    // On the first transaction this is 0 and the system picks a port, which Transact stores back
    // into localPort; later ones bind to that port. If the socket could not be made it stays 0,
    // and the next attempt asks for a free port again.
    request.localPort = localPort;
    request.data = datagram;
    request.size = size;
    request.destinationIp = camera.ip;
    request.interfaceIndex = adapter.index;
    request.waitMs = m_timing.ackWaitMs;
    uint16_t status = 0;
    bool sawOtherId = false;
    const ETransportResult transport = m_transport.Transact(
        request,
        [&](const GVCP_DATAGRAM& a) {
            gvcp::ACK_VIEW ack;
            // Stricter than the sender test in ForceIp, which allows two addresses: the camera
            // keeps its current address during the write, so only that one counts.
            if (a.fromIp != camera.ip || a.fromPort != gvcp::kGvcpPort ||
                !gvcp::DecodeAck(a.bytes.data(), a.bytes.size(), ack) || ack.answer != answer) {
                return false;
            }
            // An acknowledge of an earlier attempt is late, not ours.
            if (ack.ackId != reqId) {
                sawOtherId = true;
                return false;
            }
            status = ack.status;
            return true;
        },
        localPort == 0 ? &localPort : nullptr);
    return transport == ETransportResult::Accepted ? status : ResultOf(transport, sawOtherId);
}

uint16_t CIpConfigurator::WriteRegister(const ADAPTER_ENTRY& adapter, const CAMERA_ENTRY& camera,
                                        uint32_t address, uint32_t value, uint16_t& localPort) {
    const uint16_t reqId = TakeRequestId();
    uint8_t bytes[4];
    wire::StoreBE32(bytes, value);
    uint8_t datagram[gvcp::kHeaderSize + sizeof(gvcp::WRITEREG_ENTRY)];
    const size_t size =
        gvcp::EncodeWriteRegCmd(datagram, sizeof(datagram), reqId, &address, bytes, 1);
    return WriteTransaction(adapter, camera, datagram, size, reqId, gvcp::GVCP_WRITEREG_ACK,
                            localPort);
}

WRITE_OUTCOME CIpConfigurator::WriteSettings(const ADAPTER_ENTRY& adapter,
                                             const CAMERA_ENTRY& camera,
                                             const PERSISTENT_SETTINGS& settings) {
    WRITE_OUTCOME outcome;
    uint16_t result = 0;
    uint16_t localPort = 0;
    // At least one attempt is forced. With a count of 0 the loop would be skipped, result would
    // still be 0, and the write would go on as if control had been granted. Any failure is
    // retried, a refusal by the camera included, so with the default timing a silent camera takes
    // about 3 x 3010 ms.
    for (uint32_t attempt = 0; attempt < std::max<uint32_t>(m_timing.controlAttempts, 1);
         ++attempt) {
        // Each attempt carries a new id, so a late acknowledge of the first attempt is not taken
        // for that of the second.
        result = WriteRegister(adapter, camera, bs::CCP, gvcp::CCP_CONTROL, localPort);
        if (result == 0) {
            break;
        }
    }
    if (result != 0) {
        // Control was never ours: nothing else is written, nothing is given back.
        outcome.result = result;
        outcome.failedStep = EWriteStep::TakeControl;
        outcome.message = WriteFailureText(result);
        return outcome;
    }

    // Keeps the first failure only. A release that fails after an earlier step has failed does not
    // hide the real cause.
    auto fail = [&](EWriteStep step, uint16_t failure) {
        if (outcome.result == 0) {
            outcome.result = failure;
            outcome.failedStep = step;
        }
    };
    {
        const uint16_t reqId = TakeRequestId();
        uint8_t name[bs::kUserDefinedNameSize];
        EncodeUserDefinedName(settings.userDefinedName, name);
        // Room for the header, the 4-byte register address and the 16 name bytes.
        uint8_t datagram[gvcp::kHeaderSize + 4 + sizeof(name)];
        const size_t size = gvcp::EncodeWriteMemCmd(datagram, sizeof(datagram), reqId,
                                                    bs::USER_DEFINED_NAME, name, sizeof(name));
        if (const uint16_t r = WriteTransaction(adapter, camera, datagram, size, reqId,
                                                gvcp::GVCP_WRITEMEM_ACK, localPort)) {
            // No return here: the recorded failure makes the register loop below stop at its first
            // pass, and control is still released.
            fail(EWriteStep::UserDefinedName, r);
        }
    }
    // Link-local addressing always stays on.
    const uint32_t configuration = gvcp::IP_CONFIG_LLA |
                                   (settings.dhcp ? gvcp::IP_CONFIG_DHCP : 0) |
                                   (settings.persistentIp ? gvcp::IP_CONFIG_PERSISTENT : 0);
    struct REGISTER_STEP {
        EWriteStep step;
        uint32_t address;
        uint32_t value;
    };
    // The order of this list is the order of the writes. The three addresses are written even when
    // settings.persistentIp is false; that flag affects only the configuration bits.
    std::vector<REGISTER_STEP> steps = {
        {EWriteStep::IpConfiguration, bs::IP_CONFIG_CURRENT, configuration},
        {EWriteStep::PersistentIp, bs::PERSISTENT_IP, settings.ip},
        {EWriteStep::PersistentSubnetMask, bs::PERSISTENT_SUBNET_MASK, settings.subnetMask},
        {EWriteStep::PersistentGateway, bs::PERSISTENT_DEFAULT_GATEWAY, settings.gateway},
    };
    // Needs an exact match with the vendor text from the discovery answer. The step is appended
    // last, so it runs only after the four writes above have succeeded.
    if (camera.vendor == kVendorWithSettingsRegister) {
        steps.push_back(
            {EWriteStep::VendorSettings, kVendorSettingsRegister, kVendorSettingsStore});
    }
    for (const REGISTER_STEP& step : steps) {
        // Tested before each write, so it covers both a failed name and a failure in the previous
        // round.
        if (outcome.result != 0) {
            break;
        }
        if (const uint16_t r =
                WriteRegister(adapter, camera, step.address, step.value, localPort)) {
            fail(step.step, r);
        }
    }
    // Control goes back whatever happened before.
    if (const uint16_t r = WriteRegister(adapter, camera, bs::CCP, 0, localPort)) {
        // Becomes the result only when every earlier step succeeded. The settings have been
        // acknowledged by then, yet the write as a whole is reported as failed.
        fail(EWriteStep::ReleaseControl, r);
    }
    // Composed last, so that "Success" also means control was given back.
    outcome.message =
        outcome.result == 0 ? std::string(text::kSuccess) : WriteFailureText(outcome.result);
    return outcome;
}

}  // namespace addrset
