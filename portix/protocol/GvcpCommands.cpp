#include "portix/protocol/GvcpCommands.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Trace.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"

namespace {

constexpr size_t kTraceSize = 256;

thread_local uint32_t t_randomState = 1;

using SteadyClock = std::chrono::steady_clock;

// The acknowledge's status as the library holds it.
uint16_t HeldStatusOf(const gvcp::ACK_VIEW& ack) {
    return gvcp::HeldStatus(ack.status);
}

}  // namespace

uint16_t GvcpDevicePort() {
    return htons(gvcp::kGvcpPort);
}

void GvcpSeedRandom(uint32_t seed) {
    t_randomState = seed;
}

uint32_t GvcpRandom() {
    t_randomState = t_randomState * 214013u + 2531011u;
    return (t_randomState >> 16) & 0x7FFF;
}

// ---- GVCP_CMD ----------------------------------------------------------------------

GVCP_CMD::GVCP_CMD(CNICManager* nic, uint8_t slot, uint32_t deviceIp, CDeviceRegisterAccess* owner,
                   uint16_t devicePort)
    : m_nic(nic), m_slot(slot), m_owner(owner), m_deviceIp(deviceIp), m_devicePort(devicePort) {}

GVCP_CMD::~GVCP_CMD() {
    if (m_owner != nullptr) {
        m_owner->CommandDone();
    }
}

void GVCP_CMD::BuildHeader(uint8_t flags, uint16_t command, size_t payloadLength) {
    uint16_t id = 0;
    if (m_owner != nullptr && m_nic != nullptr) {
        id = m_nic->GetNextReqId(m_deviceIp);
    }
    if (id == 0) {
        id = static_cast<uint16_t>(GvcpRandom() % 65535 + 1);
    }
    m_reqId = id;
    m_payloadLength = static_cast<uint16_t>(payloadLength);
    gvcp::EncodeCommandHeader(m_tx, sizeof(m_tx), flags, command, payloadLength, m_reqId);
    m_status = GVCP_HELD_NO_MSG;
}

bool GVCP_CMD::ValidRequest(bool buffersGiven, uint32_t count, uint32_t maxCount,
                            const uint32_t* addresses, uint32_t addressCount) {
    if (!buffersGiven || count < 1 || count > maxCount) {
        m_status = GVCP_HELD_INVALID_PARAMETER;
        return false;
    }
    for (uint32_t i = 0; i < addressCount; ++i) {
        if (addresses[i] % 4 != 0) {
            m_status = GVCP_HELD_BAD_ALIGNMENT;
            return false;
        }
    }
    return true;
}

void GVCP_CMD::BuildResend(uint16_t streamChannel, uint16_t blockId, uint32_t firstPacketId,
                           uint32_t lastPacketId) {
    BuildHeader(0, gvcp::GVCP_PACKETRESEND_CMD, 0);
    gvcp::EncodePacketResendCmd(m_tx, sizeof(m_tx), m_reqId, streamChannel, blockId, firstPacketId,
                                lastPacketId);
    m_payloadLength = sizeof(gvcp::PACKETRESEND_CMD);
}

size_t GVCP_CMD::ReceiveAck(uint32_t* sourceIp, uint16_t* sourcePort) {
    std::memset(m_ack, 0, sizeof(m_ack));
    int32_t length = m_rxCapacity;
    _MAC_ADDR_TAG sourceMac{};
    const short received = m_nic->RecvSS(m_slot, m_ack, &length, sourceIp, sourcePort, &sourceMac);
    if (received <= 0 || length <= 0) {
        return 0;
    }
    // Never trust a length beyond what the buffer can have received.
    return std::min({static_cast<size_t>(received), static_cast<size_t>(length),
                     static_cast<size_t>(m_rxCapacity)});
}

bool GVCP_CMD::CanSend() const {
    return m_nic != nullptr && m_slot < CNICManager::kMaxSlots;
}

bool GVCP_CMD::SendRequest() {
    const _MAC_ADDR_TAG* mac = m_nic->ArpLookForIP(m_deviceIp);
    const short sent = m_nic->SendSS(m_slot, m_tx, gvcp::kHeaderSize + m_payloadLength, m_deviceIp,
                                     m_devicePort, mac);
    ++m_sent;
    return sent >= 0;
}

template <class OnMatch>
void GVCP_CMD::RunAttempts(const char* what, ReadMode mode, OnMatch onMatch) {
    if (!CanSend()) {
        return;
    }
    const uint32_t retries = TLCRegVal(TLC_REGISTER_NUM_OF_RETRIES);
    const uint32_t timeoutMs = TLCRegVal(TLC_REGISTER_COMM_TIMEOUT);
    for (uint32_t attempt = 0; attempt < retries; ++attempt) {
        bool answered = false;
        if (SendRequest()) {
            // Foreign datagrams do not stretch the attempt past its timeout.
            const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - SteadyClock::now());
                const uint32_t budget = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
                int available;
                {
                    CTLCOverride wait(TLC_REGISTER_COMM_TIMEOUT, budget);
                    available = m_nic->IsDataAvailable(m_slot);
                }
                if (available == 0) {
                    break;
                }
                answered = true;
                uint32_t sourceIp = 0;
                uint16_t sourcePort = 0;
                const size_t size = ReceiveAck(&sourceIp, &sourcePort);
                if (size == 0) {
                    continue;  // gone, or one of our own
                }
                if (sourceIp != m_deviceIp || sourcePort != m_devicePort) {
                    platform::TraceLine(platform::TraceCategory::Gvcp, platform::kTraceFailures,
                                        kTraceSize,
                                        "CVXPORTIXTO: Incorrect socket for %s attempt %d\n", what,
                                        static_cast<int>(attempt));
                    if (mode == ReadMode::OneDatagram) {
                        break;
                    }
                    continue;
                }
                gvcp::ACK_VIEW ack;
                if (!gvcp::DecodeAck(m_ack, size, ack)) {
                    if (mode == ReadMode::OneDatagram) {
                        break;
                    }
                    continue;  // too short to be an acknowledge
                }
                m_ackId = ack.ackId;
                if (ack.ackId != m_reqId) {
                    if (mode == ReadMode::OneDatagram) {
                        m_status = GVCP_HELD_MSG_MISMATCH;
                        break;
                    }
                    // An answer to an older request (a retry's twin) is skipped silently.
                    if (static_cast<int16_t>(ack.ackId) >= static_cast<int16_t>(m_reqId)) {
                        m_status = GVCP_HELD_MSG_MISMATCH;
                    }
                    continue;
                }
                if (onMatch(ack) == Outcome::Done) {
                    return;
                }
                break;
            }
        }
        if (!answered) {
            platform::TraceLine(platform::TraceCategory::Gvcp, platform::kTraceFailures, kTraceSize,
                                "CVXPORTIXTO: No answer for %s attempt %d\n", what,
                                static_cast<int>(attempt));
        }
    }
}

// ---- READREG ---------------------------------------------------------------------

CReadReg::CReadReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
                   uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count, uint8_t flags,
                   uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort) {
    BuildHeader(flags, gvcp::GVCP_READREG_CMD, 0);
    if (!ValidRequest(addresses != nullptr && values != nullptr, count, gvcp::kMaxReadRegCount,
                      addresses, count)) {
        return;
    }
    gvcp::EncodeReadRegCmd(m_tx, sizeof(m_tx), m_reqId, addresses, count, flags);
    m_payloadLength = static_cast<uint16_t>(4 * count);
    RunAttempts("read reg", ReadMode::UntilMatch, [&](const gvcp::ACK_VIEW& ack) {
        if (ack.answer != gvcp::GVCP_READREG_ACK) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        m_status = HeldStatusOf(ack);
        if (m_status != 0) {
            return Outcome::Done;  // the camera's failure is the result
        }
        // A length the datagram does not hold, or not a whole number of registers, is a
        // broken answer, not a success without values.
        const uint32_t received = ack.length / 4;
        if (!ack.lengthFits || ack.length % 4 != 0 || received < 1 || received > count) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        std::memcpy(values, ack.payload, 4 * received);
        m_result = received;
        return Outcome::Done;
    });
}

// ---- WRITEREG --------------------------------------------------------------------

CWriteReg::CWriteReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
                     const uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
                     uint8_t flags, uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort) {
    BuildHeader(flags, gvcp::GVCP_WRITEREG_CMD, 0);
    if (!ValidRequest(addresses != nullptr && values != nullptr, count, gvcp::kMaxWriteRegCount,
                      addresses, count)) {
        return;
    }
    gvcp::EncodeWriteRegCmd(m_tx, sizeof(m_tx), m_reqId, addresses,
                            reinterpret_cast<const uint8_t*>(values), count, flags);
    m_payloadLength = static_cast<uint16_t>(8 * count);
    if ((flags & gvcp::kFlagAckRequired) == 0) {
        if (CanSend()) {
            SendRequest();
        }
        return;
    }
    RunAttempts("write reg", ReadMode::OneDatagram, [&](const gvcp::ACK_VIEW& ack) {
        gvcp::WRITE_ACK payload;
        if (ack.answer != gvcp::GVCP_WRITEREG_ACK || !ack.lengthFits ||
            !gvcp::DecodeRecord(ack.payload, ack.payloadSize, payload)) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        m_status = HeldStatusOf(ack);
        m_result = payload.Index32();
        const bool indexFits = m_status == 0 ? m_result == count : m_result < count;
        if (!indexFits) {
            m_status = GVCP_HELD_ERROR;
        }
        return Outcome::Done;
    });
}

// ---- READMEM ---------------------------------------------------------------------

CReadMem::CReadMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address,
                   void* buffer, CDeviceRegisterAccess* owner, uint32_t count, uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort) {
    BuildHeader(gvcp::kFlagAckRequired, gvcp::GVCP_READMEM_CMD, 0);
    if (!ValidRequest(buffer != nullptr, count, CDeviceRegisterAccess::kMemChunk, &address, 1)) {
        return;
    }
    const uint32_t bytes = 4 * count;
    gvcp::EncodeReadMemCmd(m_tx, sizeof(m_tx), m_reqId, address, bytes);
    m_payloadLength = sizeof(gvcp::READMEM_CMD);
    RunAttempts("read mem", ReadMode::UntilMatch, [&](const gvcp::ACK_VIEW& ack) {
        if (ack.answer != gvcp::GVCP_READMEM_ACK) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        m_status = HeldStatusOf(ack);
        if (m_status != 0) {
            if (ack.length != 0) {
                m_status = GVCP_HELD_ERROR;
            }
            return Outcome::Done;
        }
        uint32_t echoed = 0;
        if (!ack.lengthFits || ack.length % 4 != 0 || ack.length != bytes + 4 ||
            !gvcp::ReadWord(ack.payload, ack.payloadSize, 0, echoed) || echoed != address) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        std::memcpy(buffer, ack.payload + 4, bytes);
        m_result = bytes;
        return Outcome::Done;
    });
}

// ---- WRITEMEM --------------------------------------------------------------------

CWriteMem::CWriteMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address,
                     const void* data, CDeviceRegisterAccess* owner, uint32_t count,
                     uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort) {
    BuildHeader(gvcp::kFlagAckRequired, gvcp::GVCP_WRITEMEM_CMD, 0);
    if (!ValidRequest(data != nullptr, count, CDeviceRegisterAccess::kMemChunk, &address, 1)) {
        return;
    }
    const uint32_t bytes = 4 * count;
    gvcp::EncodeWriteMemCmd(m_tx, sizeof(m_tx), m_reqId, address, static_cast<const uint8_t*>(data),
                            bytes);
    m_payloadLength = static_cast<uint16_t>(4 + bytes);
    RunAttempts("write mem", ReadMode::OneDatagram, [&](const gvcp::ACK_VIEW& ack) {
        if (ack.answer != gvcp::GVCP_WRITEMEM_ACK) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::NextAttempt;
        }
        gvcp::WRITE_ACK payload;
        if (!ack.lengthFits || !gvcp::DecodeRecord(ack.payload, ack.payloadSize, payload)) {
            m_status = GVCP_HELD_ERROR;
            return Outcome::Done;
        }
        m_status = HeldStatusOf(ack);
        m_result = payload.Index32();
        m_hasIndex = true;
        const uint64_t last = uint64_t{address} + bytes - 4;
        if (m_status != 0 && (m_result < address || m_result > last)) {
            m_status = GVCP_HELD_ERROR;
        }
        return Outcome::Done;
    });
}

// ---- DISCOVERY -------------------------------------------------------------------

bool CDiscovery::SameDevice(const gvcp::DISCOVERY_ACK& a, const gvcp::DISCOVERY_ACK& b) {
    uint8_t macA[6];
    uint8_t macB[6];
    a.GetMac(macA);
    b.GetMac(macB);
    if (std::memcmp(macA, macB, sizeof(macA)) != 0) {
        return false;
    }
    static constexpr uint8_t kNoMac[6] = {};
    return std::memcmp(macA, kNoMac, sizeof(macA)) != 0 || a.currentIp.Get() == b.currentIp.Get();
}

void CDiscovery::Keep(const gvcp::DISCOVERY_ACK& record, uint32_t sourceIp) {
    for (const gvcp::DISCOVERY_ACK& kept : m_acks) {
        if (SameDevice(kept, record)) {
            return;  // its answer to the other broadcast
        }
    }
    _MAC_ADDR_TAG mac;
    record.GetMac(mac.bytes);
    m_acks.push_back(record);
    m_macs.push_back(mac);
    m_ips.push_back(sourceIp);
}

CDiscovery::CDiscovery(CNICManager* nic, uint8_t slot, int, uint32_t targetIp, uint16_t devicePort)
    : GVCP_CMD(nic, slot, targetIp, nullptr, devicePort) {
    m_rxCapacity = gvcp::kHeaderSize + sizeof(gvcp::DISCOVERY_ACK);
    BuildHeader(gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck, gvcp::GVCP_DISCOVERY_CMD, 0);
    if (!CanSend() || nic->IsValid() == 0) {
        return;
    }
    if (targetIp != 0) {
        nic->SendSS(m_slot, m_tx, gvcp::kHeaderSize, targetIp, m_devicePort,
                    nic->ArpLookForIP(targetIp));
        ++m_sent;
    } else {
        // Both broadcasts leave through the adapter's own interface (the manager ties its
        // slots to it), never through another adapter.
        const uint32_t directed = nic->IPBroadcastAddress();
        nic->SendSS(m_slot, m_tx, gvcp::kHeaderSize, directed, m_devicePort,
                    &ethframe::kBroadcastMac);
        ++m_sent;
        if (directed != kLimitedBroadcast) {
            nic->SendSS(m_slot, m_tx, gvcp::kHeaderSize, kLimitedBroadcast, m_devicePort,
                        &ethframe::kBroadcastMac);
            ++m_sent;
        }
    }
    // Only this thread waits with the discovery's timings; other transactions keep theirs.
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, kWaitMs);
    CTLCOverride retries(TLC_REGISTER_NUM_OF_RETRIES, 1);
    // Answers come from cameras we do not know yet: only a datagram from the GVCP port with
    // the discovery answer code, this request's id and a whole record is taken, and a
    // flood of them is bounded.
    bool targetAnswered = false;
    for (size_t datagrams = 0; datagrams < kMaxDatagrams && m_acks.size() < kMaxAnswers &&
                               !targetAnswered && nic->IsDataAvailable(m_slot) != 0;
         ++datagrams) {
        uint32_t sourceIp = 0;
        uint16_t sourcePort = 0;
        const size_t size = ReceiveAck(&sourceIp, &sourcePort);
        gvcp::ACK_VIEW ack;
        if (size == 0 || sourcePort != m_devicePort || !gvcp::DecodeAck(m_ack, size, ack) ||
            ack.answer != gvcp::GVCP_DISCOVERY_ACK || ack.ackId != m_reqId) {
            continue;  // not an answer to this discovery
        }
        ++m_answers;
        m_ackId = ack.ackId;
        // A unicast discovery has one camera to hear from; it answers once.
        targetAnswered = targetIp != 0 && sourceIp == targetIp;
        gvcp::DISCOVERY_ACK record;
        if (ack.length == 0 || ack.length != sizeof(record) || !ack.lengthFits ||
            !gvcp::DecodeRecord(ack.payload, ack.payloadSize, record)) {
            if (ack.length == 0) {
                m_status = HeldStatusOf(ack);
            }
            // Counted as a device (once per address), but there is no record to keep.
            if (std::find(m_recordless.begin(), m_recordless.end(), sourceIp) ==
                m_recordless.end()) {
                m_recordless.push_back(sourceIp);
            }
            continue;
        }
        Keep(record, sourceIp);
    }
    // An address that also sent a whole record is that device, counted already.
    uint32_t recordless = 0;
    for (uint32_t source : m_recordless) {
        if (std::find(m_ips.begin(), m_ips.end(), source) == m_ips.end()) {
            ++recordless;
        }
    }
    m_result = static_cast<uint32_t>(m_acks.size()) + recordless;
}

// ---- PACKETRESEND ----------------------------------------------------------------

CResend::CResend(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint16_t streamChannel,
                 uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                 CDeviceRegisterAccess* owner, uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort) {
    BuildResend(streamChannel, blockId, firstPacketId, lastPacketId);
    if (CanSend()) {
        SendRequest();
    }
}

CResendMEM::CResendMEM(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint16_t streamChannel,
                       uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                       CDeviceRegisterAccess* owner, uint16_t devicePort)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort), m_frame(kFrameAreaSize, 0) {
    BuildResend(streamChannel, blockId, firstPacketId, lastPacketId);
    if (CanSend()) {
        m_result = static_cast<uint16_t>(nic->SendSSMEM(
            m_slot, m_tx, gvcp::kHeaderSize + m_payloadLength, m_deviceIp, m_devicePort,
            nic->ArpLookForIP(m_deviceIp), m_frame.data(), kFrameLength));
    }
}
