/*
 * Carries GVCP requests to a device and checks what comes back, with the whole exchange run inside
 * a command object's constructor. The register and memory commands share one path: BuildHeader
 * draws the request id, ValidRequest turns down bad arguments, an encoder fills m_tx, and
 * RunAttempts hands the buffers to GvcpTransact. That loop sends, waits and retries over the
 * channel, and passes an acknowledge with the right id to the command's own handler, which sets
 * the status and copies the results out. Discovery and resend build their requests the same way
 * but send them without GvcpTransact: discovery gathers answers in a loop of its own, and resend
 * awaits none.
 */
#include "portix/protocol/GvcpCommands.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Trace.h"
#include "portix/protocol/DeviceRegisterAccess.h"

namespace {

constexpr size_t kTraceSize = 256;
constexpr size_t kPendingAckPayload = 4;  // reserved (2), time to completion in ms (2)

// Every thread starts from state 1, so threads that never call GvcpSeedRandom draw the same
// sequence.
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

// The state wraps modulo 2^32 by unsigned arithmetic, and the result lies in 0..32767. From state
// 1 the next state is 2745024, whose upper half gives 41.
uint32_t GvcpRandom() {
    t_randomState = t_randomState * 214013u + 2531011u;
    return (t_randomState >> 16) & 0x7FFF;
}

// ---- GVCP_CMD ----------------------------------------------------------------------

// ---- Channel over a manager's slot ----------------------------------------------

CNicGvcpChannel::CNicGvcpChannel(CNICManager* nic, uint8_t slot, uint32_t deviceIp,
                                 uint16_t devicePort, bool useManagerIds)
    : m_nic(nic),
      m_slot(slot),
      m_deviceIp(deviceIp),
      m_devicePort(devicePort),
      m_useManagerIds(useManagerIds) {}

// Send, WaitForDatagram and Receive use m_nic without a null check, so a caller has to see true
// here first.
bool CNicGvcpChannel::IsOpen() const {
    return m_nic != nullptr && m_slot < CNICManager::kMaxSlots;
}

// The MAC address is looked up again for each datagram, so a retry uses what the manager knows at
// that moment. Only a negative result from the manager counts as refused.
bool CNicGvcpChannel::Send(const uint8_t* data, size_t length) {
    const _MAC_ADDR_TAG* mac = m_nic->ArpLookForIP(m_deviceIp);
    return m_nic->SendSS(m_slot, data, static_cast<uint32_t>(length), m_deviceIp, m_devicePort,
                         mac) >= 0;
}

bool CNicGvcpChannel::WaitForDatagram(uint32_t timeoutMs) {
    return m_nic->IsDataAvailable(m_slot, timeoutMs) != 0;
}

size_t CNicGvcpChannel::Receive(uint8_t* buffer, size_t capacity, uint32_t* sourceIp,
                                uint16_t* sourcePort) {
    // Goes in as the room in the buffer and is read back as a length, so it is checked again after
    // the call.
    int32_t length = static_cast<int32_t>(capacity);
    _MAC_ADDR_TAG sourceMac{};
    const short received = m_nic->RecvSS(m_slot, buffer, &length, sourceIp, sourcePort, &sourceMac);
    if (received <= 0 || length <= 0) {
        return 0;
    }
    // Never trust a length beyond what the buffer can have received.
    return std::min({static_cast<size_t>(received), static_cast<size_t>(length), capacity});
}

// A steady clock keeps the attempt deadlines right when the system time is changed during a wait.
uint64_t CNicGvcpChannel::NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch())
            .count());
}

// BuildHeader calls this before anything has checked IsOpen, hence the null test on the manager.
// The 0 makes BuildHeader draw a random id instead.
uint16_t CNicGvcpChannel::NextRequestId() {
    return m_useManagerIds && m_nic != nullptr ? m_nic->GetNextReqId(m_deviceIp) : 0;
}

// ---- The transaction -------------------------------------------------------------

void GvcpTransact(IGvcpChannel& channel, const GVCP_LIMITS& limits, GVCP_TRANSACTION& transaction,
                  const GvcpOnMatch& onMatch) {
    // A closed channel leaves the transaction untouched: sent stays 0 and the status keeps the
    // value it came in with, GVCP_HELD_NO_MSG when RunAttempts is the caller.
    if (!channel.IsOpen()) {
        return;
    }
    const bool oneDatagram = transaction.mode == EGvcpReadMode::OneDatagram;
    // Each attempt sends the same bytes with the same id, so a late answer to an earlier attempt
    // still matches during a later one.
    for (uint32_t attempt = 0; attempt < limits.attempts; ++attempt) {
        bool answered = false;
        // Counted before the send, so a refused request counts too. A refusal skips the wait and
        // moves straight on to the next attempt.
        ++transaction.sent;
        if (channel.Send(transaction.request, transaction.requestLength)) {
            // Foreign datagrams do not stretch the attempt past its deadline; only the
            // device's own pending acknowledges do.
            uint64_t deadline = channel.NowMs() + limits.timeoutMs;
            uint32_t pendings = 0;
            for (;;) {
                const uint64_t now = channel.NowMs();
                // The test keeps the unsigned subtraction from wrapping once the deadline has
                // passed. With the deadline at 10500, now 10200 gives 300 ms and now 10600 gives
                // 0, which still picks up a datagram already queued.
                const uint32_t budget = deadline > now ? static_cast<uint32_t>(deadline - now) : 0;
                if (!channel.WaitForDatagram(budget)) {
                    break;
                }
                // Set by any waiting datagram, even one that is dropped below; it only decides
                // whether the "No answer" trace is written.
                answered = true;
                uint32_t sourceIp = 0;
                uint16_t sourcePort = 0;
                // Without this, a datagram shorter than the one before would leave old bytes
                // behind it in the buffer.
                std::memset(transaction.ack, 0, transaction.ackCapacity);
                const size_t size = channel.Receive(transaction.ack, transaction.ackCapacity,
                                                    &sourceIp, &sourcePort);
                if (size == 0) {
                    // Does not use up the attempt, not even in OneDatagram mode, because no
                    // datagram was taken.
                    continue;  // gone, or one of our own
                }
                if (sourceIp != channel.DeviceIp() || sourcePort != channel.DevicePort()) {
                    platform::TraceLine(platform::TraceCategory::Gvcp, platform::kTraceFailures,
                                        kTraceSize,
                                        "CVXPORTIXTO: Incorrect socket for %s attempt %d\n",
                                        transaction.what, static_cast<int>(attempt));
                    // In OneDatagram mode a foreign datagram ends the attempt, and the request is
                    // sent again if attempts remain.
                    if (oneDatagram) {
                        break;
                    }
                    continue;
                }
                gvcp::ACK_VIEW ack;
                if (!gvcp::DecodeAck(transaction.ack, size, ack)) {
                    if (oneDatagram) {
                        break;
                    }
                    continue;  // too short to be an acknowledge
                }
                // Recorded before the id is compared, so after a mismatch the caller can see which
                // id came instead.
                transaction.ackId = ack.ackId;
                if (ack.ackId != transaction.reqId) {
                    if (oneDatagram) {
                        // Stays as the outcome only if no later attempt reaches a handler or sets
                        // another status.
                        transaction.status = GVCP_HELD_MSG_MISMATCH;
                        break;
                    }
                    // An answer to an older request (a retry's twin) is skipped silently.
                    if (static_cast<int16_t>(ack.ackId) >=
                        static_cast<int16_t>(transaction.reqId)) {
                        // With request id 100, an acknowledge with id 101 marks the mismatch while
                        // 99 leaves the status alone. Reading goes on in both cases, and a
                        // matching acknowledge later in the attempt replaces the mark.
                        transaction.status = GVCP_HELD_MSG_MISMATCH;
                    }
                    continue;
                }
                uint32_t completionMs = 0;
                // Handled ahead of onMatch, so the commands' handlers never see a pending
                // acknowledge and need no case for it.
                if (ack.answer == gvcp::GVCP_PENDING_ACK) {
                    // The device needs longer: wait as long as it says, from now, for the
                    // real answer (a bounded number of times).
                    uint32_t word = 0;
                    if (ack.lengthFits && ack.length >= kPendingAckPayload &&
                        pendings < kMaxPendingAcksPerAttempt &&
                        gvcp::ReadWord(ack.payload, ack.payloadSize, 0, word)) {
                        ++pendings;
                        // The time sits in the low half of the word, below the reserved half:
                        // 0x000003E8 announces 1000 ms, and 65535 ms is the most one acknowledge
                        // can ask for.
                        completionMs = word & 0xFFFF;
                        // Taking the later of the two means a pending acknowledge can only extend
                        // the wait. With 400 ms left, an announced 100 ms changes nothing, while
                        // 2000 ms moves the deadline to 2000 ms from now.
                        deadline = std::max(deadline, channel.NowMs() + completionMs);
                    }
                    // A malformed pending acknowledge, or one past the limit, also lands here: it
                    // is skipped without moving the deadline, and the attempt goes on.
                    continue;
                }
                // Done ends the whole transaction, for a failure as much as for a success.
                // NextAttempt leaves the inner loop with the handler's status in place, which
                // stands if no later attempt changes it.
                if (onMatch(ack, transaction.status) == EGvcpVerdict::Done) {
                    return;
                }
                break;
            }
        }
        if (!answered) {
            platform::TraceLine(platform::TraceCategory::Gvcp, platform::kTraceFailures, kTraceSize,
                                "CVXPORTIXTO: No answer for %s attempt %d\n", transaction.what,
                                static_cast<int>(attempt));
        }
    }
}

// ---- GVCP_CMD ----------------------------------------------------------------------

GVCP_CMD::GVCP_CMD(IGvcpChannel& channel, const GVCP_LIMITS& limits, CDeviceRegisterAccess* owner)
    : m_channel(&channel), m_limits(limits), m_owner(owner) {}

// m_channel is taken from m_ownChannel, which works because m_ownChannel is declared first in the
// class and so is initialized first. The manager's request ids are used only when there is an
// owner.
GVCP_CMD::GVCP_CMD(CNICManager* nic, uint8_t slot, uint32_t deviceIp, CDeviceRegisterAccess* owner,
                   uint16_t devicePort, const GVCP_LIMITS& limits)
    : m_ownChannel(
          std::make_unique<CNicGvcpChannel>(nic, slot, deviceIp, devicePort, owner != nullptr)),
      m_channel(m_ownChannel.get()),
      m_limits(limits),
      m_owner(owner) {}

// The owner is told once per command, whether the request succeeded, failed or was never sent, so
// it has to outlive the command object.
GVCP_CMD::~GVCP_CMD() {
    if (m_owner != nullptr) {
        m_owner->CommandDone();
    }
}

// Has to run before ValidRequest and before the payload length is set, since it resets both the
// status and m_payloadLength.
void GVCP_CMD::BuildHeader(uint8_t flags, uint16_t command, size_t payloadLength) {
    uint16_t id = m_owner != nullptr ? m_channel->NextRequestId() : 0;
    if (id == 0) {
        // Keeps 0 out of use as an id, because 0 means "none chosen" here. A draw of 41 gives id
        // 42, and the generator's range makes the result 1..32768.
        id = static_cast<uint16_t>(GvcpRandom() % 65535 + 1);
    }
    m_reqId = id;
    m_payloadLength = static_cast<uint16_t>(payloadLength);
    gvcp::EncodeCommandHeader(m_tx, sizeof(m_tx), flags, command, payloadLength, m_reqId);
    m_status = GVCP_HELD_NO_MSG;
}

bool GVCP_CMD::ValidRequest(bool buffersGiven, uint32_t count, uint32_t maxCount,
                            const uint32_t* addresses, uint32_t addressCount) {
    // Tested before the loop, which relies on it: a missing address array never gets there, and
    // the register commands read at most maxCount addresses. The memory commands pass a single
    // address along with a count of words.
    if (!buffersGiven || count < 1 || count > maxCount) {
        m_status = GVCP_HELD_INVALID_PARAMETER;
        return false;
    }
    for (uint32_t i = 0; i < addressCount; ++i) {
        // Address 0x0A02 leaves a remainder of 2 and is rejected; 0x0A04 passes. One bad address
        // rejects the whole request.
        if (addresses[i] % 4 != 0) {
            m_status = GVCP_HELD_BAD_ALIGNMENT;
            return false;
        }
    }
    return true;
}

void GVCP_CMD::BuildResend(uint16_t streamChannel, uint16_t blockId, uint32_t firstPacketId,
                           uint32_t lastPacketId) {
    // Supplies the request id and the starting status. The encoder below then writes the request
    // with that id, and flags 0 asks for no acknowledge.
    BuildHeader(0, gvcp::GVCP_PACKETRESEND_CMD, 0);
    gvcp::EncodePacketResendCmd(m_tx, sizeof(m_tx), m_reqId, streamChannel, blockId, firstPacketId,
                                lastPacketId);
    // Set last, since BuildHeader has just put 0 there and SendRequest takes the datagram's size
    // from it.
    m_payloadLength = sizeof(gvcp::PACKETRESEND_CMD);
}

size_t GVCP_CMD::ReceiveAck(uint32_t* sourceIp, uint16_t* sourcePort) {
    // Clears the full buffer even when m_rxCapacity has been lowered, as discovery does.
    std::memset(m_ack, 0, sizeof(m_ack));
    return m_channel->Receive(m_ack, m_rxCapacity, sourceIp, sourcePort);
}

bool GVCP_CMD::CanSend() const {
    return m_channel->IsOpen();
}

bool GVCP_CMD::SendRequest() {
    ++m_sent;
    // The size follows m_payloadLength, so a command sets that after encoding: a WRITEREG of two
    // registers sends the header plus 16 bytes.
    return m_channel->Send(m_tx, gvcp::kHeaderSize + m_payloadLength);
}

// Handlers work on the transaction's copy of the status, which is written back to m_status when
// GvcpTransact returns. A handler that set m_status directly would have its value overwritten;
// m_result and other fields are set directly.
void GVCP_CMD::RunAttempts(const char* what, EGvcpReadMode mode, const GvcpOnMatch& onMatch) {
    GVCP_TRANSACTION transaction;
    transaction.request = m_tx;
    transaction.requestLength = gvcp::kHeaderSize + m_payloadLength;
    transaction.reqId = m_reqId;
    transaction.what = what;
    transaction.mode = mode;
    transaction.ack = m_ack;
    transaction.ackCapacity = m_rxCapacity;
    transaction.status = m_status;
    GvcpTransact(*m_channel, m_limits, transaction, onMatch);
    m_status = transaction.status;
    m_ackId = transaction.ackId;
    m_sent += transaction.sent;
}

// ---- READREG ---------------------------------------------------------------------

CReadReg::CReadReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
                   uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count, uint8_t flags,
                   uint16_t devicePort, const GVCP_LIMITS& limits)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort, limits) {
    // The exchange is over when the constructor returns, so the address and value arrays need to
    // live only that long.
    Run(addresses, values, count, flags);
}

CReadReg::CReadReg(IGvcpChannel& channel, const GVCP_LIMITS& limits, const uint32_t* addresses,
                   uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count, uint8_t flags)
    : GVCP_CMD(channel, limits, owner) {
    Run(addresses, values, count, flags);
}

void CReadReg::Run(const uint32_t* addresses, uint32_t* values, uint32_t count, uint8_t flags) {
    // Comes before the argument check so that a rejected request still has an id, and so that the
    // status set by ValidRequest survives.
    BuildHeader(flags, gvcp::GVCP_READREG_CMD, 0);
    if (!ValidRequest(addresses != nullptr && values != nullptr, count, gvcp::kMaxReadRegCount,
                      addresses, count)) {
        return;
    }
    gvcp::EncodeReadRegCmd(m_tx, sizeof(m_tx), m_reqId, addresses, count, flags);
    // Four bytes per address: the largest request, 135 registers, fills the 540-byte payload
    // exactly.
    m_payloadLength = static_cast<uint16_t>(4 * count);
    RunAttempts(
        "read reg", EGvcpReadMode::UntilMatch, [&](const gvcp::ACK_VIEW& ack, uint16_t& status) {
            // The right id with the wrong answer code is final for a read; it is not sent again.
            if (ack.answer != gvcp::GVCP_READREG_ACK) {
                status = GVCP_HELD_ERROR;
                return EGvcpVerdict::Done;
            }
            status = HeldStatusOf(ack);
            if (status != 0) {
                return EGvcpVerdict::Done;  // the camera's failure is the result
            }
            // A length the datagram does not hold, or not a whole number of registers, is a
            // broken answer, not a success without values.
            const uint32_t received = ack.length / 4;
            // Fewer registers than asked for are accepted: with count 10, a length of 12 yields 3
            // values, and the rest of the caller's array is left as it was. A length of 14 or 0,
            // or one above 40, is an error. The upper bound also keeps the copy inside the
            // caller's array.
            if (!ack.lengthFits || ack.length % 4 != 0 || received < 1 || received > count) {
                status = GVCP_HELD_ERROR;
                return EGvcpVerdict::Done;
            }
            std::memcpy(values, ack.payload, 4 * received);
            m_result = received;
            return EGvcpVerdict::Done;
        });
}

// ---- WRITEREG --------------------------------------------------------------------

CWriteReg::CWriteReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
                     const uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
                     uint8_t flags, uint16_t devicePort, const GVCP_LIMITS& limits)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort, limits) {
    Run(addresses, values, count, flags);
}

CWriteReg::CWriteReg(IGvcpChannel& channel, const GVCP_LIMITS& limits, const uint32_t* addresses,
                     const uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
                     uint8_t flags)
    : GVCP_CMD(channel, limits, owner) {
    Run(addresses, values, count, flags);
}

void CWriteReg::Run(const uint32_t* addresses, const uint32_t* values, uint32_t count,
                    uint8_t flags) {
    BuildHeader(flags, gvcp::GVCP_WRITEREG_CMD, 0);
    if (!ValidRequest(addresses != nullptr && values != nullptr, count, gvcp::kMaxWriteRegCount,
                      addresses, count)) {
        return;
    }
    gvcp::EncodeWriteRegCmd(m_tx, sizeof(m_tx), m_reqId, addresses,
                            reinterpret_cast<const uint8_t*>(values), count, flags);
    // Each register takes an address and a value, 8 bytes together. 67 registers make 536 bytes,
    // and one more would pass the 540-byte payload.
    m_payloadLength = static_cast<uint16_t>(8 * count);
    // Nothing confirms such a write, so the status stays GVCP_HELD_NO_MSG even when the request
    // went out.
    if ((flags & gvcp::kFlagAckRequired) == 0) {
        if (CanSend()) {
            SendRequest();
        }
        return;
    }
    RunAttempts("write reg", EGvcpReadMode::OneDatagram,
                [&](const gvcp::ACK_VIEW& ack, uint16_t& status) {
                    gvcp::WRITE_ACK payload;
                    // The index word is required on failures too: a device error that arrives
                    // without it is reported as GVCP_HELD_ERROR, not with the device's own code.
                    if (ack.answer != gvcp::GVCP_WRITEREG_ACK || !ack.lengthFits ||
                        !gvcp::DecodeRecord(ack.payload, ack.payloadSize, payload)) {
                        status = GVCP_HELD_ERROR;
                        return EGvcpVerdict::Done;
                    }
                    status = HeldStatusOf(ack);
                    m_result = payload.Index32();
                    // A success has to report every register written, and a failure an index
                    // inside the request. With count 3, success needs index 3, and a failure may
                    // carry 0, 1 or 2. Any other pairing becomes GVCP_HELD_ERROR, while m_result
                    // keeps the index received.
                    const bool indexFits = status == 0 ? m_result == count : m_result < count;
                    if (!indexFits) {
                        status = GVCP_HELD_ERROR;
                    }
                    return EGvcpVerdict::Done;
                });
}

// ---- READMEM ---------------------------------------------------------------------

CReadMem::CReadMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address,
                   void* buffer, CDeviceRegisterAccess* owner, uint32_t count, uint16_t devicePort,
                   const GVCP_LIMITS& limits)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort, limits) {
    Run(address, buffer, count);
}

CReadMem::CReadMem(IGvcpChannel& channel, const GVCP_LIMITS& limits, uint32_t address, void* buffer,
                   CDeviceRegisterAccess* owner, uint32_t count)
    : GVCP_CMD(channel, limits, owner) {
    Run(address, buffer, count);
}

void CReadMem::Run(uint32_t address, void* buffer, uint32_t count) {
    BuildHeader(gvcp::kFlagAckRequired, gvcp::GVCP_READMEM_CMD, 0);
    // Of the 132 words allowed, the answer carries 528 data bytes plus the 4-byte address, 532 in
    // all, which fits the acknowledge buffer.
    if (!ValidRequest(buffer != nullptr, count, CDeviceRegisterAccess::kMemChunk, &address, 1)) {
        return;
    }
    const uint32_t bytes = 4 * count;
    gvcp::EncodeReadMemCmd(m_tx, sizeof(m_tx), m_reqId, address, bytes);
    m_payloadLength = sizeof(gvcp::READMEM_CMD);
    RunAttempts(
        "read mem", EGvcpReadMode::UntilMatch, [&](const gvcp::ACK_VIEW& ack, uint16_t& status) {
            if (ack.answer != gvcp::GVCP_READMEM_ACK) {
                status = GVCP_HELD_ERROR;
                return EGvcpVerdict::Done;
            }
            status = HeldStatusOf(ack);
            if (status != 0) {
                // A failure is expected to come without a payload; one that has a payload loses
                // the device's code and becomes GVCP_HELD_ERROR.
                if (ack.length != 0) {
                    status = GVCP_HELD_ERROR;
                }
                return EGvcpVerdict::Done;
            }
            uint32_t echoed = 0;
            // Unlike the register read, a short answer is not accepted: 2 words need a length of
            // exactly 12, the echoed address and 8 data bytes. The echo has to equal the requested
            // address, so data from elsewhere never reaches the caller's buffer.
            if (!ack.lengthFits || ack.length % 4 != 0 || ack.length != bytes + 4 ||
                !gvcp::ReadWord(ack.payload, ack.payloadSize, 0, echoed) || echoed != address) {
                status = GVCP_HELD_ERROR;
                return EGvcpVerdict::Done;
            }
            std::memcpy(buffer, ack.payload + 4, bytes);
            // Set only on success, so GetByteCount is 0 after any failure.
            m_result = bytes;
            return EGvcpVerdict::Done;
        });
}

// ---- WRITEMEM --------------------------------------------------------------------

CWriteMem::CWriteMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address,
                     const void* data, CDeviceRegisterAccess* owner, uint32_t count,
                     uint16_t devicePort, const GVCP_LIMITS& limits)
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort, limits) {
    Run(address, data, count);
}

CWriteMem::CWriteMem(IGvcpChannel& channel, const GVCP_LIMITS& limits, uint32_t address,
                     const void* data, CDeviceRegisterAccess* owner, uint32_t count)
    : GVCP_CMD(channel, limits, owner) {
    Run(address, data, count);
}

void CWriteMem::Run(uint32_t address, const void* data, uint32_t count) {
    BuildHeader(gvcp::kFlagAckRequired, gvcp::GVCP_WRITEMEM_CMD, 0);
    if (!ValidRequest(data != nullptr, count, CDeviceRegisterAccess::kMemChunk, &address, 1)) {
        return;
    }
    const uint32_t bytes = 4 * count;
    gvcp::EncodeWriteMemCmd(m_tx, sizeof(m_tx), m_reqId, address, static_cast<const uint8_t*>(data),
                            bytes);
    // The payload is the start address followed by the data, 532 bytes for the largest request.
    m_payloadLength = static_cast<uint16_t>(4 + bytes);
    RunAttempts(
        "write mem", EGvcpReadMode::OneDatagram, [&](const gvcp::ACK_VIEW& ack, uint16_t& status) {
            if (ack.answer != gvcp::GVCP_WRITEMEM_ACK) {
                status = GVCP_HELD_ERROR;
                // Here a wrong answer code leads to another attempt, where the other commands
                // stop. GVCP_HELD_ERROR remains if no later attempt changes it.
                return EGvcpVerdict::NextAttempt;
            }
            gvcp::WRITE_ACK payload;
            if (!ack.lengthFits || !gvcp::DecodeRecord(ack.payload, ack.payloadSize, payload)) {
                status = GVCP_HELD_ERROR;
                return EGvcpVerdict::Done;
            }
            status = HeldStatusOf(ack);
            m_result = payload.Index32();
            m_hasIndex = true;
            // Address of the last word written: 0x1000 with 4 words gives 0x100C. The sum is 64
            // bits wide because 0xFFFFFFFC with 2 words gives 0x100000000, which would wrap to 0
            // in 32 bits.
            const uint64_t last = uint64_t{address} + bytes - 4;
            // Only a failure's index is held against the written range. After a success the index
            // is passed on as received, for the caller to judge.
            if (status != 0 && (m_result < address || m_result > last)) {
                status = GVCP_HELD_ERROR;
            }
            return EGvcpVerdict::Done;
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
    // The MACs are equal at this point, so testing one for zero covers both. Two cameras that
    // report no MAC stay separate as long as their current addresses differ.
    return std::memcmp(macA, kNoMac, sizeof(macA)) != 0 || a.currentIp.Get() == b.currentIp.Get();
}

// The three lists are filled together and stay parallel: entry i of each belongs to the same
// device. The first answer wins, including its source address.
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

// Passes no owner, so the id comes from the random generator and no one is told on destruction.
// The int parameter is ignored. With targetIp 0 the channel has no device address to compare,
// which is one reason the answers are filtered here and not in GvcpTransact.
CDiscovery::CDiscovery(CNICManager* nic, uint8_t slot, int, uint32_t targetIp, uint16_t devicePort)
    : GVCP_CMD(nic, slot, targetIp, nullptr, devicePort, GVCP_LIMITS{kWaitMs, 1}) {
    m_rxCapacity = gvcp::kHeaderSize + sizeof(gvcp::DISCOVERY_ACK);
    BuildHeader(gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck, gvcp::GVCP_DISCOVERY_CMD, 0);
    // CanSend goes first because it covers a null manager, which the second test would
    // dereference. Returning here leaves a count of 0.
    if (!CanSend() || nic->IsValid() == 0) {
        return;
    }
    if (targetIp != 0) {
        // Sent through the manager directly, as the broadcasts below are, since the channel can
        // address only its one device. The request is a bare header, and the result of the send is
        // not looked at.
        nic->SendSS(slot, m_tx, gvcp::kHeaderSize, targetIp, devicePort,
                    nic->ArpLookForIP(targetIp));
        ++m_sent;
    } else {
        // Both broadcasts leave through the adapter's own interface (the manager ties its
        // slots to it), never through another adapter.
        const uint32_t directed = nic->IPBroadcastAddress();
        nic->SendSS(slot, m_tx, gvcp::kHeaderSize, directed, devicePort, &ethframe::kBroadcastMac);
        ++m_sent;
        if (directed != kLimitedBroadcast) {
            nic->SendSS(slot, m_tx, gvcp::kHeaderSize, kLimitedBroadcast, devicePort,
                        &ethframe::kBroadcastMac);
            ++m_sent;
        }
    }
    // Answers come from cameras we do not know yet: only a datagram from the GVCP port with
    // the discovery answer code, this request's id and a whole record is taken, and a
    // flood of them is bounded.
    bool targetAnswered = false;
    // The 1100 ms start again after each datagram, foreign ones included, so the wait measures
    // silence and not total time. The caps and the target's answer are tested before waiting, so
    // no wait follows once one of them ends the loop.
    for (size_t datagrams = 0; datagrams < kMaxDatagrams && m_acks.size() < kMaxAnswers &&
                               !targetAnswered && m_channel->WaitForDatagram(m_limits.timeoutMs);
         ++datagrams) {
        uint32_t sourceIp = 0;
        uint16_t sourcePort = 0;
        const size_t size = ReceiveAck(&sourceIp, &sourcePort);
        gvcp::ACK_VIEW ack;
        if (size == 0 || sourcePort != devicePort || !gvcp::DecodeAck(m_ack, size, ack) ||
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
            // Only an answer without payload changes the status. Whole records leave it at
            // GVCP_HELD_NO_MSG, so success is read from the count.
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
    // Done after the loop because the whole record may arrive after the cut answer. With 3 records
    // kept and 2 addresses noted here, one of them also in m_ips, the result is 4.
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
    : GVCP_CMD(nic, slot, deviceIp, owner, devicePort, GVCP_LIMITS{}) {
    // With no acknowledge to wait for, the status stays at GVCP_HELD_NO_MSG whether or not the
    // request went out; GetAttemptsSent shows whether a send was tried.
    BuildResend(streamChannel, blockId, firstPacketId, lastPacketId);
    if (CanSend()) {
        SendRequest();
    }
}
