/*
 * Sends one UDP datagram and feeds the replies to a callback until one is accepted, the wait ends
 * or the socket fails. Each transaction opens its own non-blocking socket, sends, then alternates
 * between polling and draining what has arrived. IP_PKTINFO control data names the interface in
 * both directions: the one a request leaves through and the one a reply came in on. Only the local
 * port number outlasts a call, so that a caller can pass it to the next one.
 */
#include "addrset/core/GvcpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace addrset {

namespace {

platform::CFileDescriptor OpenSocket(uint16_t port) {
    // Non-blocking mode is what ends the drain loop in Transact: once the queue is empty recvmsg
    // fails with EAGAIN, where a blocking socket would hang past the deadline.
    platform::CFileDescriptor socket(
        ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = socket.Get();
    if (fd < 0) {
        return socket;
    }
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address. Without IP_PKTINFO
    // received datagrams carry no interface index, and Transact could not match them to the
    // adapter.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        return platform::CFileDescriptor();
    }
    return socket;
}

bool Send(int fd, const GVCP_REQUEST& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(request.destinationIp);
    to.sin_port = htons(request.destinationPort);
    // iovec has no const form; sendmsg only reads the buffer, so the cast changes nothing in the
    // caller's data.
    iovec data{const_cast<uint8_t*>(request.data), request.size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // Only the index is set; the source address stays zero, which leaves its choice to the kernel.
    info.ipi_ifindex = static_cast<int>(request.interfaceIndex);
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    ssize_t sent = -1;
    do {
        sent = sendmsg(fd, &message, 0);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(request.size);
}

// One datagram and the interface it came in on; 0 when none is waiting, -1 on an error.
int ReceiveOne(int fd, GVCP_DATAGRAM& out, uint32_t& interfaceIndex) {
    // Transact reuses one datagram object, and the previous call shrank it to the length received,
    // so it has to grow back before each read.
    out.bytes.resize(kMaxAnswerSize);
    sockaddr_in from{};
    iovec data{out.bytes.data(), out.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(fd, &message, 0);
    if (got < 0) {
        // An interrupted read counts as nothing waiting: Transact then goes back to poll, which
        // reports the datagram again if it is still there.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    out.bytes.resize(static_cast<size_t>(got));
    out.fromIp = ntohl(from.sin_addr.s_addr);
    out.fromPort = ntohs(from.sin_port);
    // Stays 0 when no packet information came along. Real interface indexes start at 1, so such a
    // datagram matches no adapter.
    interfaceIndex = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
            header->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(header), sizeof(info));
            interfaceIndex = static_cast<uint32_t>(info.ipi_ifindex);
        }
    }
    return 1;
}

}  // namespace

ETransportResult CUdpTransport::Transact(const GVCP_REQUEST& request, const AnswerHandler& onAnswer,
                                         uint16_t* usedPort) {
    const platform::CFileDescriptor socket = OpenSocket(request.localPort);
    // Read before the send, so the port is reported even when the send fails. With localPort 0
    // this is the only way to learn which port the kernel picked at bind.
    if (usedPort != nullptr) {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        *usedPort =
            socket.Get() >= 0 &&
                    getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &size) == 0
                ? ntohs(local.sin_port)
                : 0;
    }
    if (socket.Get() < 0 || !Send(socket.Get(), request)) {
        return ETransportResult::SendFailed;
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, after the send, so unrelated traffic cannot stretch the wait. A waitMs of 0 ends
    // as TimedOut without reading anything.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.waitMs);
    GVCP_DATAGRAM answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ETransportResult::TimedOut;
        }
        pollfd waiting{socket.Get(), POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return ETransportResult::ReceiveFailed;
        }
        // A poll that timed out or was interrupted goes back to the top, where the time left is
        // worked out afresh.
        if (ready <= 0) {
            continue;
        }
        // An error flag ends the wait only when there is nothing to read; otherwise the read below
        // decides.
        if ((waiting.revents & (POLLERR | POLLNVAL)) != 0 && (waiting.revents & POLLIN) == 0) {
            return ETransportResult::ReceiveFailed;
        }
        // Drain what is there before polling again.
        for (;;) {
            uint32_t arrivedOn = 0;
            const int got = ReceiveOne(socket.Get(), answer, arrivedOn);
            if (got < 0) {
                return ETransportResult::ReceiveFailed;
            }
            if (got == 0) {
                break;
            }
            // The interface is tested first, so the callback never sees a datagram from another
            // adapter. A callback that returns false keeps the transaction collecting.
            if (arrivedOn == request.interfaceIndex && onAnswer(answer)) {
                return ETransportResult::Accepted;
            }
        }
    }
}

}  // namespace addrset
