#include "drivers/svpathd/edge/UdpFrameSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "gev/EthernetFrame.h"

namespace svpathd {

namespace {

constexpr int kReceiveBufferBytes = 8 << 20;
constexpr uint64_t kWakeKey = UINT64_MAX;

bool BindToAdapter(int fd, const std::string& name) {
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                      static_cast<socklen_t>(name.size())) == 0;
}

bool Bind(int fd, uint32_t address, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = port;
    local.sin_addr.s_addr = address;
    return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

}  // namespace

CUdpFrameSource::CUdpFrameSource(const platform::ADAPTER_INFO& adapter)
    : m_adapter(adapter), m_slots(kBatch * (kHeaders + kMaxDatagram)) {
    for (size_t i = 0; i < kBatch; ++i) {
        m_vectors[i].iov_base = m_slots.data() + i * (kHeaders + kMaxDatagram) + kHeaders;
        m_vectors[i].iov_len = kMaxDatagram;
        m_messages[i].msg_hdr.msg_iov = &m_vectors[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
        m_messages[i].msg_hdr.msg_name = &m_sources[i];
    }
}

std::unique_ptr<CUdpFrameSource> CUdpFrameSource::Open(const platform::ADAPTER_INFO& adapter,
                                                       int* error) {
    return SetUpSource(new CUdpFrameSource(adapter), error);
}

int CUdpFrameSource::Setup() {
    if (m_adapter.ip == 0) {
        return EADDRNOTAVAIL;
    }
    m_epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    m_sendSocket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_epoll.IsValid() || !m_sendSocket.IsValid() || !m_wake.IsValid()) {
        return errno != 0 ? errno : EMFILE;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeKey;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Fd(), &wake) != 0) {
        return errno;
    }
    // Resend requests leave from a port of their own: the camera sends no answer to them,
    // and port 4212, the template's source port, is where the transport layer listens for
    // discovery answers.
    BindToAdapter(m_sendSocket.Get(), m_adapter.name);
    if (!Bind(m_sendSocket.Get(), m_adapter.ip, 0)) {
        return errno;
    }
    return 0;
}

CFileDescriptor CUdpFrameSource::OpenPort(uint16_t port) const {
    CFileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) {
        return fd;
    }
    // As much queue as the system grants: the edge thread may be late by a few frames.
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    if (!BindToAdapter(fd.Get(), m_adapter.name) || !Bind(fd.Get(), htonl(INADDR_ANY), port)) {
        return CFileDescriptor();
    }
    return fd;
}

void CUdpFrameSource::SetTargets(const std::vector<CAPTURE_TARGET>& targets) {
    std::set<uint16_t> ports;
    for (const CAPTURE_TARGET& target : targets) {
        ports.insert(target.port);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_ports.begin(); it != m_ports.end();) {
        if (ports.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (it->second.IsValid()) {
            epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, it->second.Get(), nullptr);
        }
        it = m_ports.erase(it);
    }
    for (uint16_t port : ports) {
        CFileDescriptor& socket = m_ports[port];
        if (socket.IsValid()) {
            continue;
        }
        socket = OpenPort(port);  // again for one that was taken before
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = port;
        if (socket.IsValid() &&
            epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, socket.Get(), &event) != 0) {
            socket.Reset();
        }
    }
}

std::vector<uint16_t> CUdpFrameSource::Ports() const {
    std::vector<uint16_t> ports;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [port, socket] : m_ports) {
        if (socket.IsValid()) {
            ports.push_back(port);
        }
    }
    return ports;
}

size_t CUdpFrameSource::ReadBatch(uint16_t port) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_ports.find(port);
    if (it == m_ports.end() || !it->second.IsValid()) {
        return 0;  // closed since epoll reported it
    }
    for (size_t i = 0; i < kBatch; ++i) {
        m_messages[i].msg_hdr.msg_namelen = sizeof m_sources[i];
        m_messages[i].msg_hdr.msg_flags = 0;
    }
    const int count = recvmmsg(it->second.Get(), m_messages, kBatch, MSG_DONTWAIT, nullptr);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

void CUdpFrameSource::Receive(int timeoutMs, IFrameSink& sink) {
    epoll_event events[16];
    const int ready = epoll_wait(m_epoll.Get(), events, 16, timeoutMs);
    for (int e = 0; e < ready; ++e) {
        if (events[e].data.u64 == kWakeKey) {
            return;
        }
        const uint16_t port = static_cast<uint16_t>(events[e].data.u64);
        // Until the socket is empty, but not for ever: other ports are waiting too.
        for (int round = 0; round < 16; ++round) {
            const size_t count = ReadBatch(port);
            uint64_t bytes = 0;
            FRAME_SPAN frames[kBatch];
            for (size_t i = 0; i < count; ++i) {
                uint8_t* frame = static_cast<uint8_t*>(m_vectors[i].iov_base) - kHeaders;
                const size_t datagram = std::min<size_t>(m_messages[i].msg_len, kMaxDatagram);
                WriteHeaders(frame, datagram, m_sources[i], port);
                frames[i] = {frame, kHeaders + datagram};
                bytes += kHeaders + datagram;
            }
            if (count != 0) {
                sink.OnFrames(frames, count);
            }
            m_tally.CountFrames(count, bytes);
            if (count < kBatch) {
                break;
            }
        }
    }
}

void CUdpFrameSource::WriteHeaders(uint8_t* frame, size_t datagram, const sockaddr_in& from,
                                   uint16_t port) {
    ethframe::IP_HEADER_FIELDS fields{};
    std::memcpy(fields.destinationMac.bytes, m_adapter.mac, sizeof m_adapter.mac);
    fields.sourceIp = from.sin_addr.s_addr;
    fields.destinationIp = m_adapter.ip;
    fields.protocol = ethframe::kIpProtocolUdp;
    fields.payloadLength = static_cast<uint16_t>(datagram);
    ethframe::BuildMacIpHeader(std::span<uint8_t>(frame, kHeaders), fields);
    ethframe::UDP_HEADER udp{};
    udp.SetSourcePort(from.sin_port);
    udp.SetDestinationPort(port);
    udp.SetLength(static_cast<uint16_t>(ethframe::kUdpHeaderSize + datagram));
    ethframe::StoreHeader(frame, ethframe::kEthHeaderSize + ethframe::kIpHeaderSize, udp);
}

bool CUdpFrameSource::Send(const uint8_t* frame, size_t length) {
    // The engine sends complete frames; only the datagram and its destination are used.
    constexpr size_t kPayload = ethframe::kUdpPayloadOffset;
    bool sent = false;
    if (length >= kPayload && frame[12] == 0x08 && frame[13] == 0x00 &&
        frame[ethframe::kEthHeaderSize] == 0x45 &&
        frame[ethframe::kEthHeaderSize + 9] == ethframe::kIpProtocolUdp) {
        const auto ip =
            ethframe::LoadHeader<ethframe::IPV4_HEADER>(frame, ethframe::kEthHeaderSize);
        const auto udp = ethframe::LoadHeader<ethframe::UDP_HEADER>(
            frame, ethframe::kEthHeaderSize + ethframe::kIpHeaderSize);
        const size_t datagram = std::min<size_t>(
            length - kPayload,
            udp.Length() >= ethframe::kUdpHeaderSize ? udp.Length() - ethframe::kUdpHeaderSize : 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = udp.DestinationPort();
        to.sin_addr.s_addr = ip.DestinationIp();
        sent = sendto(m_sendSocket.Get(), frame + kPayload, datagram, MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(datagram);
    }
    m_tally.CountSend(sent);
    return sent;
}

SOURCE_COUNTERS CUdpFrameSource::Counters() {
    return m_tally.Snapshot();
}

}  // namespace svpathd
