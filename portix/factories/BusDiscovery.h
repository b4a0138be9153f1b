// CBusDiscovery: one GVCP discovery of a bus. Building it broadcasts DISCOVERY on the
// adapter's directed broadcast address and collects the answers until none has come for
// 1100 ms (the waits and a single try hold for the calling thread only while it runs).
//
// Only real acknowledges count: a datagram from the GVCP port that decodes as an acknowledge
// with the DISCOVERY_ACK answer code and this discovery's request id. Of those, the ones that
// carry a complete 248-byte record are kept, in arrival order, at most kMaxAnswers of them;
// a bus that keeps sending is cut off after kMaxDatagrams datagrams.
//
// Ownership: the device factory and the process-wide discovery cache share the finished
// object (shared_ptr to const); it keeps nothing of the manager's after construction.
//
// Threads: built on the caller's thread; a finished object is read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "portix/protocol/GvcpCommands.h"

class CBusDiscovery : public GVCP_CMD {
public:
    static constexpr uint32_t kWaitMs = 1100;
    static constexpr size_t kMaxAnswers = 256;
    static constexpr size_t kMaxDatagrams = 1024;

    // slot: an open slot of the manager (the discovery port); devicePort in network order.
    CBusDiscovery(CNICManager* nic, uint8_t slot, uint16_t devicePort = GvcpDevicePort());

    // Acknowledges received; one that carries no usable record counts too.
    uint32_t GetCount() const { return m_result; }
    const std::vector<gvcp::DISCOVERY_ACK>& GetAcks() const { return m_acks; }

private:
    std::vector<gvcp::DISCOVERY_ACK> m_acks;
};
