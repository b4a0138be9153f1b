/*
 * Keeps a packed table of event slots that threads wait on by identifier, and answers the camera's
 * events with acknowledges. InitEvent opens a slot, SignalEvent sets it, and a wait consumes the
 * signal, blocking on its own shared reference with the lock released. Slots in use fill the
 * indexes below m_count, so lookups scan just that range and closing one slot may renumber
 * another.
 */
#include "portix/device/MessageStream.h"

#include <cstring>

#include "portix/device/Device.h"

CMessageStream::CMessageStream(CDevice* device) : m_device(device) {
    if (device != nullptr) {
        m_nic = device->GetTheNIC();
        m_access = device->GetRegisterAccess();
        m_deviceIp = device->GetDeviceIP();
    }
}

CMessageStream::~CMessageStream() {
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < m_count; ++i) {
        // A thread still waiting wakes with a failed wait; the event lives on with it.
        m_slots[i].event->closed = true;
        m_slots[i].event->event.Set();
        m_slots[i] = SLOT{};
    }
    m_count = 0;
}

size_t CMessageStream::FindLocked(uint16_t id) const {
    for (size_t i = 0; i < m_count; ++i) {
        if (m_slots[i].id == id) {
            return i;
        }
    }
    return kMaxEvents;
}

uint16_t CMessageStream::InitEvent(uint16_t id) {
    std::lock_guard guard(m_lock);
    // An identifier that is already open succeeds even when the table is full, because this test
    // comes before the capacity test; its slot and signal state stay as they are.
    if (FindLocked(id) != kMaxEvents) {
        return 1;
    }
    if (m_count == kMaxEvents) {
        return 0;
    }
    auto event = std::make_shared<SLOT_EVENT>();
    if (!event->event.IsValid()) {
        return 0;
    }
    m_slots[m_count] = SLOT{std::move(event), id, EVENT_CMD{}};
    ++m_count;
    return 1;
}

uint16_t CMessageStream::WaitForEvent(uint16_t id, uint32_t timeoutMs, uint64_t*, int16_t*) {
    std::shared_ptr<SLOT_EVENT> slot;
    {
        std::lock_guard guard(m_lock);
        const size_t index = FindLocked(id);
        if (index == kMaxEvents) {
            return 0;
        }
        // The copied reference keeps the event alive once the lock is dropped, since CloseEvent
        // may clear the slot during the wait.
        slot = m_slots[index].event;
    }
    if (slot->event.Wait(timeoutMs) != platform::WaitResult::Signaled) {
        return 0;
    }
    std::lock_guard guard(m_lock);
    // Closing also sets the event, so waking alone does not prove a signal. Returning before the
    // reset leaves a closed event set, which lets other threads waiting on it wake too.
    if (slot->closed) {
        return 0;
    }
    slot->event.Reset();
    return 1;
}

uint16_t CMessageStream::PollForEvent(uint16_t id, uint64_t* timestamp, int16_t* value) {
    return WaitForEvent(id, 0, timestamp, value);
}

void CMessageStream::CloseEvent(uint16_t id) {
    std::lock_guard guard(m_lock);
    for (size_t index = FindLocked(id); index != kMaxEvents; index = FindLocked(id)) {
        m_slots[index].event->closed = true;
        m_slots[index].event->event.Set();
        const size_t last = m_count - 1;
        // With ids 10, 20, 30, closing 10 moves 30 to index 0 and leaves 30, 20 with a count of 2,
        // so an index obtained earlier may name another slot.
        if (index != last) {
            m_slots[index] = std::move(m_slots[last]);
        }
        m_slots[last] = SLOT{};
        --m_count;
    }
}

void CMessageStream::SignalEvent(uint16_t id) {
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < m_count; ++i) {
        if (m_slots[i].id == id || m_slots[i].id == 0) {
            m_slots[i].event->event.Set();
        }
    }
}

platform::CEvent* CMessageStream::GetEvent(uint16_t id) {
    std::lock_guard guard(m_lock);
    const size_t index = FindLocked(id);
    return index != kMaxEvents ? &m_slots[index].event->event : nullptr;
}

platform::CEvent* CMessageStream::GetEventHandle(size_t index) {
    std::lock_guard guard(m_lock);
    return index < m_count ? &m_slots[index].event->event : nullptr;
}

uint16_t CMessageStream::GetEventId(size_t index) {
    std::lock_guard guard(m_lock);
    return index < m_count ? m_slots[index].id : 0;
}

EVENT_CMD* CMessageStream::GetEventInfo(size_t index) {
    std::lock_guard guard(m_lock);
    return index < m_count ? &m_slots[index].record : nullptr;
}

size_t CMessageStream::GetNumEvents() {
    std::lock_guard guard(m_lock);
    return m_count;
}

uint16_t CMessageStream::GetDevicePort() {
    std::lock_guard guard(m_lock);
    return m_devicePort;
}

void CMessageStream::SetDevicePort(uint16_t port) {
    std::lock_guard guard(m_lock);
    m_devicePort = port;
}

void CMessageStream::SetDeviceMAC(const _MAC_ADDR_TAG& mac) {
    std::lock_guard guard(m_lock);
    m_deviceMac = mac;
}

int CMessageStream::SendAcknowledgeMessage(uint8_t slot, uint16_t ackIdNetworkOrder) {
    uint8_t ack[gvcp::kHeaderSize] = {};
    uint8_t id[2];
    std::memcpy(id, &ackIdNetworkOrder, sizeof(id));
    // Reading the two bytes as big-endian gives the same number whatever the host's byte order:
    // bytes 12 34 become 0x1234.
    gvcp::EncodeEmptyAck(ack, sizeof(ack), gvcp::GEV_STATUS_SUCCESS, gvcp::GVCP_EVENT_ACK,
                         wire::LoadBE16(id));
    // GetDevicePort takes m_lock itself, and that mutex is not recursive, so callers must not hold
    // it here.
    const uint16_t port = GetDevicePort();
    if (m_nic != nullptr) {
        m_nic->SendSS(slot, ack, sizeof(ack), m_deviceIp, port, nullptr);
    }
    return 0;
}
