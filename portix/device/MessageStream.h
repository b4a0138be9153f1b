// CMessageStream: the per-device record of the GVCP message (event) channel. It keeps up to
// five event slots, each a manual-reset event tied to an event identifier that a waiter can
// block on, and sends event acknowledges to the camera. Event packets themselves are read by
// the device object (CDevice::GetEvent), which signals the slots through SignalEvent; no
// receive thread runs here.
//
// Ownership: the device owns it; it borrows the device, its adapter manager and its register
// access, all of which outlive it. Slot events are shared with waiters, so closing a slot while
// a thread waits on it wakes that thread with a failed wait instead of freeing the event under
// it.
//
// Threads: every method may be called from any thread. The slot lock guards the slot arrays
// and is never held while waiting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gev/GvcpWire.h"
#include "platform/Sync.h"
#include "portix/protocol/NICManager.h"

class CDevice;
class CDeviceRegisterAccess;

// The record kept per slot: room for a GVCP header, one event and spare bytes. Nothing in the
// library fills it; it is handed out zeroed for callers that keep their own event there.
struct EVENT_CMD {
    gvcp::GVCP_CMD_HEADER header;
    gvcp::EVENT_ENTRY event;
    uint8_t reserved[8];
};
static_assert(sizeof(EVENT_CMD) == 32);
static_assert(offsetof(EVENT_CMD, event) == 8);

class CMessageStream {
public:
    static constexpr size_t kMaxEvents = 5;

    explicit CMessageStream(CDevice* device);
    ~CMessageStream();
    CMessageStream(const CMessageStream&) = delete;
    CMessageStream& operator=(const CMessageStream&) = delete;

    // Opens a slot for the event identifier: 1 when it exists or was made, 0 when the event
    // cannot be created or all five slots are taken.
    uint16_t InitEvent(uint16_t id);
    // Waits up to timeoutMs (platform::kInfinite: without end) for the slot's event and resets
    // it: 1 when it was signalled, 0 on timeout, for an unknown id, or when the slot was closed
    // during the wait. The out-parameters are not written.
    uint16_t WaitForEvent(uint16_t id, uint32_t timeoutMs, uint64_t* timestamp, int16_t* value);
    uint16_t PollForEvent(uint16_t id, uint64_t* timestamp, int16_t* value);
    // Closes every slot with this identifier; the last slot in use moves into the gap.
    void CloseEvent(uint16_t id);
    // Signals the slot of this identifier and slot 0's "any event" slot (identifier 0), which
    // the device opens for every event it receives.
    void SignalEvent(uint16_t id);

    // The slot's event, valid until the slot is closed; null when there is none.
    platform::CEvent* GetEvent(uint16_t id);
    platform::CEvent* GetEventHandle(size_t index);
    uint16_t GetEventId(size_t index);
    // The slot's record, or null for a slot not in use.
    EVENT_CMD* GetEventInfo(size_t index);
    size_t GetNumEvents();
    bool GetThreadIsAlive() const { return false; }  // no receive thread is ever started
    std::mutex& GetCriticalSection() { return m_lock; }

    CDevice* GetDevice() const { return m_device; }
    CNICManager* GetNICManager() const { return m_nic; }
    CDeviceRegisterAccess* GetDeviceRegisterAccess() const { return m_access; }
    uint32_t GetDeviceIp() const { return m_deviceIp; }
    // The camera's message source port, network order; 0 until set.
    uint16_t GetDevicePort();
    void SetDevicePort(uint16_t port);
    void SetDeviceMAC(const _MAC_ADDR_TAG& mac);

    // Sends an 8-byte EVENT_ACK (status 0) with the acknowledge id given (network order, as it
    // came in the event) from the slot to the camera's address and port. Always 0.
    int SendAcknowledgeMessage(uint8_t slot, uint16_t ackIdNetworkOrder);

private:
    struct SLOT_EVENT {
        platform::CEvent event{true, false};
        bool closed = false;  // guarded by m_lock
    };
    struct SLOT {
        std::shared_ptr<SLOT_EVENT> event;
        uint16_t id = 0;
        EVENT_CMD record{};
    };

    // Index of the slot with this id, or kMaxEvents. Called with m_lock held.
    size_t FindLocked(uint16_t id) const;

    std::mutex m_lock;
    std::array<SLOT, kMaxEvents> m_slots;
    size_t m_count = 0;

    CDevice* m_device;
    CNICManager* m_nic = nullptr;
    CDeviceRegisterAccess* m_access = nullptr;
    uint32_t m_deviceIp = 0;    // network order
    uint16_t m_devicePort = 0;  // network order
    _MAC_ADDR_TAG m_deviceMac{};
};
