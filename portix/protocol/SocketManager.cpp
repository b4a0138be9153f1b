/*
 * Runs UDP sockets on one network adapter, chosen by matching the manager's name against the
 * adapter descriptions. The constructor finds that adapter through GetIPAddress; the adapter name
 * and index stored there then steer CreateSocket and SendSS. OpenSS puts a socket into the slot
 * table, and the send, wait and receive calls look it up by slot number until CloseSS frees it.
 * The receive side compares each sender with m_hostIP to leave out the host's own datagrams. A
 * separate stream socket lives between StartGrab and StopGrab, next to simple lock flags for an
 * image ring.
 */
#include "portix/protocol/SocketManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"

namespace {

// Sleeps fall only between tries, so a name that never matches holds the constructor for 7 x 500
// ms = 3.5 s plus the lookups.
constexpr int kAddressTries = 8;
constexpr uint32_t kAddressRetryMs = 500;

using SteadyClock = std::chrono::steady_clock;

// Turns an absolute deadline into a timeout for poll. A passed deadline gives 0 and not a negative
// number, because poll waits forever on a negative timeout. Fractions are dropped, so 0.9 ms left
// already counts as 0.
int RemainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Matches by exact description and leaves out untouched when nothing fits. If two adapters share a
// description, the first one listed wins.
bool FindOwnAdapter(const char* name, platform::ADAPTER_INFO& out) {
    const size_t prefix = CSocketManager::kNamePrefixLength;
    if (std::strncmp(name, CSocketManager::kNamePrefix, prefix) != 0) {
        return false;
    }
    // The prefix is 7 characters long, so "Socket\eth0" leaves "eth0" to compare.
    const std::string description = name + prefix;
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        if (adapter.description == description) {
            out = adapter;
            return true;
        }
    }
    return false;
}

}  // namespace

CSocketManager::CSocketManager() = default;

CSocketManager::CSocketManager(const char* name) {
    std::vector<std::string> names;
    m_adapterCount = GetAdaptersList(names);
    // A null name becomes an empty string, which fails the prefix test in FindOwnAdapter, so such
    // a manager ends in the error branch after the last try.
    std::snprintf(m_name, sizeof(m_name), "%s", name != nullptr ? name : "");

    int found = 0;
    // The adapter may get its address later than this object is built, so the lookup is repeated.
    // The call resolves to this class's GetIPAddress even when a subclass is being built, since
    // virtual calls in a constructor do not reach overrides.
    for (int attempt = 0; attempt < kAddressTries && found == 0; ++attempt) {
        if (attempt != 0) {
            platform::Clock().Sleep(kAddressRetryMs);
        }
        found = GetIPAddress();
    }
    if (found == 0) {
        REPORT_ERROR(m_name, "CSocketManager::CSocketManager", ERR_SOCKET_OPEN);
        return;
    }
    // m_hostIP is kept in network byte order, hence the conversion here. m_valid is set only after
    // an address was found; the early return above leaves it alone.
    InitTrayIcon(m_name, ntohl(m_hostIP.load()));
    m_valid = 1;
    GetErrorReporter().ClearError();
}

// CloseSS accepts slots that are already free, so the loop needs no check of which ones are open.
CSocketManager::~CSocketManager() {
    m_grabbing = 0;
    for (uint8_t slot = 0; slot < kMaxSlots; ++slot) {
        CloseSS(slot);
    }
    if (m_streamSocket >= 0) {
        close(m_streamSocket);
    }
}

// The list is emptied first, so the result counts just the adapters found by this call. Adapters
// without an address are left out, as GetIPAddress would reject them too.
int CSocketManager::GetAdaptersList(std::vector<std::string>& names) {
    names.clear();
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        if (adapter.ip != 0) {
            names.push_back(std::string(kNamePrefix) + adapter.description);
        }
    }
    return static_cast<int>(names.size());
}

// The host address is zeroed before the lookup, so after a failure m_hostIP reads 0 and not a
// stale address. Adapter name and index change only on success. An adapter that is found but has
// no address yet counts as a failure, which is what the constructor's retries wait out.
int CSocketManager::GetIPAddress() {
    m_hostIP = 0;
    m_netmask = htonl(0x00FFFFFF);
    platform::ADAPTER_INFO adapter;
    if (!FindOwnAdapter(m_name, adapter) || adapter.ip == 0) {
        return 0;
    }
    m_adapterName = adapter.name;
    m_adapterIndex = adapter.index;
    m_hostIP = adapter.ip;
    m_netmask = adapter.netmask;
    m_hostIPCopy = adapter.ip;
    return 1;
}

// ---- Socket slots ----------------------------------------------------------------

int CSocketManager::CreateSocket(uint16_t port, bool blocking, int receiveBuffer,
                                 const char* operation) {
    // From here on ok gathers the result of each required step: the first failure skips the
    // remaining ones, and the single exit at the end closes the descriptor so it cannot leak.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        REPORT_ERROR(m_name, operation, ERR_SOCKET_OPEN);
        return -1;
    }
    const int one = 1;
    bool ok = true;
    if (receiveBuffer > 0) {
        // The result is ignored on purpose of the flow: the kernel may grant less than was asked,
        // and a smaller buffer does not stop the socket from working.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    // Tie the socket to the adapter so the wildcard bind hears only this adapter's
    // traffic, including broadcast answers.
    if (!m_adapterName.empty()) {
        ok = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, m_adapterName.c_str(),
                        static_cast<socklen_t>(m_adapterName.size())) == 0;
    }
    ok = ok && setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) == 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is stored without htons, so callers must pass it in network byte order. The same
    // holds for the ports and addresses in SendSS and those handed back by Receive.
    local.sin_port = port;
    ok = ok && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    // The receive paths pass MSG_DONTWAIT and wait in poll, so this mode matters for sendmsg: a
    // non-blocking socket with a full send buffer fails at once where a blocking one waits.
    if (ok && !blocking) {
        const int flags = fcntl(fd, F_GETFL);
        ok = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    // The option is read back to make sure the stack took it.
    int broadcast = 0;
    socklen_t size = sizeof(broadcast);
    ok = ok && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) == 0 &&
         getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, &size) == 0 && broadcast != 0;
    if (!ok) {
        close(fd);
        REPORT_ERROR(m_name, operation, ERR_SOCKET_OPEN);
        return -1;
    }
    return fd;
}

// Opening works in two locked passes, first looking for the port among open slots, then for a free
// slot. The socket is created between them without the lock, so the second pass must search the
// table afresh.
uint8_t CSocketManager::OpenSS(uint16_t port, int blocking) {
    if (port == 0) {
        return kInvalidSlot;  // a slot is known by its port; 0 marks a free one
    }
    {
        // A port that is open keeps its slot and socket; only the blocking mode follows the
        // new request.
        std::lock_guard guard(m_slotLock);
        for (uint8_t slot = 0; slot < kMaxSlots; ++slot) {
            SOCKET_SLOT& entry = m_slots[slot];
            if (entry.port == port && entry.socket >= 0) {
                const int flags = fcntl(entry.socket, F_GETFL);
                fcntl(entry.socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
                entry.blocking = blocking ? 1 : 0;
                // Reopening keeps datagrams already queued on the socket; just the slot's pending
                // mark is reset.
                entry.framePending = 0;
                GetErrorReporter().ClearError();
                return slot;
            }
        }
    }
    const int fd = CreateSocket(port, blocking != 0, 0, "CSocketManager::OpenSS");
    if (fd < 0) {
        return kInvalidSlot;
    }
    std::lock_guard guard(m_slotLock);
    for (uint8_t slot = 0; slot < kMaxSlots; ++slot) {
        SOCKET_SLOT& entry = m_slots[slot];
        // Both fields must be clear for a slot to be free, which is the state CloseSS leaves
        // behind.
        if (entry.port == 0 && entry.socket < 0) {
            entry.port = port;
            entry.socket = fd;
            entry.blocking = blocking ? 1 : 0;
            entry.framePending = 0;
            m_lastControlSocket = fd;
            GetErrorReporter().ClearError();
            return slot;
        }
    }
    // The table is full: the new socket belongs to no slot, so it has to be closed here.
    close(fd);
    REPORT_ERROR(m_name, "CSocketManager::OpenSS", ERR_SOCKET_OPEN);
    return kInvalidSlot;
}

// Closing a free slot or an index out of range does nothing harmful, so repeated calls are fine.
// Socket and port are reset together because OpenSS tests both.
void CSocketManager::CloseSS(uint8_t slot) {
    if (!IsSlotIndex(slot)) {
        return;
    }
    std::lock_guard guard(m_slotLock);
    SOCKET_SLOT& entry = m_slots[slot];
    if (entry.socket >= 0) {
        close(entry.socket);
    }
    entry.socket = -1;
    entry.port = 0;
    entry.framePending = 0;
}

// The lock covers the lookup only. Callers use the descriptor after it is released, so a long wait
// on one slot does not keep other threads from opening or closing slots.
int CSocketManager::SlotSocket(uint8_t slot) {
    if (!IsSlotIndex(slot)) {
        return -1;
    }
    std::lock_guard guard(m_slotLock);
    return m_slots[slot].port != 0 ? m_slots[slot].socket : -1;
}

// Returns the byte count, 0 when fewer bytes than requested went out, or -1 on error. An empty
// datagram also gives 0, on success. The length limit of 16128 keeps the count within a short,
// whose maximum is 32767.
short CSocketManager::SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip,
                             uint16_t port, const _MAC_ADDR_TAG* mac) {
    const int fd = SlotSocket(slot);
    if (fd < 0 || data == nullptr || length > kMaxDatagram) {
        REPORT_ERROR(m_name, "CSocketManager::SendSS", ERR_SOCKET_OPEN);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    iovec iov{const_cast<void*>(data), length};
    // Leave through our adapter with its address as source, whatever the routing table
    // would pick (a broadcast has no route of its own).
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // With index 0 no control data is attached, and the kernel picks the source address itself.
    if (m_adapterIndex != 0) {
        message.msg_control = control;
        // The length has to be set before CMSG_FIRSTHDR, which returns null when the control area
        // is too small for a header.
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(m_adapterIndex);
        // On sending, ipi_spec_dst is the source address the datagram will carry.
        info.ipi_spec_dst.s_addr = m_hostIP.load();
        std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    }
    ssize_t sent;
    // A signal can interrupt the call before anything is sent, so it is simply repeated.
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        REPORT_ERROR(m_name, "CSocketManager::SendSS", ERR_SOCKET_OPEN);
        return -1;
    }
    if (static_cast<uint32_t>(sent) < length) {
        return 0;
    }
    GetErrorReporter().ClearError();
    return static_cast<short>(sent);
}

bool CSocketManager::WaitForForeignDatagram(int fd, uint32_t timeoutMs) {
    // One fixed deadline covers all rounds, so echoes cannot stretch the wait: with 200 ms and an
    // echo after 50 ms, the next poll gets about 150 ms. With a timeout of 0, echoes already
    // queued are still skipped to reach a datagram behind them.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (entry.revents & (POLLNVAL | POLLERR)) != 0 ||
            (entry.revents & POLLIN) == 0) {
            return false;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        uint8_t probe[1];
        // Peeking reads the sender but leaves the datagram queued for the later receive call.
        // MSG_DONTWAIT is needed because a datagram reported by poll can be gone by now, and a
        // blocking socket would then hang past the deadline.
        const ssize_t peeked = recvfrom(fd, probe, sizeof(probe), MSG_PEEK | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (peeked < 0) {
            if (RemainingMs(deadline) == 0) {
                return false;
            }
            continue;
        }
        if (from.sin_addr.s_addr != m_hostIP.load()) {
            return true;
        }
        // An echo of our own traffic (a broadcast looped back): not an answer.
        recv(fd, probe, sizeof(probe), MSG_DONTWAIT);
    }
}

// Consumes no foreign datagram, so a receive call can follow. A closed slot and a timeout both
// give 0.
int CSocketManager::IsDataAvailable(uint8_t slot, uint32_t timeoutMs) {
    const int fd = SlotSocket(slot);
    if (fd < 0) {
        return 0;
    }
    return WaitForForeignDatagram(fd, timeoutMs) ? 1 : 0;
}

// On entry *length is the buffer's capacity, on success the number of bytes copied. It stays
// unchanged when 0 is returned, though the buffer may already have been written to.
short CSocketManager::Receive(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                              uint16_t* sourcePort) {
    const int fd = SlotSocket(slot);
    if (fd < 0 || buffer == nullptr || length == nullptr || *length <= 0) {
        return 0;
    }
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(GetSetting(TLC_REGISTER_COMM_TIMEOUT));
    sockaddr_in from{};
    ssize_t received = -1;
    // Capping the size keeps the result within a short: a buffer of 20000 bytes is used up to
    // 16128.
    const size_t capacity = std::min<size_t>(static_cast<size_t>(*length), kMaxDatagram);
    // Reading comes before polling, so a queued datagram is returned even with a timeout of 0.
    // Only "nothing there yet" and an interrupted call lead to a wait; other errors leave the
    // loop.
    for (;;) {
        socklen_t fromLength = sizeof(from);
        received = recvfrom(fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                            &fromLength);
        if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        const int wait = RemainingMs(deadline);
        // A poll that fails early, such as on a signal, goes round again while time is left.
        if (wait == 0 || (poll(&entry, 1, wait) <= 0 && RemainingMs(deadline) == 0)) {
            return 0;
        }
    }
    // Unlike WaitForForeignDatagram, an own datagram ends the call here and is not skipped, so 0
    // does not prove that the timeout ran out.
    if (received <= 0 || from.sin_addr.s_addr == m_hostIP.load()) {
        return 0;  // an error, an empty datagram or one of our own
    }
    // A datagram longer than the buffer was cut to it: what counts is what was copied.
    *length = static_cast<int32_t>(received);
    if (sourceIp != nullptr) {
        *sourceIp = from.sin_addr.s_addr;
    }
    if (sourcePort != nullptr) {
        *sourcePort = from.sin_port;
    }
    return static_cast<short>(received);
}

short CSocketManager::RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                             uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) {
    std::lock_guard guard(m_receiveLock);
    return Receive(slot, buffer, length, sourceIp, sourcePort);
}

// Working without m_receiveLock lets a wait here overlap with one in RecvSS.
short CSocketManager::RecvSSMessage(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                                    uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) {
    return Receive(slot, buffer, length, sourceIp, sourcePort);
}

// The result points into this object, so it must not be freed and is valid only as long as the
// manager. It is never null, which lets the check in ConfigChannel pass.
_MAC_ADDR_TAG* CSocketManager::ArpLookForIP(uint32_t ip) {
    return &m_fixedMac;  // the kernel resolves addresses for sockets
}

// Only records the stream's target; the socket itself is opened by StartGrab.
int CSocketManager::ConfigChannel(int streamIndex, uint8_t controlSlot, uint32_t deviceIp,
                                  uint16_t streamPort, CDeviceRegisterAccess* access) {
    if (ArpLookForIP(deviceIp) == nullptr) {
        return 0;
    }
    m_streamDeviceIp = deviceIp;
    m_streamIndex = streamIndex;
    return 1;
}

// ---- Stream socket and image ring ------------------------------------------------

int CSocketManager::StartGrab(int channel, uint16_t port) {
    if (m_streamSocket >= 0) {
        // The old socket must go first, since it would still hold the port if the same one is
        // asked for again.
        close(m_streamSocket);
    }
    m_streamSocket = CreateSocket(port, false, kStreamReceiveBuffer, "CSocketManager::StartGrab");
    if (m_streamSocket < 0) {
        return 0;
    }
    m_completedImages = 0;
    std::fill(std::begin(m_imageLocked), std::end(m_imageLocked), 0);
    m_grabbing = 1;
    GetErrorReporter().ClearError();
    return 1;
}

// Works without a preceding StartGrab and can be repeated, because the descriptor is set to -1
// once closed.
int CSocketManager::StopGrab(int channel, uint16_t port) {
    m_grabbing = 0;
    std::fill(std::begin(m_imageLocked), std::end(m_imageLocked), 0);
    m_lastLockedImageId = 0;
    if (m_streamSocket >= 0) {
        close(m_streamSocket);
        m_streamSocket = -1;
    }
    return 1;
}

// Takes an index from 0 to 5, where 5 wraps to 0 so that a caller can simply add one after the
// last image. The wrapped value is written back even if that image turns out to be locked and 0 is
// returned.
int CSocketManager::LockImage(int* index) {
    if (index == nullptr || *index < 0 || *index > kNumImages) {
        return 0;
    }
    if (*index == kNumImages) {
        *index = 0;
    }
    if (m_imageLocked[*index] != 0) {
        return 0;
    }
    m_imageLocked[*index] = 1;
    // Ids start at 1, leaving 0 for "none locked": index 5 wraps to 0 and gives id 1, index 4
    // gives id 5.
    m_lastLockedImageId = *index + 1;
    return 1;
}

// An index out of range is ignored and still reported as success. The last locked id is kept.
int CSocketManager::UnlockImage(int index) {
    if (index >= 0 && index < kNumImages) {
        m_imageLocked[index] = 0;
    }
    return 1;
}

int CSocketManager::GetNextImage(int* id, _CVX_IMAGE* image) {
    // Images complete only through the receive routine, which this manager does not run.
    return 0;
}

// ---- Stream operations this manager does not offer ------------------------------

int CSocketManager::FlushQueue(int) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::FlushQueue");
}
int CSocketManager::StartAcquisition(CImageStream*, uint32_t, uint64_t) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::StartAcquisition");
}
int CSocketManager::StopAcquisition(uint32_t) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::StopAcquisition");
}
// Neither info nor buffer is written, so callers must check the return code before they read them.
int CSocketManager::WaitForBuffer(uint32_t, uint32_t, ACQ_INFO*, void**) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::WaitForBuffer");
}
int CSocketManager::AnnounceBuffer(void*, unsigned, void*, unsigned*) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::AnnounceBuffer");
}
int CSocketManager::RevokeBuffer(unsigned, void**, void**) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::RevokeBuffer");
}
// Nothing is allocated and the output pointers keep their old contents, so there is nothing to
// release after this call.
int CSocketManager::AllocAndAnnounceBuffer(unsigned, void*, void**, unsigned*) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::AllocAndAnnounceBuffer");
}
int CSocketManager::QueueBuffer(unsigned) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::QueueBuffer");
}
int CSocketManager::GetStatus(unsigned, void*, unsigned*) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::GetStatus");
}
int CSocketManager::GetBufferInfo(unsigned, void*, unsigned*) {
    return TRACE_RETURN(GC_ERR_ERROR, "CSocketManager::GetBufferInfo");
}
