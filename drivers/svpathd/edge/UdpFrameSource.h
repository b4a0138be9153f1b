// The frame source of a receive edge without CAP_NET_RAW: one UDP socket per configured
// stream port on the adapter, read in batches with recvmmsg. Each datagram is received
// behind room for its Ethernet, IPv4 and UDP headers, which are then written in front of it
// (source address and port from the datagram, destination the adapter), so the engine gets
// the same frames as from the packet ring. Resend requests leave through an ordinary UDP
// socket of their own on the adapter's address; the kernel builds the headers.
// Datagrams a full socket queue dropped are not counted here.
//
// Owned by its receive edge; Receive on the edge's thread, the rest from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/svpathd/edge/FileDescriptor.h"
#include "drivers/svpathd/edge/FrameSource.h"
#include "platform/Adapters.h"
#include "platform/Sync.h"

namespace svpathd {

class CUdpFrameSource final : public IFrameSource {
public:
    // Datagrams read per system call, and the largest one kept whole.
    static constexpr size_t kBatch = IFrameSink::kMaxFrameBatch;
    static constexpr size_t kMaxDatagram = 9216;

    // Null when the adapter has no IPv4 address or sockets cannot be had (*error: errno).
    static std::unique_ptr<CUdpFrameSource> Open(const platform::ADAPTER_INFO& adapter, int* error);
    ~CUdpFrameSource() override = default;

    const char* Kind() const override { return "udp sockets"; }
    void Receive(int timeoutMs, IFrameSink& sink) override;
    void Wake() override { m_wake.Set(); }
    void SetTargets(const std::vector<CAPTURE_TARGET>& targets) override;
    bool Send(const uint8_t* frame, size_t length) override;
    SOURCE_COUNTERS Counters() override;

    // Ports (network order) with a receiving socket (tests).
    std::vector<uint16_t> Ports() const;

private:
    explicit CUdpFrameSource(const platform::ADAPTER_INFO& adapter);
    template <class SOURCE>
    friend std::unique_ptr<SOURCE> SetUpSource(SOURCE* created, int* error);
    // 0, or the errno that stopped it.
    int Setup();
    CFileDescriptor OpenPort(uint16_t port) const;
    // Reads what waits on the port's socket into the batch; the number of datagrams.
    size_t ReadBatch(uint16_t port);
    void WriteHeaders(uint8_t* frame, size_t datagram, const sockaddr_in& from, uint16_t port);

    static constexpr size_t kHeaders = 42;  // Ethernet 14, IPv4 20, UDP 8

    const platform::ADAPTER_INFO m_adapter;
    CFileDescriptor m_epoll;
    CFileDescriptor m_sendSocket;
    platform::CEvent m_wake{true, false};

    mutable std::mutex m_lock;  // guards the port sockets
    std::map<uint16_t, CFileDescriptor> m_ports;

    // The batch, the edge thread's only: each slot is headers + datagram.
    std::vector<uint8_t> m_slots;
    mmsghdr m_messages[kBatch] = {};
    iovec m_vectors[kBatch] = {};
    sockaddr_in m_sources[kBatch] = {};

    CSourceTally m_tally;
};

}  // namespace svpathd
