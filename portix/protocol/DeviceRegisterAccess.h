// CDeviceRegisterAccess: the control channel of one open camera. It splits large register
// and memory transfers into GVCP transactions, serializes every transaction of the process
// under one lock (m_hbCS, held around a single transaction at a time), claims control
// privilege when it is built, and keeps the camera's heartbeat alive with its own thread.
//
// Ownership: the device object owns it; it borrows the adapter manager (which outlives every
// device on it) and owns its socket slot, its local control port and the heartbeat thread.
//
// Threads: register and memory operations may be called from any thread; the heartbeat
// thread (created suspended, resumed by whoever opens the device) shares the socket slot and
// the lock. The destructor stops the heartbeat with its flag and semaphore and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Sync.h"
#include "portix/errors/Errors.h"
#include "portix/protocol/GvcpCommands.h"
#include "portix/protocol/NICManager.h"

// A lock granted in the order it was asked for. A thread that re-takes it at once (a dead
// camera's transactions back to back) cannot pass a thread that was already waiting, so a
// waiter is held up by at most the transactions queued before it. Meets BasicLockable.
class CFifoLock {
public:
    void lock();
    void unlock();

private:
    std::mutex m_lock;
    std::condition_variable m_turn;
    uint64_t m_nextTicket = 0;
    uint64_t m_serving = 0;
};

// A local UDP port of the control range (50000..59999) opened as a slot on an adapter
// manager, for one user: a register access, a discovery, a probe. No two live users in the
// process get the same port (a manager hands an open port its existing slot), and a port that
// another process holds is skipped, its open failing. Closes the slot and gives the port back
// when destroyed.
class CControlPort {
public:
    explicit CControlPort(CNICManager* nic);
    ~CControlPort();
    CControlPort(const CControlPort&) = delete;
    CControlPort& operator=(const CControlPort&) = delete;

    bool IsOpen() const { return m_slot != CNICManager::kInvalidSlot; }
    uint8_t Slot() const { return m_slot; }
    // Host order; 0 when none could be opened.
    uint16_t Port() const { return m_port; }
    // The last port tried, by any user (the register access's m_port).
    static uint16_t LastTried();

private:
    CNICManager* m_nic;
    uint8_t m_slot = CNICManager::kInvalidSlot;
    uint16_t m_port = 0;
};

class CDeviceRegisterAccess {
public:
    static constexpr uint32_t kReadRegChunk = 120;
    static constexpr uint32_t kWriteRegChunk = 60;
    static constexpr uint32_t kMemChunk = 132;  // 4-byte units, 528 bytes
    static constexpr uint32_t kDefaultHeartbeatMs = 2000;
    static constexpr uint32_t kDefaultHeartbeatTimeoutMs = 3000;
    static constexpr uint32_t kMinHeartbeatTimeoutMs = 200;
    static constexpr uint32_t kMaxHeartbeatTimeoutMs = 10000;
    static constexpr uint32_t kHeartbeatJoinMs = 5000;
    static constexpr uint16_t kFirstControlPort = 50000;
    static constexpr uint16_t kControlPortRange = 10000;
    static constexpr int kPortTries = 1024;
    static constexpr size_t kNameSize = 64;

    // What the device object hands over: its adapter manager, the camera's address (network
    // order), its name for error reports and its MAC. devicePort (network order) is the
    // camera's GVCP port; only tests use another one.
    CDeviceRegisterAccess(CNICManager* nic, uint32_t deviceIp, const char* name,
                          const _MAC_ADDR_TAG* mac, uint16_t devicePort = GvcpDevicePort());
    ~CDeviceRegisterAccess();
    CDeviceRegisterAccess(const CDeviceRegisterAccess&) = delete;
    CDeviceRegisterAccess& operator=(const CDeviceRegisterAccess&) = delete;

    // Addresses in host order; register values travel in network order both ways. *count
    // in: registers; out: values received (reads) or the sum of acknowledged indexes (writes).
    uint16_t ReadRegisters(uint32_t* values, const uint32_t* addresses, uint32_t* count);
    uint16_t WriteRegisters(const uint32_t* values, const uint32_t* addresses, uint32_t* count);
    // *count in and out in 4-byte units.
    uint16_t ReadMem(void* buffer, uint32_t address, uint32_t* count);
    uint16_t WriteMem(const void* data, uint32_t address, uint32_t* count);
    // Control channel privilege register, in host order.
    uint16_t ReadCCP(uint32_t* value);
    uint16_t WriteCCP(uint32_t value);
    // One PACKETRESEND on stream channel 0 for packets first..first + count; always 1.
    int SendRetransmit(CNICManager* nic, uint16_t blockId, uint32_t firstPacketId, uint32_t count);
    int MakeErrors(CNICManager* nic, int) { return 1; }

    uint32_t AddRequest() { return m_requests.fetch_add(1); }
    uint32_t GetQueueItr() const { return m_completed.load(); }

    int IsValid() const { return m_valid; }
    uint8_t GetSocket() const { return m_slot; }
    uint32_t GetDeviceIP() const { return m_deviceIp; }
    uint16_t GetDevicePort() const { return m_devicePort; }
    // The local control port (host order); 0 when none was opened.
    uint16_t GetLocalPort() const { return m_localPort; }
    platform::CThread* GetHbThread() const { return m_hbThread.get(); }
    uint32_t GetHeartBeatPeriod() const { return m_hbPeriodMs.load(); }
    void SetHeartBeatTO(uint32_t periodMs) { m_hbPeriodMs = periodMs; }
    // The exported spelling that client code links against; forwards to SetHeartBeatTO.
    void SetHearBeatTO(uint32_t periodMs) { SetHeartBeatTO(periodMs); }
    void SetHeartBeatMngmtState(int state) { m_hbMgmtState = state; }
    int GetHeartBeatMngmtState() const { return m_hbMgmtState.load(); }
    void SetMicrocodeVersion(double version) { m_microcodeVersion = version; }
    double GetMicrocodeVersion() const { return m_microcodeVersion; }
    void SetFPGAVersion(double version) { m_fpgaVersion = version; }
    double GetFPGAVersion() const { return m_fpgaVersion; }
    uint32_t GetGvcpCapability() const { return m_gvcpCapability; }
    uint32_t GetDeviceMode() const { return m_deviceMode; }
    const char* GetName() const { return m_name; }
    Errors& GetErrors() { return m_errors; }
    // The privilege the constructor claimed, as GetClaimedPrivilege reports it.
    enum EClaimedPrivilege : int {
        kClaimedNothing = 0,
        kClaimedControl = 1,
        kClaimedSwitchover = 2,  // control with switchover enabled
    };
    int GetClaimedPrivilege() const { return m_claimed; }
    // False when the camera did not answer the privilege claim of the constructor.
    bool AnsweredAtOpen() const { return m_answeredAtOpen; }
    // The camera's heartbeat timeout as read when the device was opened (ms).
    uint32_t GetHeartbeatTimeout() const { return m_hbTimeoutMs; }
    // True once the running heartbeat went unanswered for a whole heartbeat timeout: the
    // camera is gone (unplugged, switched off, link down) or has dropped this host's
    // privilege. It stays lost; every later transaction fails at once with no-message
    // (0x0B80) instead of waiting out its retries, so closing a lost camera is quick.
    bool IsLost() const { return m_lost.load(); }

    // Live instances in the process.
    static uint32_t GetRef() { return m_ref.load(); }

private:
    friend class GVCP_CMD;
    void CommandDone();
    // Runs *count registers in chunks, one transaction each under m_hbCS; runChunk(done,
    // chunk, counted) performs one and returns its status. Reports failures under function.
    template <class RunChunk>
    uint16_t RegisterChunks(const char* function, bool argumentsValid, uint32_t* count,
                            uint32_t chunkSize, RunChunk runChunk);
    void HeartbeatLoop(const std::atomic<bool>& stop);

    int m_valid = 0;
    CNICManager* m_nic;
    char m_name[kNameSize] = {};
    uint32_t m_deviceIp;
    _MAC_ADDR_TAG m_deviceMac{};
    uint16_t m_devicePort;

    std::unique_ptr<platform::CThread> m_hbThread;
    std::unique_ptr<platform::CSemaphore> m_hbWake;
    std::atomic<int> m_running{0};
    std::atomic<int> m_hbMgmtState{0};
    std::atomic<uint32_t> m_hbPeriodMs{kDefaultHeartbeatMs};
    uint32_t m_hbTimeoutMs = kDefaultHeartbeatTimeoutMs;
    std::atomic<bool> m_lost{false};
    bool m_answeredAtOpen = true;

    std::atomic<uint32_t> m_requests{0};
    std::atomic<uint32_t> m_completed{0};
    std::atomic<int> m_busy{0};
    double m_fpgaVersion = 0;
    double m_microcodeVersion = 0;
    std::unique_ptr<CControlPort> m_controlPort;
    uint8_t m_slot = CNICManager::kInvalidSlot;
    uint16_t m_localPort = 0;
    int m_claimed = kClaimedNothing;
    bool m_counted = false;
    Errors m_errors;
    uint32_t m_gvcpCapability = 0;
    uint32_t m_deviceMode = 0;

    static std::atomic<uint16_t> m_port;
    static std::atomic<uint32_t> m_ref;
    // Serializes every GVCP transaction of the process, one transaction at a time.
    static CFifoLock m_hbCS;
};
