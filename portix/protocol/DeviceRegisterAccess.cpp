/*
 * Runs the control traffic with one camera: opens a local port, claims control, cuts register and
 * memory transfers into chunks, and watches from a thread whether the camera still answers. All
 * instances share one static FIFO lock, taken anew for each chunk, so a long transfer lets
 * heartbeats and other cameras in between chunks. Only the heartbeat loop sets m_lost; after that
 * the transfer calls send nothing and return GVCP_HELD_NO_MSG. The port must be open before
 * anything is sent, and teardown gives up control, ends the thread and only then closes the slot
 * both used.
 */
#include "portix/protocol/DeviceRegisterAccess.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/Clock.h"
#include "portix/errors/ErrorReporter.h"

std::atomic<uint16_t> CDeviceRegisterAccess::m_port{0};
std::atomic<uint32_t> CDeviceRegisterAccess::m_ref{0};
CFifoLock CDeviceRegisterAccess::m_hbCS;

namespace {

// Local control ports held by live register accesses. An adapter manager hands an open port
// its existing slot, so two devices must never ask for the same one.
std::mutex s_portsLock;
// Host order, guarded by s_portsLock. A port is entered before it is opened and removed after it
// is closed.
std::set<uint16_t> s_portsInUse;

constexpr const char* kConstructor = "CDeviceRegisterAccess::CDeviceRegisterAccess";

}  // namespace

void CFifoLock::lock() {
    std::unique_lock guard(m_lock);
    const uint64_t ticket = m_nextTicket++;
    // With ticket 4 holding the lock and 5 and 6 waiting, only 5 passes once m_serving becomes 5.
    // The lock is not recursive: a holder that locks again waits for its own unlock.
    m_turn.wait(guard, [&] { return m_serving == ticket; });
}

void CFifoLock::unlock() {
    {
        std::lock_guard guard(m_lock);
        ++m_serving;
    }
    // All waiters must wake, since each waits for its own ticket; waking just one could pick
    // ticket 6 while 5 is next, and nobody would proceed.
    m_turn.notify_all();
}

CDeviceRegisterAccess::CDeviceRegisterAccess(CNICManager* nic, uint32_t deviceIp, const char* name,
                                             const _MAC_ADDR_TAG* mac, uint16_t devicePort)
    : m_nic(nic), m_deviceIp(deviceIp), m_devicePort(devicePort) {
    std::snprintf(m_name, sizeof(m_name), "%s", name != nullptr ? name : "");
    if (mac != nullptr) {
        m_deviceMac = *mac;
    }
    if (m_nic != nullptr) {
        m_controlPort = std::make_unique<CControlPort>(m_nic);
        // Stored even when no port could be opened, so m_port then shows the last attempt.
        m_port = CControlPort::LastTried();
    }
    if (!m_controlPort || !m_controlPort->IsOpen()) {
        REPORT_ERROR(m_name, kConstructor, ERR_SOCKET_OPEN);
        // Leaves m_valid 0, no thread and m_counted false, so the destructor neither sends, joins
        // nor decrements m_ref.
        return;
    }
    m_slot = m_controlPort->Slot();
    m_localPort = m_controlPort->Port();

    m_running = 1;
    m_hbMgmtState = 1;
    m_hbWake = std::make_unique<platform::CSemaphore>(0, 1);
    m_hbThread = std::make_unique<platform::CThread>(
        [this](const std::atomic<bool>& stop) { HeartbeatLoop(stop); });
    m_hbPeriodMs = kDefaultHeartbeatMs;
    ++m_ref;
    m_counted = true;

    const uint16_t claim = WriteCCP(gvcp::CCP_CONTROL);
    // Switchover is tried only after a refusal; a silent camera would just make the second write
    // time out as well.
    if (claim == 0) {
        m_claimed = kClaimedControl;
    } else if (claim != GVCP_HELD_NO_MSG && WriteCCP(gvcp::CCP_SWITCHOVER_ENABLE) == 0) {
        m_claimed = kClaimedSwitchover;
    }
    // Valid means that the slot and the thread exist, not that control was granted; m_claimed
    // tells that.
    m_valid = 1;
    // A camera that did not answer at all would make each read below wait out its retries
    // too; the caller learns that it does not answer from its own first access.
    if (claim == GVCP_HELD_NO_MSG) {
        m_answeredAtOpen = false;
        return;
    }

    // A timeout outside what a camera may sensibly ask for keeps the default period.
    uint32_t value = 0;
    uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
    uint32_t count = 1;
    if (ReadRegisters(&value, &address, &count) == 0 && count == 1) {
        const uint32_t timeout = ntohl(value);
        if (timeout >= kMinHeartbeatTimeoutMs && timeout <= kMaxHeartbeatTimeoutMs) {
            // About 7/30 of the timeout, so several reads fit into one: 3000 ms gives 1000 - 300 =
            // 700 ms, and 200 ms gives 66 - 20 = 46 ms.
            m_hbPeriodMs = timeout / 3 - timeout / 10;
            m_hbTimeoutMs = timeout;
        }
    }
    address = gvcp::bootstrap::GVCP_CAPABILITY;
    count = 1;
    if (ReadRegisters(&value, &address, &count) == 0 && count == 1) {
        m_gvcpCapability = ntohl(value);
    }
    address = gvcp::bootstrap::DEVICE_MODE;
    count = 1;
    if (ReadRegisters(&value, &address, &count) == 0 && count == 1) {
        m_deviceMode = ntohl(value);
    }
    // A camera may refuse one of the reads above, which RegisterChunks reports; the open still
    // succeeds, so no error is left behind.
    GetErrorReporter().ClearError();
}

CDeviceRegisterAccess::~CDeviceRegisterAccess() {
    // Comes first because the write needs the slot, which is closed at the end.
    if (m_claimed != kClaimedNothing && !m_lost.load()) {
        WriteCCP(0);  // give up the privilege this object took
    }
    if (m_hbThread) {
        m_running = 0;
        m_hbThread->RequestStop();
        // Ends the loop's wait early, so the join need not sit out a heartbeat period.
        m_hbWake->Release();
        // Never killed: a heartbeat stuck in a transaction is waited for.
        if (!m_hbThread->Join(kHeartbeatJoinMs)) {
            // The thread uses this object's slot, semaphore and flags, so destruction cannot go on
            // while it runs.
            m_hbThread->Join();
        }
    }
    if (m_counted) {
        --m_ref;
    }
    m_controlPort.reset();  // closes the slot and gives the port back
}

namespace {
std::atomic<uint16_t> s_lastTried{0};
}  // namespace

// Tries random ports until one opens. After kPortTries failures, or with a null manager, the slot
// stays invalid and the port 0, and the destructor then does nothing.
CControlPort::CControlPort(CNICManager* nic) : m_nic(nic) {
    if (m_nic == nullptr) {
        return;
    }
    GvcpSeedRandom(platform::Clock().GetTickCount());
    for (int attempt = 0; attempt < CDeviceRegisterAccess::kPortTries; ++attempt) {
        const uint16_t port =
            static_cast<uint16_t>(CDeviceRegisterAccess::kFirstControlPort +
                                  GvcpRandom() % CDeviceRegisterAccess::kControlPortRange);
        s_lastTried = port;
        {
            std::lock_guard guard(s_portsLock);
            // Reserved before opening, because OpenSS would give a second user of the same port
            // the slot already in use. A taken port uses up one attempt.
            if (!s_portsInUse.insert(port).second) {
                continue;  // another user's port
            }
        }
        const uint8_t slot = m_nic->OpenSS(htons(port), 0);
        if (slot != CNICManager::kInvalidSlot) {
            m_slot = slot;
            m_port = port;
            return;
        }
        std::lock_guard guard(s_portsLock);
        // The open failed, so the reservation is undone; otherwise the port would stay blocked for
        // the life of the process.
        s_portsInUse.erase(port);
    }
}

CControlPort::~CControlPort() {
    if (m_slot != CNICManager::kInvalidSlot) {
        // Closed before the port is given back. In the reverse order a new user could be handed
        // this slot and then lose it to this close.
        m_nic->CloseSS(m_slot);
    }
    if (m_port != 0) {
        std::lock_guard guard(s_portsLock);
        s_portsInUse.erase(m_port);
    }
}

uint16_t CControlPort::LastTried() {
    return s_lastTried.load();
}

void CDeviceRegisterAccess::CommandDone() {
    ++m_completed;
    m_busy = 0;
}

void CDeviceRegisterAccess::HeartbeatLoop(const std::atomic<bool>& stop) {
    platform::IClock& clock = platform::Clock();
    // Silence is counted from the start of the loop, so a camera that never answers is still given
    // a whole timeout.
    uint32_t lastAnswer = clock.GetTickCount();
    while (m_running.load() != 0 && !stop.load() && !m_lost.load()) {
        uint32_t scratch = 0;
        // Any answer, a refusal included, shows the camera is there; only silence counts.
        if (ReadCCP(&scratch) != GVCP_HELD_NO_MSG) {
            lastAnswer = clock.GetTickCount();
        } else if (clock.GetTickCount() - lastAnswer >= m_hbTimeoutMs) {
            // Reported first, so whoever sees the device lost finds the report too.
            REPORT_ERROR(m_name, "CDeviceRegisterAccess::HeartbeatLoop", ERR_LOST_HEARTBEAT);
            m_lost = true;
            break;
        }
        // The period is read anew each round, so SetHeartBeatTO takes effect from the next wait.
        m_hbWake->Wait(m_hbPeriodMs.load());
    }
}

// ---- Chunked operations ----------------------------------------------------------

template <class RunChunk>
uint16_t CDeviceRegisterAccess::RegisterChunks(const char* function, bool argumentsValid,
                                               uint32_t* count, uint32_t chunkSize,
                                               RunChunk runChunk) {
    // Bad arguments leave *count as it was. The memory calls differ: for a null or zero count they
    // return 0 without sending.
    if (count == nullptr || *count < 1 || !argumentsValid) {
        REPORT_ERROR(m_name, function, ERR_GVCP_BAD_PARAMETER | GVCP_HELD_INVALID_PARAMETER);
        return GVCP_HELD_INVALID_PARAMETER;
    }
    const uint32_t total = *count;
    uint32_t sum = 0;
    for (uint32_t done = 0; done < total; done += chunkSize) {
        const uint32_t chunk = std::min(chunkSize, total - done);
        uint32_t counted = 0;
        // Stands as the result when the camera is lost and the chunk is not run. The flag is
        // checked per chunk, so a loss also ends a long transfer midway.
        uint16_t status = GVCP_HELD_NO_MSG;
        if (!m_lost.load()) {
            std::lock_guard guard(m_hbCS);
            status = runChunk(done, chunk, counted);
        }
        // Added before the status check, so a failing chunk's partial count reaches the caller.
        // Reading 250 registers runs chunks of 120, 120 and 10.
        sum += counted;
        if (status != 0) {
            *count = sum;
            REPORT_ERROR(m_name, function, GvcpStatusReportCode(status));
            return status;
        }
    }
    *count = sum;
    GetErrorReporter().ClearError();
    return 0;
}

uint16_t CDeviceRegisterAccess::ReadRegisters(uint32_t* values, const uint32_t* addresses,
                                              uint32_t* count) {
    return RegisterChunks(
        "CDeviceRegisterAccess::ReadRegisters", values != nullptr && addresses != nullptr, count,
        kReadRegChunk, [&](uint32_t done, uint32_t chunk, uint32_t& received) {
            CReadReg command(m_nic, m_slot, m_deviceIp, addresses + done, values + done, this,
                             chunk, gvcp::kFlagAckRequired, m_devicePort);
            received = command.GetCount();
            return command.GetStatus();
        });
}

uint16_t CDeviceRegisterAccess::WriteRegisters(const uint32_t* values, const uint32_t* addresses,
                                               uint32_t* count) {
    return RegisterChunks(
        "CDeviceRegisterAccess::WriteRegisters", values != nullptr && addresses != nullptr, count,
        kWriteRegChunk, [&](uint32_t done, uint32_t chunk, uint32_t& acknowledged) {
            CWriteReg command(m_nic, m_slot, m_deviceIp, addresses + done, values + done, this,
                              chunk, gvcp::kFlagAckRequired, m_devicePort);
            acknowledged = command.GetIndex();
            return command.GetStatus();
        });
}

uint16_t CDeviceRegisterAccess::ReadMem(void* buffer, uint32_t address, uint32_t* count) {
    if (count == nullptr || *count < 1) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t total = *count;
    uint32_t bytes = 0;
    for (uint32_t done = 0; done < total; done += kMemChunk) {
        const uint32_t chunk = std::min(kMemChunk, total - done);
        uint16_t status = GVCP_HELD_NO_MSG;
        if (!m_lost.load()) {
            std::lock_guard guard(m_hbCS);
            // done counts 4-byte units while address counts bytes: 300 units go as 132, 132 and
            // 36, the second chunk starting at address + 528.
            CReadMem command(m_nic, m_slot, m_deviceIp, address + 4 * done,
                             out != nullptr ? out + 4 * size_t{done} : nullptr, this, chunk,
                             m_devicePort);
            status = command.GetStatus();
            bytes += command.GetByteCount();
        }
        if (status != 0) {
            *count = bytes / 4;
            return status;
        }
    }
    *count = bytes / 4;
    return 0;
}

uint16_t CDeviceRegisterAccess::WriteMem(const void* data, uint32_t address, uint32_t* count) {
    if (count == nullptr || *count < 1) {
        return 0;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const uint32_t total = *count;
    for (uint32_t done = 0; done < total; done += kMemChunk) {
        const uint32_t chunk = std::min(kMemChunk, total - done);
        const uint32_t chunkAddress = address + 4 * done;
        uint16_t status = GVCP_HELD_NO_MSG;
        uint32_t partial = 0;
        if (!m_lost.load()) {
            std::lock_guard guard(m_hbCS);
            CWriteMem command(m_nic, m_slot, m_deviceIp, chunkAddress,
                              in != nullptr ? in + 4 * size_t{done} : nullptr, this, chunk,
                              m_devicePort);
            status = command.GetStatus();
            // The units the camera took before it failed, when its answer says so.
            if (status != 0 && command.HasIndex() && command.GetIndex() >= chunkAddress &&
                command.GetIndex() - chunkAddress < 4 * chunk) {
                partial = (command.GetIndex() - chunkAddress) / 4;
            }
        }
        if (status != 0) {
            *count = done + partial;
            return status;
        }
    }
    *count = total;
    return 0;
}

uint16_t CDeviceRegisterAccess::ReadCCP(uint32_t* value) {
    const uint32_t address = gvcp::bootstrap::CCP;
    uint32_t raw = 0;
    uint16_t status = GVCP_HELD_NO_MSG;
    if (!m_lost.load()) {
        std::lock_guard guard(m_hbCS);
        CReadReg command(m_nic, m_slot, m_deviceIp, &address, &raw, this, 1, gvcp::kFlagAckRequired,
                         m_devicePort);
        status = command.GetStatus();
    }
    // The caller's value is written only on success; the heartbeat looks at the status alone.
    if (status == 0 && value != nullptr) {
        *value = ntohl(raw);
    }
    return status;
}

uint16_t CDeviceRegisterAccess::WriteCCP(uint32_t value) {
    const uint32_t address = gvcp::bootstrap::CCP;
    const uint32_t raw = htonl(value);
    if (m_lost.load()) {
        return GVCP_HELD_NO_MSG;
    }
    std::lock_guard guard(m_hbCS);
    CWriteReg command(m_nic, m_slot, m_deviceIp, &address, &raw, this, 1, gvcp::kFlagAckRequired,
                      m_devicePort);
    return command.GetStatus();
}

int CDeviceRegisterAccess::SendRetransmit(CNICManager* nic, uint16_t blockId,
                                          uint32_t firstPacketId, uint32_t count) {
    // Sent without m_hbCS or a look at m_lost, and the command's outcome is not passed on.
    // firstPacketId 10 with count 3 gives the bounds 10 and 13.
    CResend command(nic != nullptr ? nic : m_nic, m_slot, m_deviceIp, 0, blockId, firstPacketId,
                    firstPacketId + count, this, m_devicePort);
    return 1;
}
