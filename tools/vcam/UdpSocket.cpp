#include "tools/vcam/UdpSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vcam {

namespace {

sockaddr_in MakeAddress(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

CUdpSocket::~CUdpSocket() {
    Close();
}

void CUdpSocket::Close() {
    m_fd.Reset();
}

bool CUdpSocket::Open(uint32_t ip, uint16_t port, const std::string& device, std::string& error) {
    Close();
    m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!m_fd.IsValid()) {
        error = Errno("cannot create a UDP socket");
        return false;
    }
    const int on = 1;
    if (::setsockopt(m_fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
        error = Errno("cannot enable broadcasts");
        Close();
        return false;
    }
    if (!device.empty() && ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                                        static_cast<socklen_t>(device.size())) != 0) {
        error = Errno(("cannot bind to interface " + device +
                       " (needs root or CAP_NET_RAW; is the name right?)")
                          .c_str());
        Close();
        return false;
    }
    const sockaddr_in address = MakeAddress(ip, port);
    if (::bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = Errno(("cannot bind " + FormatIp(ip) + ":" + std::to_string(port) +
                       " (is the address configured, or the port taken?)")
                          .c_str());
        Close();
        return false;
    }
    return true;
}

uint16_t CUdpSocket::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (!m_fd.IsValid() ||
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool CUdpSocket::SetDoNotFragment(bool on) {
    const int mode = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    return m_fd.IsValid() &&
           ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode)) == 0;
}

bool CUdpSocket::SendTo(const uint8_t* data, size_t size, uint32_t ip, uint16_t port) {
    if (!m_fd.IsValid()) {
        return false;
    }
    const sockaddr_in address = MakeAddress(ip, port);
    ssize_t sent;
    do {
        sent = ::sendto(m_fd.Get(), data, size, 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof(address));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

ssize_t CUdpSocket::Receive(uint8_t* buffer, size_t capacity, PEER& from, int timeoutMs,
                            uint32_t* toIp) {
    if (!m_fd.IsValid()) {
        return -1;
    }
    pollfd fds{m_fd.Get(), POLLIN, 0};
    const int ready = ::poll(&fds, 1, timeoutMs);
    if (ready <= 0) {
        return ready == 0 || errno == EINTR ? 0 : -1;
    }
    sockaddr_in address{};
    iovec data{buffer, capacity};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Without MSG_TRUNC the result is what was copied, so a longer datagram never claims
    // more bytes than the buffer holds.
    const ssize_t n = ::recvmsg(m_fd.Get(), &message, MSG_DONTWAIT);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    from.ip = ntohl(address.sin_addr.s_addr);
    from.port = ntohs(address.sin_port);
    if (toIp != nullptr) {
        *toIp = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof(info));
                *toIp = ntohl(info.ipi_addr.s_addr);
            }
        }
    }
    return n;
}

bool LookupInterface(const std::string& name, uint32_t& ip, uint32_t& mask, uint8_t mac[6],
                     std::string& error) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = Errno("cannot list the network interfaces");
        return false;
    }
    bool found = false;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            name == entry->ifa_name) {
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            mask =
                entry->ifa_netmask != nullptr
                    ? ntohl(
                          reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr)
                    : 0xFFFFFF00;
            found = true;
        }
    }
    ::freeifaddrs(list);
    if (!found) {
        error = "interface " + name + " has no IPv4 address (give it one, or check the name)";
        return false;
    }
    const platform::CFileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool haveMac = fd.IsValid() && ::ioctl(fd.Get(), SIOCGIFHWADDR, &request) == 0;
    if (!haveMac) {
        error = "cannot read the MAC address of " + name;
        return false;
    }
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return true;
}

bool SetInterfaceAddress(const std::string& name, uint32_t ip, uint32_t mask, std::string& error) {
    const platform::CFileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.Get();
    if (fd < 0) {
        error = Errno("cannot create a socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    sockaddr_in address = MakeAddress(ip, 0);
    std::memcpy(&request.ifr_addr, &address, sizeof(address));
    bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    if (ok) {
        address = MakeAddress(mask, 0);
        std::memcpy(&request.ifr_netmask, &address, sizeof(address));
        ok = ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    }
    if (!ok) {
        error = Errno(("cannot set the address of " + name + " (needs CAP_NET_ADMIN)").c_str());
    }
    return ok;
}

std::string FormatIp(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

bool ParseIp(const std::string& text, uint32_t& ip) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    ip = ntohl(address.s_addr);
    return true;
}

}  // namespace vcam
