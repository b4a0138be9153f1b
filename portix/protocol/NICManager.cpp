/*
 * Turns datagrams into whole Ethernet frames and back for an adapter manager. Inbound,
 * ParseMACLayer learns sender addresses and puts each accepted UDP frame on the slot whose port it
 * names, adding one count to that slot's semaphore; Receive waits for a count, then takes the
 * frame. Outbound, BuildDatagramFrame builds the frame that SendSS passes to SendRawPacket and
 * SendSSMEM copies to the caller. Neither direction works until OpenSS has given the slot a port.
 * A semaphore belongs to one opening of a slot, so a waiter sees a close or reopen by comparing
 * pointers. Waits hold neither m_slotLock nor m_receiveLock.
 */
#include "portix/protocol/NICManager.h"

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"

namespace {

// Identification of every IPv4 header built in the process.
std::atomic<uint16_t> s_ipIdentification{0x1122};

// Result record of ArpLookForIP: the caller gets a copy that no receive thread touches.
thread_local _MAC_ADDR_TAG s_lookedUpMac{};

// Stores entry in the first free entry in use, or appends it; 0 when the table is full.
template <class Entry, size_t N, class IsFree>
int StoreRegistration(Entry (&table)[N], size_t& count, const Entry& entry, IsFree isFree) {
    // Only the first count entries are searched, so the caller must hold the lock that guards both
    // table and count. Duplicates are not looked for: registering the same thing twice takes two
    // entries.
    Entry* end = table + count;
    Entry* free = std::find_if(table, end, isFree);
    if (free == end) {
        // With 3 entries, all in use, free equals table + 3; count becomes 4 and the entry is
        // written at index 3. At count == N that address would lie past the array, hence the test
        // first.
        if (count == N) {
            return 0;
        }
        ++count;
    }
    *free = entry;
    return 1;
}

}  // namespace

CNICManager::CNICManager() = default;

CNICManager::~CNICManager() = default;

// fetch_add returns the count before the addition, so 1 is added to report the new one. A manager
// starts at 1, which is its creator's own reference.
uint32_t CNICManager::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

// Lowers the count by compare-and-swap so that it cannot wrap below 0. A failed exchange reloads
// count, and the loop tests it for 0 again before retrying. From 2 it stores 1 and returns 1; from
// 1 it stores 0 and deletes the manager.
uint32_t CNICManager::Release() {
    uint32_t count = m_refCount.load();
    do {
        if (count == 0) {
            return 0;
        }
    } while (!m_refCount.compare_exchange_weak(count, count - 1));
    if (count == 1) {
        // The destructor is virtual, so this destroys the subclass as well. No member may be
        // touched after this line.
        delete this;
        return 0;
    }
    return count - 1;
}

// The receiver keeps a plain reference and does not call AddRef, so whoever owns it must hold the
// manager for as long as the receiver is used.
std::unique_ptr<IImageStreamReceiver> CNICManager::CreateStreamReceiver() {
    return std::make_unique<CManagerStreamReceiver>(*this);
}

// ---- The manager's own stream -----------------------------------------------------

int CManagerStreamReceiver::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer,
                                           uintptr_t* id) {
    return m_manager.AnnounceBuffer(buffer, size, userPointer, id);
}

int CManagerStreamReceiver::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    return m_manager.RevokeBuffer(id, buffer, userPointer);
}

int CManagerStreamReceiver::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                                   uintptr_t* id) {
    return m_manager.AllocAndAnnounceBuffer(size, userPointer, buffer, id);
}

int CManagerStreamReceiver::QueueBuffer(uintptr_t id) {
    return m_manager.QueueBuffer(id);
}

int CManagerStreamReceiver::FlushQueue(int queueType) {
    return m_manager.FlushQueue(queueType);
}

int CManagerStreamReceiver::GetStatus(int command, void* data, uint32_t* size) {
    return m_manager.GetStatus(command, data, size);
}

int CManagerStreamReceiver::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    return m_manager.GetBufferInfo(id, info, size);
}

int CManagerStreamReceiver::StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) {
    return m_manager.StartAcquisition(stream, flags, count);
}

int CManagerStreamReceiver::StopAcquisition(uint32_t flags) {
    return m_manager.StopAcquisition(flags);
}

int CManagerStreamReceiver::WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                                          void** buffer) {
    return m_manager.WaitForBuffer(timeoutMs, flags, info, buffer);
}

int CManagerStreamReceiver::GetStats(void* stats) {
    // The receiver interface names no stream, so the manager is asked with index 0 and kind 0.
    return m_manager.GetStats(0, 0, stats);
}

// ---- Socket slots ----------------------------------------------------------------

uint8_t CNICManager::OpenSS(uint16_t port, int blocking) {
    // Port 0 marks a free slot, so it cannot be opened as a port: the search below would take a
    // free slot for one already open.
    if (port == 0) {
        return kInvalidSlot;
    }
    std::lock_guard guard(m_slotLock);
    // A port that is open keeps its slot; otherwise the first free one.
    auto* found = std::find_if(std::begin(m_slots), std::end(m_slots),
                               [port](const SOCKET_SLOT& s) { return s.port == port; });
    // Opening an open port again returns the same slot number but starts it afresh: queued frames
    // are dropped and the blocking mode is set anew.
    if (found == std::end(m_slots)) {
        found = std::find_if(std::begin(m_slots), std::end(m_slots),
                             [](const SOCKET_SLOT& s) { return s.port == 0; });
    }
    if (found == std::end(m_slots)) {
        return kInvalidSlot;
    }
    if (found->frameQueued) {
        found->frameQueued->Release();  // a waiter on the old queue gives up
    }
    found->port = port;
    found->framePending = 0;
    found->frames.clear();
    found->blocking = blocking == 1 ? 1 : 0;
    // The count starts at 0 to match the emptied queue. A new object, rather than a reset of the
    // old one, lets Receive and IsDataAvailable notice the reopening. Its maximum is what limits
    // the queue length, through the failing Release in QueueDatagram.
    found->frameQueued = std::make_shared<platform::CSemaphore>(0, kMaxQueuedFrames);
    return static_cast<uint8_t>(found - std::begin(m_slots));
}

void CNICManager::CloseSS(uint8_t slot) {
    if (!IsSlotIndex(slot)) {
        return;
    }
    // Port, frames and semaphore change together under the lock, so no frame can be queued on a
    // half-closed slot. Closing a slot that is already free does nothing.
    std::lock_guard guard(m_slotLock);
    SOCKET_SLOT& s = m_slots[slot];
    if (s.port == 0) {
        return;
    }
    s.port = 0;
    s.framePending = 0;
    s.frames.clear();
    if (s.frameQueued) {
        s.frameQueued->Release();  // a waiter wakes, finds the slot closed and returns 0
        s.frameQueued.reset();
    }
}

// ---- Sending ---------------------------------------------------------------------

bool CNICManager::BuildTXMACIPHeader(std::span<uint8_t> frame, const _MAC_ADDR_TAG& destinationMac,
                                     uint32_t destinationIp, uint8_t protocol,
                                     uint16_t payloadLength) {
    // fetch_add hands out the current identification and steps the shared counter, which wraps
    // from 0xFFFF to 0. A number is used up even when the frame turns out too short.
    ethframe::IP_HEADER_FIELDS fields{destinationMac,
                                      m_macAddress,
                                      m_hostIP.load(),
                                      destinationIp,
                                      protocol,
                                      payloadLength,
                                      s_ipIdentification.fetch_add(1)};
    return ethframe::BuildMacIpHeader(frame, fields);
}

size_t CNICManager::BuildDatagramFrame(std::span<uint8_t> out, uint8_t slot, const void* data,
                                       uint32_t length, uint32_t ip, uint16_t port,
                                       const _MAC_ADDR_TAG* mac) {
    // The slot index must be checked before m_slots is read with it. Null data is accepted with
    // length 0, which asks for an empty datagram.
    if (!IsSlotIndex(slot) || (data == nullptr && length != 0) ||
        length > ethframe::kMaxFrameSize - ethframe::kUdpPayloadOffset) {
        return 0;
    }
    uint16_t sourcePort;
    {
        // The port is copied so that the frame is built without the lock. A CloseSS just
        // afterwards does not stop this datagram.
        std::lock_guard guard(m_slotLock);
        sourcePort = m_slots[slot].port;
    }
    if (sourcePort == 0) {
        return 0;
    }
    // A broadcast goes to the broadcast MAC and ignores mac, so the caller may pass null for it.
    // Any other destination needs a MAC, for example one from ArpLookForIP.
    const bool broadcast = ip == 0xFFFFFFFFu || ip == IPBroadcastAddress();
    if (!broadcast && mac == nullptr) {
        return 0;  // nobody to address the frame to
    }
    ethframe::IP_HEADER_FIELDS fields{broadcast ? ethframe::kBroadcastMac : *mac,
                                      m_macAddress,
                                      m_hostIP.load(),
                                      ip,
                                      ethframe::kIpProtocolUdp,
                                      0,
                                      s_ipIdentification.fetch_add(1)};
    return ethframe::BuildUdpFrame(out, fields, sourcePort, port,
                                   {static_cast<const uint8_t*>(data), length});
}

short CNICManager::SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip,
                          uint16_t port, const _MAC_ADDR_TAG* mac) {
    uint8_t frame[ethframe::kMaxFrameSize];
    const size_t frameLength = BuildDatagramFrame(frame, slot, data, length, ip, port, mac);
    if (frameLength == 0) {
        return -1;
    }
    // The frame is on this function's stack, so SendRawPacket must have finished with the bytes,
    // or copied them, when it returns.
    SendRawPacket(frame, static_cast<uint32_t>(frameLength));
    return 0;
}

short CNICManager::SendSSMEM(uint8_t slot, const void* data, uint32_t length, uint32_t ip,
                             uint16_t port, const _MAC_ADDR_TAG* mac, void* buffer,
                             uint32_t bufferSize) {
    // The length is widened before the header size is added. A payload of 100 bytes gives a frame
    // of 142.
    const size_t frameLength = size_t{length} + ethframe::kUdpPayloadOffset;
    if (buffer == nullptr || frameLength >= bufferSize) {
        return -1;
    }
    // Built in a local frame first, so the caller's buffer is left untouched when building fails.
    uint8_t frame[ethframe::kMaxFrameSize];
    if (BuildDatagramFrame(frame, slot, data, length, ip, port, mac) == 0) {
        return -1;
    }
    std::memcpy(buffer, frame, frameLength);
    return static_cast<short>(frameLength);
}

int CNICManager::SendBlock(uint8_t slot, const _GVSP_IMAGE_LEADER* leader, const void* payload,
                           const _trailerTAG* trailer, uint32_t payloadLength) {
    return 0;
}

// ---- Receiving -------------------------------------------------------------------

int CNICManager::ParseMACLayer(const uint8_t* frame, size_t length) {
    // The length is checked before the Ethernet header is loaded, since the load reads that many
    // bytes.
    if (frame == nullptr || length < ethframe::kEthHeaderSize) {
        return 0;
    }
    const std::span<const uint8_t> bytes(frame, length);
    const auto eth = ethframe::LoadHeader<ethframe::ETH_HEADER>(frame, 0);
    // Held for the whole frame, so that ARP learning and queueing follow the order of arrival.
    // AddARPTableEntry takes the same lock again, which works only because it is recursive.
    std::lock_guard guard(m_receiveLock);
    switch (eth.EtherType()) {
        case ethframe::kEtherTypeArp:
            HandleArp(bytes);
            return 0;
        case ethframe::kEtherTypeIpv4:
            return QueueDatagram(bytes);
        default:
            return 0;
    }
}

void CNICManager::HandleArp(std::span<const uint8_t> frame) {
    const auto arp = ethframe::ParseArp(frame);
    if (!arp) {
        return;
    }
    // A reply from another station claiming our address: an address conflict.
    if (arp->arp.Operation() == ethframe::kArpReply && arp->arp.SenderIp() == m_hostIP.load() &&
        arp->ethSourceMac != m_macAddress) {
        // Returns before the table is updated, so the other station's MAC is not learnt for our
        // own address. A reply that carries our own MAC is no conflict and goes on below.
        changeIp();
        return;
    }
    // Both requests and replies teach the sender's address; ARPAck itself ignores whatever is not
    // a request for us.
    ARPAck(frame);
    AddARPTableEntry(arp->arp.SenderIp(), arp->ethSourceMac);
}

int CNICManager::QueueDatagram(std::span<const uint8_t> frame) {
    const auto ipv4 = ethframe::ParseIpv4(frame);
    if (!ipv4) {
        return 0;
    }
    // The sender of every IPv4 frame that parses is learnt, even if no slot takes its datagram, so
    // a station can be addressed without an ARP exchange.
    AddARPTableEntry(ipv4->ip.SourceIp(), ipv4->sourceMac);
    const auto udp = ethframe::ParseUdp(frame);
    // Free slots hold port 0, so a datagram to port 0 would otherwise match one of them.
    if (!udp || udp->destinationPort == 0) {
        return 0;
    }
    std::lock_guard guard(m_slotLock);
    auto* slot = std::find_if(std::begin(m_slots), std::end(m_slots),
                              [&](const SOCKET_SLOT& s) { return s.port == udp->destinationPort; });
    if (slot == std::end(m_slots) || !slot->frameQueued) {
        return 0;
    }
    // The frame is stored before the semaphore is released, and both happen under m_slotLock, so a
    // woken receiver finds the frame in place. Bytes after frameLength are not kept.
    slot->frames.emplace_back(frame.begin(),
                              frame.begin() + static_cast<ptrdiff_t>(udp->frameLength));
    if (!slot->frameQueued->Release()) {
        slot->frames.pop_back();  // the queue is full: drop the newest
        return 0;
    }
    slot->framePending = 1;
    return 1;
}

void CNICManager::ARPAck(std::span<const uint8_t> frame) {
    const auto arp = ethframe::ParseArp(frame);
    // Only requests are answered: answering replies would let two hosts bounce
    // replies between each other for ever.
    if (!arp || arp->arp.Operation() != ethframe::kArpRequest ||
        arp->arp.TargetIp() != m_hostIP.load()) {
        return;
    }
    const auto reply = ethframe::BuildArpReply(frame, m_macAddress, m_hostIP.load());
    SendRawPacket(reply.data(), static_cast<uint32_t>(reply.size()));
}

void CNICManager::AddARPTableEntry(uint32_t ip, const _MAC_ADDR_TAG& mac) {
    std::lock_guard guard(m_receiveLock);
    // An address has at most one entry: a known one is updated where it stands and keeps its place
    // in the eviction order.
    for (size_t i = 0; i < m_arpCount; ++i) {
        if (m_arpTable[i].ip == ip) {
            m_arpTable[i].mac = mac;  // a station that changed its adapter
            return;
        }
    }
    if (m_arpCount < kArpTableSize) {
        m_arpTable[m_arpCount++] = {ip, mac};
        return;
    }
    // With all 64 entries taken, the next new address overwrites index 0, the one after it index
    // 1, and after index 63 the turn returns to 0.
    m_arpTable[m_arpNextEviction] = {ip, mac};
    m_arpNextEviction = (m_arpNextEviction + 1) % kArpTableSize;
}

_MAC_ADDR_TAG* CNICManager::ArpLookForIP(uint32_t ip) {
    std::lock_guard guard(m_receiveLock);
    for (size_t i = 0; i < m_arpCount; ++i) {
        if (m_arpTable[i].ip == ip) {
            // Copied under the lock into the thread's own record. Two look-ups on one thread
            // return the same pointer, so the first MAC must be copied before the second call.
            s_lookedUpMac = m_arpTable[i].mac;
            return &s_lookedUpMac;
        }
    }
    return nullptr;
}

std::shared_ptr<platform::CSemaphore> CNICManager::SlotQueue(uint8_t slot, bool* blocking) {
    if (!IsSlotIndex(slot)) {
        return nullptr;
    }
    // Returns a shared copy, so the caller can wait without the lock while another thread closes
    // the slot.
    std::lock_guard guard(m_slotLock);
    const SOCKET_SLOT& s = m_slots[slot];
    if (blocking != nullptr) {
        *blocking = s.blocking != 0;
    }
    return s.port != 0 ? s.frameQueued : nullptr;
}

short CNICManager::Receive(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                           uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac, uint32_t timeoutMs) {
    bool blocking = false;
    const auto queued = SlotQueue(slot, &blocking);
    // A null length is refused before the wait, so that it does not use up the count of a frame
    // that stays queued. A blocking slot overrides the timeout given by the caller.
    if (!queued || length == nullptr ||
        queued->Wait(blocking ? platform::kInfinite : timeoutMs) !=
            platform::WaitResult::Signaled) {
        return 0;
    }

    std::vector<uint8_t> frame;
    {
        // This order, receive lock before slot lock, is the one ParseMACLayer follows through
        // QueueDatagram; reversing it could deadlock the two. Because queued still holds the old
        // semaphore, a new one cannot have the same address, so comparing pointers is reliable.
        std::lock_guard receiveGuard(m_receiveLock);
        std::lock_guard slotGuard(m_slotLock);
        SOCKET_SLOT& s = m_slots[slot];
        // Closed or reopened while we waited: the frames we counted are gone.
        if (s.frameQueued != queued || s.frames.empty()) {
            return 0;
        }
        // Moved out so that parsing and copying run without the locks and do not hold up the
        // receive thread.
        frame = std::move(s.frames.front());
        s.frames.pop_front();
        s.framePending = s.frames.empty() ? 0 : 1;
    }

    const auto udp = ethframe::ParseUdp(frame);
    if (!udp) {
        return 0;  // checked when queued; cannot happen
    }
    // A null buffer or a length of 0 or less gives capacity 0: the datagram is still taken, and 0
    // is returned. With room for 100 bytes and a payload of 540, 100 are copied and the rest is
    // lost.
    const size_t capacity = buffer != nullptr && *length > 0 ? static_cast<size_t>(*length) : 0;
    // The payload length was checked against the frame when it was queued.
    const size_t copied = std::min(capacity, udp->payloadLength);
    if (copied > 0) {
        std::memcpy(buffer, frame.data() + ethframe::kUdpPayloadOffset, copied);
    }
    *length = static_cast<int32_t>(copied);
    if (sourceIp != nullptr) {
        *sourceIp = udp->sourceIp;
    }
    if (sourcePort != nullptr) {
        *sourcePort = udp->sourcePort;
    }
    if (sourceMac != nullptr) {
        *sourceMac = udp->sourceMac;
    }
    return static_cast<short>(copied);
}

short CNICManager::RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                          uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) {
    // The timeout is read for each call, so a changed register applies from the next receive.
    return Receive(slot, buffer, length, sourceIp, sourcePort, sourceMac,
                   GetSetting(TLC_REGISTER_COMM_TIMEOUT));
}

short CNICManager::RecvSSMessage(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                                 uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) {
    return Receive(slot, buffer, length, sourceIp, sourcePort, sourceMac, platform::kInfinite);
}

int CNICManager::IsDataAvailable(uint8_t slot, uint32_t timeoutMs) {
    const auto queued = SlotQueue(slot, nullptr);
    if (!queued || queued->Wait(timeoutMs) != platform::WaitResult::Signaled) {
        return 0;
    }
    // After a close or reopen, this also passes the wake-up on to another thread waiting on the
    // old semaphore.
    queued->Release();  // the frame stays for the next RecvSS
    // Wait also succeeds when CloseSS or OpenSS releases the semaphore, so the slot must still
    // have the same one for the count to mean a frame.
    return SlotQueue(slot, nullptr) == queued ? 1 : 0;
}

// ---- Adapter state and defaults --------------------------------------------------

uint32_t CNICManager::IPBroadcastAddress() {
    return m_hostIP.load() | ~m_netmask.load();
}

int CNICManager::IsLinkUp() {
    return m_linkUp.load();
}

void CNICManager::ForceNicInit() {}

int CNICManager::StillEstablishingLinkTime(SYSTEMTIME now) {
    return 0;
}

int CNICManager::GetIPAddress() {
    return 1;
}

// Does nothing here, so an address conflict found by HandleArp has an effect only in a manager
// that overrides this.
void CNICManager::changeIp() {}

int CNICManager::RegisterCallback(NIC_CALLBACK callback, void* userPointer, uint32_t deviceIp,
                                  uint16_t port) {
    std::lock_guard guard(m_registrationLock);
    // An entry whose callback is null counts as free, so one stored with a null callback is
    // overwritten by a later registration.
    return StoreRegistration(m_callbacks, m_callbackCount, {callback, userPointer, deviceIp, port},
                             [](const CALLBACK_ENTRY& e) { return e.callback == nullptr; });
}

int CNICManager::RegisterSemaphore(platform::CSemaphore* semaphore, uint32_t deviceIp,
                                   uint16_t port) {
    std::lock_guard guard(m_registrationLock);
    return StoreRegistration(m_semaphores, m_semaphoreCount, {semaphore, deviceIp, port},
                             [](const SEMAPHORE_ENTRY& e) { return e.semaphore == nullptr; });
}

void CNICManager::InitTrayIcon(const char* name, uint32_t ipHostOrder) {
    char text[kNameSize + 32];
    // The buffer has 288 bytes: a name of 255 characters, the fixed text and eight hex digits fit,
    // and snprintf cuts off anything longer.
    std::snprintf(text, sizeof text, "%s\nIP address:%x", name != nullptr ? name : "", ipHostOrder);
    m_trayText = text;
}

void CNICManager::waitExactTime(int n, uint64_t ticksPerUnit) {
    platform::IClock& clock = platform::Clock();
    if (n > 1000) {
        clock.Sleep(static_cast<uint32_t>(n / 1000));
    }
    // Must come before the multiplication: a negative n - 1 would turn into a huge unsigned count
    // and the loop would spin practically for ever.
    if (n <= 1) {
        return;
    }
    const uint64_t start = clock.QueryPerformanceCounter();
    // Widened to 64 bits before multiplying, so the product does not overflow an int. For n = 501
    // and 10 ticks per unit it is 5000.
    const uint64_t ticks = static_cast<uint64_t>(n - 1) * ticksPerUnit;
    while (clock.QueryPerformanceCounter() - start < ticks) {
    }
}

// ---- Transport settings ------------------------------------------------------------

void CNICManager::SetTransportSettings(TransportSettingsReader reader) {
    std::lock_guard guard(m_settingsLock);
    m_settings = std::move(reader);
}

uint32_t CNICManager::GetSetting(uint32_t address) const {
    TransportSettingsReader reader;
    {
        // Only the copy is made under the lock. The reader runs outside it, so it may itself call
        // GetSetting without deadlock. A call already under way can still use the earlier reader
        // after SetTransportSettings returns, so whatever that reader refers to must live long
        // enough.
        std::lock_guard guard(m_settingsLock);
        reader = m_settings;
    }
    return ReadTransportSetting(reader, address);
}

GVCP_LIMITS CNICManager::GetGvcpLimits() const {
    // The two registers are read one after the other, not as one snapshot, so a change in between
    // can pair an old timeout with a new retry count.
    return GVCP_LIMITS{GetSetting(TLC_REGISTER_COMM_TIMEOUT),
                       GetSetting(TLC_REGISTER_NUM_OF_RETRIES)};
}
