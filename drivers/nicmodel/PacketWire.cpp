/*
 * Connects the adapter model to one end of a Linux veth pair through a raw packet socket. Start
 * checks and locks the interface, prepares the socket and two eventfds, attaches itself to the
 * model and only then starts the thread. That thread, in Run, moves frames from the socket into
 * the model and drives its timers, while Transmit is called by the model on whichever thread
 * triggered the sending. One eventfd ends the thread, and the other wakes it when the driver
 * returns receive descriptors. Stop undoes this in an order that keeps the descriptors open while
 * the thread uses them.
 */
#include "drivers/nicmodel/PacketWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nicmodel {

namespace {

constexpr int kBatch = 32;
constexpr size_t kFrameBytes = 16384;
constexpr int kIdlePollMs = 100;
constexpr int kFullRingPollMs = 1;

// Asks the kernel through the ethtool ioctl. Any failure gives an empty string, which
// CheckInterface treats like a wrong driver, so an interface that cannot be identified is refused.
std::string InterfaceDriver(const std::string& name) {
    platform::CFileDescriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.IsValid()) {
        return {};
    }
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    // The request is zero-filled and one byte is left over, so the name stays terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(probe.Get(), SIOCETHTOOL, &request) != 0) {
        return {};
    }
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

bool HasIpv4Address(const std::string& name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return true;  // cannot tell: refuse
    }
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so ifa_addr has to be tested before
        // its family is read.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            name == entry->ifa_name) {
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

CPacketWire::CPacketWire(CNicModel& model, std::string interfaceName)
    : m_model(model), m_interface(std::move(interfaceName)) {}

CPacketWire::~CPacketWire() {
    Stop();
}

// Returns an empty string when the interface may be used, otherwise the message that Start passes
// on as its error.
std::string CPacketWire::CheckInterface(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ || if_nametoindex(name.c_str()) == 0) {
        return "there is no interface \"" + name + "\" here";
    }
    if (InterfaceDriver(name) != "veth") {
        return "interface \"" + name + "\" is not a veth end";
    }
    if (HasIpv4Address(name)) {
        return "interface \"" + name + "\" has an IPv4 address of its own";
    }
    return {};
}

bool CPacketWire::Start(std::string& error) {
    // A joinable thread marks the wire as running, so a second Start changes nothing and succeeds.
    if (m_thread.joinable()) {
        return true;
    }
    error = CheckInterface(m_interface);
    if (!error.empty()) {
        return false;
    }
    const unsigned index = if_nametoindex(m_interface.c_str());
    // One model per interface of this network namespace, across processes.
    struct stat ns {};
    if (stat("/proc/self/ns/net", &ns) != 0) {
        error = "cannot identify the network namespace";
        return false;
    }
    // Interface indices are unique only within one network namespace, so the namespace's inode
    // number is part of the name.
    const std::string lockPath = "/tmp/lumenar-nicmodel-" + std::to_string(ns.st_ino) + "-" +
                                 std::to_string(index) + ".lock";
    m_lockFile.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The lock, not the file's existence, marks the interface as taken. The kernel drops it when
    // the descriptor is closed, also when the process dies, so a leftover file does no harm.
    // LOCK_NB reports a conflict instead of waiting.
    if (!m_lockFile.IsValid() || flock(m_lockFile.Get(), LOCK_EX | LOCK_NB) != 0) {
        m_lockFile.Reset();
        error = "interface \"" + m_interface + "\" is in use by another adapter model";
        return false;
    }
    m_socket.Reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    if (!m_socket.IsValid()) {
        error = std::string("cannot open a packet socket: ") + std::strerror(errno);
        m_lockFile.Reset();
        return false;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    const int one = 1;
    packet_mreq membership{};
    membership.mr_ifindex = static_cast<int>(index);
    // The model has a MAC address of its own, and frames sent to it would not otherwise be sure to
    // reach this socket. The membership ends when the socket is closed.
    membership.mr_type = PACKET_MR_PROMISC;
    // Room for bursts while the driver is late to hand descriptors back: the socket is
    // the adapter's receive FIFO.
    const int buffer = 32 << 20;
    // Ignoring outgoing packets keeps what the host sends through this interface from being read
    // back as received frames.
    if (bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(m_socket.Get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0 ||
        setsockopt(m_socket.Get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership,
                   sizeof membership) != 0) {
        error = "cannot attach to \"" + m_interface + "\": " + std::strerror(errno);
        m_socket.Reset();
        m_lockFile.Reset();
        return false;
    }
    // Enlarging the buffers to 32 MiB is best effort: these options need a privilege, and without
    // it the socket keeps its default sizes.
    setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(m_socket.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    m_stopEvent.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_spaceEvent.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Runs on the driver's thread, so it only signals the eventfd and leaves the reading of frames
    // to Run.
    m_model.SetReceiveSpaceListener([fd = m_spaceEvent.Get()] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    });
    m_model.AttachWire(this);
    // Started last, because Run uses the socket and both eventfds from its first pass.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CPacketWire::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stopEvent.Get(), &one, sizeof one);
    // The thread must be gone before its descriptors are closed. AttachWire(nullptr) below then
    // waits for a transmit run in progress, so the socket is not closed during a send from the
    // model.
    m_thread.join();
    m_model.SetReceiveSpaceListener(nullptr);
    m_model.AttachWire(nullptr);
    m_socket.Reset();
    m_stopEvent.Reset();
    m_spaceEvent.Reset();
    m_lockFile.Reset();
}

void CPacketWire::Transmit(const uint8_t* frame, size_t length) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (send(m_socket.Get(), frame, length, 0) == static_cast<ssize_t>(length)) {
            m_framesOut.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Only a full queue or an interrupted call is worth another attempt; other errors count as
        // a failure at once. The waits between attempts are 1 ms each, so they add about 100 ms at
        // most per frame.
        if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
            break;
        }
        pollfd writable{m_socket.Get(), POLLOUT, 0};
        poll(&writable, 1, 1);
    }
    m_sendFailures.fetch_add(1, std::memory_order_relaxed);
}

WIRE_COUNTERS CPacketWire::Counters() {
    // The last member is a placeholder until the socket's drop count has been added below.
    WIRE_COUNTERS counters{m_framesIn.load(), m_framesOut.load(), m_sendFailures.load(), 0};
    tpacket_stats stats{};
    socklen_t length = sizeof stats;
    // Reading the statistics resets them: they are summed here.
    if (m_socket.IsValid() &&
        getsockopt(m_socket.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) {
        m_socketDrops.fetch_add(stats.tp_drops, std::memory_order_relaxed);
    }
    counters.socketDrops = m_socketDrops.load();
    return counters;
}

void CPacketWire::Run() {
    std::vector<uint8_t> storage(size_t{kBatch} * kFrameBytes);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    for (;;) {
        const int64_t dueNs = m_model.NanosecondsToNextTimer();
        int timeout = kIdlePollMs;
        if (dueNs >= 0) {
            // Rounded up to whole milliseconds: 102400 ns becomes 1, and 0 stays 0. Rounding down
            // would give a zero timeout and keep the loop spinning until the timer is due.
            timeout = static_cast<int>(std::min<int64_t>(kIdlePollMs, (dueNs + 999999) / 1000000));
        }
        // While the ring is full, frames wait in the socket as in the adapter's receive FIFO
        // (whose flow control holds the sender back) until the driver hands descriptors back.
        const bool ringFull = m_model.FreeReceiveDescriptors() == 0 && m_model.ReceiverEnabled();
        // With the ring full, the socket is polled for no input; waiting frames would otherwise
        // end each poll at once.
        pollfd fds[3] = {{m_socket.Get(), static_cast<short>(ringFull ? 0 : POLLIN), 0},
                         {m_stopEvent.Get(), POLLIN, 0},
                         {m_spaceEvent.Get(), POLLIN, 0}};
        poll(fds, 3, ringFull ? std::min(timeout, kFullRingPollMs) : timeout);
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Reading resets the eventfd's counter, without which the next poll would return
            // immediately.
            [[maybe_unused]] const ssize_t taken = read(m_spaceEvent.Get(), &count, sizeof count);
        }
        for (;;) {
            // Takes no more frames than the ring can store, so the rest wait in the socket instead
            // of being counted as missed. With the receiver off, full batches are read and the
            // model discards them, so old frames do not pile up.
            const uint32_t room = m_model.ReceiverEnabled()
                                      ? std::min<uint32_t>(kBatch, m_model.FreeReceiveDescriptors())
                                      : kBatch;
            if (room == 0) {
                break;
            }
            for (uint32_t i = 0; i < room; ++i) {
                vectors[i] = {storage.data() + size_t(i) * kFrameBytes, kFrameBytes};
                // Cleared for each batch because recvmmsg writes flags and lengths back into these
                // headers.
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int received = recvmmsg(m_socket.Get(), messages, room, MSG_DONTWAIT, nullptr);
            if (received <= 0) {
                break;
            }
            for (int i = 0; i < received; ++i) {
                // A truncated frame (longer than any receive buffer) is not passed on.
                if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) == 0) {
                    m_model.ReceiveFromWire(storage.data() + size_t(i) * kFrameBytes,
                                            messages[i].msg_len);
                    m_framesIn.fetch_add(1, std::memory_order_relaxed);
                }
            }
            // Also run between batches, so a long burst does not hold back a timer that has become
            // due.
            m_model.Tick();
            // Fewer frames than requested means that the socket was drained, so the thread goes
            // back to poll.
            if (static_cast<uint32_t>(received) < room) {
                break;
            }
        }
        // Covers passes that ended by timeout with no frame read, which is how a moderation timer
        // fires on a quiet wire.
        m_model.Tick();
    }
}

}  // namespace nicmodel
