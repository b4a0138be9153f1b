// The UDP sockets that hold the configured streams' ports on one adapter while the packet
// ring captures their frames. The Linux stack still receives every stream packet; without a
// socket on its port it would answer each one with an ICMP port-unreachable to the camera.
// These sockets take the port and drop every datagram in their filter, so nothing queues.
// A port that another socket holds already needs none.
//
// Owned by the packet-ring source; any thread, serialized by the owner.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "drivers/svpathd/edge/FileDescriptor.h"

namespace svpathd {

class CPortDropSockets {
public:
    explicit CPortDropSockets(std::string adapterName) : m_adapterName(std::move(adapterName)) {}

    // Holds exactly these ports (network order): opens what is new, closes what went.
    void SetPorts(const std::set<uint16_t>& ports);
    // The ports a drop socket of ours holds (tests).
    std::set<uint16_t> HeldPorts() const;

private:
    // An open, bound, drop-all socket; invalid when the port is taken or cannot be had.
    CFileDescriptor Open(uint16_t port) const;

    const std::string m_adapterName;
    std::map<uint16_t, CFileDescriptor> m_sockets;  // an invalid one: the port is someone's
};

}  // namespace svpathd
