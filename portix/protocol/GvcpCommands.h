// The GVCP command objects: each carries out one GVCP transaction inside its constructor
// (build the request, send it through the adapter manager, wait for and check the
// acknowledge with retries) and leaves the outcome in its fields. Callers construct one on
// the stack, read the status and the results, and destroy it.
//
// Statuses are held as the acknowledge's status bytes read as a little-endian word (the GigE
// Vision code with its bytes swapped; 0 = success). The library's own statuses are below.
//
// An acknowledge counts only when it comes from the device's address and GVCP port, carries
// the transaction's request id and the expected answer code, and its length fits the
// datagram. The request id and the limits (timeout and attempts) belong to the transaction:
// the caller hands the limits in, and nothing is shared with another transaction.
//
// Threads: a command object belongs to the thread that builds it. Serializing transactions
// on one socket slot is the caller's business (the register access holds its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gev/GvcpWire.h"
#include "portix/protocol/GvcpChannel.h"
#include "portix/protocol/NICManager.h"

class CDeviceRegisterAccess;

// Statuses that the library produces itself, in the held (byte-swapped) form.
constexpr uint16_t GVCP_HELD_NO_MSG = gvcp::HeldStatus(gvcp::GEV_STATUS_NO_MSG);  // 0x0B80
constexpr uint16_t GVCP_HELD_INVALID_PARAMETER =
    gvcp::HeldStatus(gvcp::GEV_STATUS_INVALID_PARAMETER);  // 0x0280
constexpr uint16_t GVCP_HELD_BAD_ALIGNMENT =
    gvcp::HeldStatus(gvcp::GEV_STATUS_BAD_ALIGNMENT);  // 0x0580
constexpr uint16_t GVCP_HELD_MSG_MISMATCH =
    gvcp::HeldStatus(gvcp::GEV_STATUS_MSG_MISMATCH);                            // 0x0980
constexpr uint16_t GVCP_HELD_ERROR = gvcp::HeldStatus(gvcp::GEV_STATUS_ERROR);  // 0xFF8F

// The device's GVCP port in network byte order, as the adapter managers take ports.
uint16_t GvcpDevicePort();

// The calling thread's pseudo-random generator (state * 214013 + 2531011, bits 16..30).
void GvcpSeedRandom(uint32_t seed);
uint32_t GvcpRandom();

// What the receive loop of a transaction does with datagrams that are not the answer.
enum class EGvcpReadMode {
    UntilMatch,   // keep reading within the attempt (reads)
    OneDatagram,  // one datagram per attempt (writes)
};
// What the acknowledge with the transaction's id decided.
enum class EGvcpVerdict { Done, NextAttempt };

// One GVCP transaction: the request as built, where its acknowledge goes, and the outcome.
struct GVCP_TRANSACTION {
    const uint8_t* request = nullptr;
    size_t requestLength = 0;
    uint16_t reqId = 0;
    const char* what = "";  // names the operation in the traces ("read reg")
    EGvcpReadMode mode = EGvcpReadMode::UntilMatch;
    uint8_t* ack = nullptr;  // cleared before each datagram is taken
    size_t ackCapacity = 0;
    // Outcome.
    uint16_t status = GVCP_HELD_NO_MSG;
    uint16_t ackId = 0;  // of the last acknowledge looked at
    uint32_t sent = 0;   // requests sent, retries included
};

// Decides on the acknowledge that carries the transaction's id, setting the status.
using GvcpOnMatch = std::function<EGvcpVerdict(const gvcp::ACK_VIEW& ack, uint16_t& status)>;

// A PENDING_ACK from the device pushes the attempt's deadline out by the time it announces;
// at most this many per attempt are honoured.
constexpr uint32_t kMaxPendingAcksPerAttempt = 16;

// Runs one transaction on channel within limits: up to limits.attempts times send the
// request and wait (limits.timeoutMs, stretched by pending acknowledges) for an acknowledge
// from the device with the transaction's id, which goes to onMatch. Answers from another
// source are traced ("Incorrect socket for <what> attempt <n>"), an attempt without any
// datagram is traced ("No answer for <what> attempt <n>"), short datagrams are skipped, a
// foreign id is skipped (marking a mismatch when it is not older than ours).
void GvcpTransact(IGvcpChannel& channel, const GVCP_LIMITS& limits, GVCP_TRANSACTION& transaction,
                  const GvcpOnMatch& onMatch);

class GVCP_CMD {
public:
    static constexpr size_t kTxSize = gvcp::kHeaderSize + gvcp::kMaxPayload;
    static constexpr size_t kAckSize = gvcp::kHeaderSize + gvcp::kMaxPayload;  // 548

    virtual ~GVCP_CMD();
    GVCP_CMD(const GVCP_CMD&) = delete;
    GVCP_CMD& operator=(const GVCP_CMD&) = delete;

    uint16_t GetStatus() const { return m_status; }
    uint16_t GetReqId() const { return m_reqId; }
    uint16_t GetAckId() const { return m_ackId; }
    // Datagrams sent by the transaction (requests and retries).
    uint32_t GetAttemptsSent() const { return m_sent; }

protected:
    // The transaction runs on channel, which must outlive the constructor.
    GVCP_CMD(IGvcpChannel& channel, const GVCP_LIMITS& limits, CDeviceRegisterAccess* owner);
    // The transaction runs on a slot of nic; devicePort in network byte order.
    GVCP_CMD(CNICManager* nic, uint8_t slot, uint32_t deviceIp, CDeviceRegisterAccess* owner,
             uint16_t devicePort, const GVCP_LIMITS& limits);

    // Draws the request id and writes the command header for a payload of payloadLength.
    void BuildHeader(uint8_t flags, uint16_t command, size_t payloadLength);
    // False, with the status left as 0x0280 (a buffer missing or count outside 1..maxCount)
    // or 0x0580 (an address not a multiple of 4), for a request that cannot go out.
    bool ValidRequest(bool buffersGiven, uint32_t count, uint32_t maxCount,
                      const uint32_t* addresses, uint32_t addressCount);
    // A PACKETRESEND request (no acknowledge wanted).
    void BuildResend(uint16_t streamChannel, uint16_t blockId, uint32_t firstPacketId,
                     uint32_t lastPacketId);
    bool CanSend() const;
    // Takes one datagram into the acknowledge buffer; the bytes received, 0 when none.
    size_t ReceiveAck(uint32_t* sourceIp, uint16_t* sourcePort);
    // Sends the request once; false when the channel refused it.
    bool SendRequest();
    // The whole transaction (GvcpTransact) with this object's request and buffers.
    void RunAttempts(const char* what, EGvcpReadMode mode, const GvcpOnMatch& onMatch);

    // Set when the command runs on a manager's slot; m_channel points at it then.
    std::unique_ptr<CNicGvcpChannel> m_ownChannel;
    IGvcpChannel* m_channel;
    GVCP_LIMITS m_limits;
    uint8_t m_tx[kTxSize] = {};
    uint16_t m_payloadLength = 0;
    uint16_t m_rxCapacity = kAckSize;
    uint16_t m_ackId = 0;
    uint16_t m_status = GVCP_HELD_NO_MSG;
    uint32_t m_result = 0;
    uint8_t m_ack[kAckSize] = {};
    CDeviceRegisterAccess* m_owner;

    uint16_t m_reqId = 0;
    uint32_t m_sent = 0;
};

// READREG of count registers (1..135). Values come back byte for byte as received.
class CReadReg : public GVCP_CMD {
public:
    CReadReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
             uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
             uint8_t flags = gvcp::kFlagAckRequired, uint16_t devicePort = GvcpDevicePort(),
             const GVCP_LIMITS& limits = GVCP_LIMITS{});
    CReadReg(IGvcpChannel& channel, const GVCP_LIMITS& limits, const uint32_t* addresses,
             uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
             uint8_t flags = gvcp::kFlagAckRequired);
    // Values received.
    uint32_t GetCount() const { return m_result; }

private:
    void Run(const uint32_t* addresses, uint32_t* values, uint32_t count, uint8_t flags);
};

// WRITEREG of count registers (1..67); values go out byte for byte. With flags 0 the request
// is sent once and no acknowledge is awaited.
class CWriteReg : public GVCP_CMD {
public:
    CWriteReg(CNICManager* nic, uint8_t slot, uint32_t deviceIp, const uint32_t* addresses,
              const uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
              uint8_t flags = gvcp::kFlagAckRequired, uint16_t devicePort = GvcpDevicePort(),
              const GVCP_LIMITS& limits = GVCP_LIMITS{});
    CWriteReg(IGvcpChannel& channel, const GVCP_LIMITS& limits, const uint32_t* addresses,
              const uint32_t* values, CDeviceRegisterAccess* owner, uint32_t count,
              uint8_t flags = gvcp::kFlagAckRequired);
    // The acknowledge's 32-bit index word.
    uint32_t GetIndex() const { return m_result; }

private:
    void Run(const uint32_t* addresses, const uint32_t* values, uint32_t count, uint8_t flags);
};

// READMEM of count 4-byte units (1..132).
class CReadMem : public GVCP_CMD {
public:
    CReadMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address, void* buffer,
             CDeviceRegisterAccess* owner, uint32_t count, uint16_t devicePort = GvcpDevicePort(),
             const GVCP_LIMITS& limits = GVCP_LIMITS{});
    CReadMem(IGvcpChannel& channel, const GVCP_LIMITS& limits, uint32_t address, void* buffer,
             CDeviceRegisterAccess* owner, uint32_t count);
    // Data bytes received.
    uint32_t GetByteCount() const { return m_result; }

private:
    void Run(uint32_t address, void* buffer, uint32_t count);
};

// WRITEMEM of count 4-byte units (1..132).
class CWriteMem : public GVCP_CMD {
public:
    CWriteMem(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint32_t address, const void* data,
              CDeviceRegisterAccess* owner, uint32_t count, uint16_t devicePort = GvcpDevicePort(),
              const GVCP_LIMITS& limits = GVCP_LIMITS{});
    CWriteMem(IGvcpChannel& channel, const GVCP_LIMITS& limits, uint32_t address, const void* data,
              CDeviceRegisterAccess* owner, uint32_t count);
    // The acknowledge's 32-bit index word; HasIndex tells whether an acknowledge carried one.
    uint32_t GetIndex() const { return m_result; }
    bool HasIndex() const { return m_hasIndex; }

private:
    void Run(uint32_t address, const void* data, uint32_t count);

    bool m_hasIndex = false;
};

// DISCOVERY to targetIp, or (0) to every camera on the adapter's link: the request goes to the
// adapter's directed broadcast and to the limited broadcast 255.255.255.255 (sent out of the
// adapter's own interface), so a camera that hears only one of them, or lives on another
// subnet, answers too. Answers may come back by broadcast (the request allows it). Collects
// every answer until none comes for 1100 ms; a unicast discovery ends as soon as its target
// has answered. Each device is kept once: two answers from one MAC (one to each broadcast)
// are one device.
class CDiscovery : public GVCP_CMD {
public:
    static constexpr uint32_t kWaitMs = 1100;
    static constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
    static constexpr size_t kMaxAnswers = 256;
    static constexpr size_t kMaxDatagrams = 1024;

    CDiscovery(CNICManager* nic, uint8_t slot, int unused, uint32_t targetIp,
               uint16_t devicePort = GvcpDevicePort());

    // Devices that answered: one per record kept, plus one per other address that answered
    // with an empty (status only) or cut acknowledge. Foreign datagrams do not count.
    uint32_t GetCount() const { return m_result; }
    // Datagrams taken as answers to this discovery, duplicates included.
    uint32_t GetAnswers() const { return m_answers; }
    const std::vector<gvcp::DISCOVERY_ACK>& GetAcks() const { return m_acks; }
    const std::vector<_MAC_ADDR_TAG>& GetMacs() const { return m_macs; }
    // Source address of each stored acknowledge (network order).
    const std::vector<uint32_t>& GetIPs() const { return m_ips; }

    // Whether two records come from one device: the same MAC, and for the all-zero MAC that
    // cameras without one report, the same current address as well.
    static bool SameDevice(const gvcp::DISCOVERY_ACK& a, const gvcp::DISCOVERY_ACK& b);

private:
    // Takes one answer's record unless its device is kept already.
    void Keep(const gvcp::DISCOVERY_ACK& record, uint32_t sourceIp);

    std::vector<gvcp::DISCOVERY_ACK> m_acks;
    std::vector<_MAC_ADDR_TAG> m_macs;
    std::vector<uint32_t> m_ips;
    // Sources of answers without a whole record (network order).
    std::vector<uint32_t> m_recordless;
    uint32_t m_answers = 0;
};

// PACKETRESEND of packets first..last of a block; sent once, no acknowledge.
class CResend : public GVCP_CMD {
public:
    CResend(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint16_t streamChannel,
            uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
            CDeviceRegisterAccess* owner, uint16_t devicePort = GvcpDevicePort());
};
