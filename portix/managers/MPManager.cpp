/*
 * Runs a bus on one adapter driven by the LaneIf library, for datagram sockets as well as image
 * streams. The constructor reads the adapter number from the end of the bus name and opens that
 * adapter; sockets, request ids and streams all depend on the handle and are refused while it is
 * null. Open sockets live in a map from slot number to handle under m_mapLock. Receiving also
 * records the sender's MAC in a table shared by the process, which ArpLookForIP reads. Image
 * buffers are left to CDriverStreamBuffers, working through the table of LaneIf calls.
 */
#include "portix/managers/MPManager.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "laneif/LaneIf.h"
#include "platform/Clock.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"

namespace {

bool LaneIfTimedOut() {
    return LDAPIGetLastError() == LDAPI_ERROR_TIMEOUT;
}
// LaneIf's completion port serves a whole adapter, so it offers no per-stream ready notice.
constexpr DRIVER_STREAM_CALLS kLaneIfCalls = {LDAPICloseStream, LDAPIPutBuffer,  LDAPIGetImage,
                                              LaneIfTimedOut,   LDAPIFreeBuffer, LDAPIGetStatistics,
                                              nullptr};

// The camera MACs learnt from received datagrams, shared by every manager of the process.
std::mutex s_macLock;
// Callers must hold s_macLock for as long as they use the reference. The map is never deleted, so
// a thread still receiving while the process exits finds it intact.
std::map<uint32_t, _MAC_ADDR_TAG>& MacTable() {
    static auto* table = new std::map<uint32_t, _MAC_ADDR_TAG>();  // lives for the process
    return *table;
}

// Result record of ArpLookForIP: the caller gets a copy no other thread writes.
thread_local _MAC_ADDR_TAG t_lookedUpMac{};

}  // namespace

// Probes indexes from 0 and stops at the first that does not open, so adapters beyond a gap are
// not listed. With adapters 0 and 1 present, index 2 fails and two names result. The return value
// is 1 in every case, not a count.
int CMPManager::GetAdaptersList(std::vector<std::string>& names) {
    names.clear();
    for (uint32_t index = 0; index < kMaxAdapters; ++index) {
        // No configuration is passed, as the adapter is opened only to learn that it exists and is
        // closed again below.
        void* adapter = LDAPIOpenAdapter(static_cast<int>(index), nullptr);
        if (adapter == nullptr) {
            break;
        }
        char name[64];
        std::snprintf(name, sizeof name, kNameFormat, index);
        names.emplace_back(name);
        LDAPICloseAdapter(adapter);
    }
    return 1;
}

CMPManager::CMPManager(const char* busName) : m_buffers(kLaneIfCalls, "CMPManager") {
    std::snprintf(m_name, sizeof m_name, "%s", busName != nullptr ? busName : "");
    // The adapter number is the text after the last blank: a bus name ending in " 2" selects index
    // 2.
    const char* blank = busName != nullptr ? std::strrchr(busName, ' ') : nullptr;
    if (blank == nullptr) {
        return;  // invalid: no adapter number
    }
    char* end = nullptr;
    const unsigned long index = std::strtoul(blank + 1, &end, 10);
    // Refuses a name with no digits after the blank, one with trailing characters such as "2a",
    // and an index out of range. "-1" fails as well, because strtoul turns it into a huge unsigned
    // value.
    if (end == blank + 1 || *end != '\0' || index >= kMaxAdapters) {
        return;
    }
    m_index = static_cast<uint32_t>(index);
    GetIPAddress();
    LD_ADAPTER_CONFIG config;
    config.receiveDescriptors.Set(laneif::kPortixReceiveDescriptors);
    config.transmitDescriptors.Set(laneif::kPortixTransmitDescriptors);
    m_adapter = LDAPIOpenAdapter(static_cast<int>(m_index), &config);
    if (m_adapter == nullptr) {
        return;
    }
    uint8_t mac[6] = {};
    // Nonzero means success. A failed query does not end construction; m_adapterMac then keeps its
    // previous content.
    if (LDAPIGetAdapterMac(m_adapter, mac) != 0) {
        std::memcpy(m_adapterMac.bytes, mac, sizeof mac);
    }
    // The configuration reset the adapter: give its link time to come up.
    platform::Clock().Sleep(kLinkSettleMs);
    // Set last, so that none of the early returns above marks the manager valid.
    m_valid = 1;
}

CMPManager::~CMPManager() {
    // The stream goes first: no buffer of the manager may be written after it is gone.
    StopAcquisition(0);
    // The map is emptied under the lock and the sockets are closed after it is released, so no
    // LaneIf call runs with m_mapLock held.
    std::map<uint8_t, SLOT> slots;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        slots.swap(m_slotMap);
    }
    for (auto& [slot, entry] : slots) {
        LDAPICloseSocket(entry.socket);
    }
    // The adapter goes last because the sockets and the stream were opened on it.
    if (m_adapter != nullptr) {
        LDAPICloseAdapter(m_adapter);
    }
}

// The addresses are constants in network byte order and are not asked of the adapter. So this
// cannot fail, and the constructor may call it before the adapter is open.
int CMPManager::GetIPAddress() {
    m_hostIP = htonl(kHostAddress);
    m_hostIPCopy = htonl(kHostAddress);
    m_netmask = htonl(0xFFFF0000);
    return 1;
}

uint32_t CMPManager::IPBroadcastAddress() {
    return htonl(kBroadcastAddress);
}

// ---- Sockets ----------------------------------------------------------------------

void* CMPManager::SlotSocket(uint8_t slot, bool* blocking) {
    // An unknown slot gives null and leaves the caller's blocking flag as it was.
    std::lock_guard<std::mutex> guard(m_mapLock);
    const auto it = m_slotMap.find(slot);
    if (it == m_slotMap.end()) {
        return nullptr;
    }
    if (blocking != nullptr) {
        *blocking = it->second.blocking != 0;
    }
    return it->second.socket;
}

// Returns the slot number that stands for the new socket in the other calls, or kInvalidSlot when
// there is no adapter, no socket or no free slot.
uint8_t CMPManager::OpenSS(uint16_t port, int blocking) {
    if (m_adapter == nullptr) {
        return kInvalidSlot;
    }
    LD_ENDPOINT local{};
    local.SetRawIp(htonl(kHostAddress));
    local.SetRawPort(port);
    void* socket = LDAPIOpenSocket(m_adapter, &local);
    if (socket == nullptr) {
        return kInvalidSlot;
    }
    std::lock_guard<std::mutex> guard(m_mapLock);
    uint8_t slot = 0;
    // Finds the lowest free number: with 0, 1 and 3 taken, the new socket gets 2. The search ends
    // at kInvalidSlot, which is therefore never used as a key.
    while (m_slotMap.count(slot) != 0 && slot < kInvalidSlot) {
        ++slot;
    }
    if (slot == kInvalidSlot) {
        // No slot will refer to this socket, so nothing else could close it later.
        LDAPICloseSocket(socket);
        return kInvalidSlot;
    }
    m_slotMap[slot] = SLOT{socket, static_cast<uint8_t>(blocking)};
    return slot;
}

void CMPManager::CloseSS(uint8_t slot) {
    if (m_adapter == nullptr) {
        return;
    }
    void* socket = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        const auto it = m_slotMap.find(slot);
        if (it == m_slotMap.end()) {
            return;
        }
        socket = it->second.socket;
        // The entry is removed under the lock before the socket is closed: later lookups no longer
        // find it, and of two calls for the same slot only one closes the socket.
        m_slotMap.erase(it);
    }
    LDAPICloseSocket(socket);
}

// Returns the number of bytes sent, or -1 for an unknown slot, a datagram above the LaneIf limit
// or a failed send.
short CMPManager::SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip,
                         uint16_t port, const _MAC_ADDR_TAG* mac) {
    void* socket = m_adapter != nullptr ? SlotSocket(slot) : nullptr;
    if (socket == nullptr || length > laneif::kMaxDatagram) {
        return -1;
    }
    LD_ENDPOINT destination{};
    // mac may be null; the endpoint then keeps the hardware address it was initialised with.
    if (mac != nullptr) {
        std::memcpy(destination.mac, mac->bytes, sizeof destination.mac);
    }
    destination.SetRawIp(ip);
    destination.SetRawPort(port);
    if (LDAPISendData(socket, 0, &destination, data, static_cast<int>(length)) == 0) {
        return -1;
    }
    return static_cast<short>(length);
}

// A positive *length is the room in buffer, and the bytes received are the return value; *length
// itself is not updated. A zero or negative *length makes the call a poll that returns 1 when
// something is queued and fills none of the source outputs. 0 means nothing was received.
short CMPManager::RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                         uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) {
    bool blocking = false;
    void* socket = m_adapter != nullptr ? SlotSocket(slot, &blocking) : nullptr;
    if (socket == nullptr || length == nullptr) {
        return 0;
    }
    // A non-blocking slot first waits up to the configured timeout. IsDataAvailable calls back
    // into this method with length 0, so the test for a nonzero length is what keeps the two from
    // recursing endlessly.
    if (!blocking && *length != 0 &&
        IsDataAvailable(slot, GetSetting(TLC_REGISTER_COMM_TIMEOUT)) == 0) {
        return 0;
    }
    int n = *length > 0 ? *length : 0;
    LD_ENDPOINT sender{};
    if (LDAPIReceiveData(socket, 0, &sender, buffer, &n) == 0) {
        return 0;
    }
    if (*length <= 0) {
        return 1;  // a poll: something is queued
    }
    _MAC_ADDR_TAG mac;
    std::memcpy(mac.bytes, sender.mac, sizeof mac.bytes);
    {
        // Each datagram replaces its sender's entry, so the latest MAC wins. The key is the raw
        // address, and ArpLookForIP has to be asked with the same byte order.
        std::lock_guard<std::mutex> guard(s_macLock);
        MacTable()[sender.RawIp()] = mac;
    }
    if (sourceMac != nullptr) {
        *sourceMac = mac;
    }
    if (sourceIp != nullptr) {
        *sourceIp = sender.RawIp();
    }
    if (sourcePort != nullptr) {
        *sourcePort = sender.RawPort();
    }
    return static_cast<short>(n);
}

// Polls at least once, even with timeout 0. A timeout of three poll periods gives four tries with
// three sleeps between them, as there is no sleep after the last.
int CMPManager::IsDataAvailable(uint8_t slot, uint32_t timeoutMs) {
    const uint32_t tries = timeoutMs / kPollMs + 1;
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        int32_t length = 0;
        if (RecvSS(slot, nullptr, &length, nullptr, nullptr, nullptr) != 0) {
            return 1;
        }
        if (attempt + 1 < tries) {
            platform::Clock().Sleep(kPollMs);
        }
    }
    return 0;
}

// Knows only addresses from which a datagram has been received; others give null. The result stays
// valid until the same thread's next successful lookup overwrites it, so a caller that needs it
// longer must copy it.
_MAC_ADDR_TAG* CMPManager::ArpLookForIP(uint32_t ip) {
    std::lock_guard<std::mutex> guard(s_macLock);
    const auto it = MacTable().find(ip);
    if (it == MacTable().end()) {
        return nullptr;
    }
    t_lookedUpMac = it->second;
    return &t_lookedUpMac;
}

uint16_t CMPManager::GetNextReqId(uint32_t ip) {
    return m_adapter != nullptr ? LDAPIGetNextReqId(m_adapter, ip) : 0;
}

// ---- Buffers and acquisition ------------------------------------------------------

int CMPManager::GetStats(int, short, void* stats) {
    return m_buffers.GetStats(stats);
}

int CMPManager::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) {
    return m_buffers.AnnounceBuffer(buffer, size, userPointer, id);
}

int CMPManager::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    return m_buffers.RevokeBuffer(id, buffer, userPointer);
}

int CMPManager::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                       uintptr_t* id) {
    return m_buffers.AllocAndAnnounceBuffer(size, userPointer, buffer, id);
}

int CMPManager::QueueBuffer(uintptr_t id) {
    return m_buffers.QueueBuffer(id);
}

int CMPManager::FlushQueue(int) {
    return GC_ERR_SUCCESS;
}

int CMPManager::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    return m_buffers.GetBufferInfo(id, info, size);
}

int CMPManager::GetStatus(int command, void* data, uint32_t* size) {
    return m_buffers.GetStatus(command, data, size, true);
}

int CMPManager::StartAcquisition(CImageStream* stream, uint32_t, uint64_t) {
    if (stream == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CMPManager::StartAcquisition");
    }
    return StartStream(StreamParametersOf(*stream));
}

int CMPManager::StartStream(const STREAM_PARAMETERS& stream) {
    // Checked here and not in StartAcquisition, so that direct callers of StartStream are covered
    // too; both trace under the same name.
    if (m_adapter == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CMPManager::StartAcquisition");
    }
    return m_buffers.Start([&]() -> void* {
        // The configuration is a member, so the address given to LaneIf stays valid after this
        // function returns. It is rewritten only when Start runs the lambda.
        m_config = MakeStreamConfig<LD_STREAM_CONFIG>(stream, m_adapterMac, htonl(kHostAddress));
        return LDAPIOpenStream(m_adapter, &m_config);
    });
}

// The destructor calls this too, so it also runs for a manager that never started a stream or
// whose constructor returned early.
int CMPManager::StopAcquisition(uint32_t) {
    return m_buffers.Stop();
}

int CMPManager::WaitForBuffer(uint32_t timeoutMs, uint32_t, ACQ_INFO* info, void**) {
    return m_buffers.WaitForBuffer(timeoutMs, info);
}
