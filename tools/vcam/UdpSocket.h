// A UDP socket of the camera: bound to an address (or the wildcard) and optionally to a network
// interface, able to broadcast. Closes its descriptor when destroyed.
//
// Sending and receiving may happen on different threads (the kernel serialises them); opening
// and closing belong to the owner.
#pragma once

#include "platform/FileDescriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/vcam/ControlPrivilege.h"

namespace vcam {

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Binds ip:port (host order; 0 for any). A non-empty device binds the socket to that
    // interface, so it receives broadcasts there and sends through it. On failure error says
    // why.
    bool Open(uint32_t ip, uint16_t port, const std::string& device, std::string& error);
    void Close();
    bool IsOpen() const { return m_fd.IsValid(); }
    int Fd() const { return m_fd.Get(); }
    uint16_t LocalPort() const;

    // Sets the IP do-not-fragment flag on everything sent (path MTU discovery "do").
    bool SetDoNotFragment(bool on);
    // True when the whole datagram was handed to the kernel.
    bool SendTo(const uint8_t* data, size_t size, uint32_t ip, uint16_t port);
    // Waits up to timeoutMs for one datagram. Returns the bytes copied (never more than
    // capacity), 0 when nothing came, -1 on an error. *toIp (host order) gets the address the
    // datagram was sent to, when asked and known (0 otherwise).
    ssize_t Receive(uint8_t* buffer, size_t capacity, PEER& from, int timeoutMs,
                    uint32_t* toIp = nullptr);

private:
    platform::CFileDescriptor m_fd;
};

// The IPv4 address, netmask and MAC of a network interface.
bool LookupInterface(const std::string& name, uint32_t& ip, uint32_t& mask, uint8_t mac[6],
                     std::string& error);
// Gives the interface a new primary address and netmask (needs CAP_NET_ADMIN).
bool SetInterfaceAddress(const std::string& name, uint32_t ip, uint32_t mask, std::string& error);

std::string FormatIp(uint32_t ip);
bool ParseIp(const std::string& text, uint32_t& ip);

}  // namespace vcam
