// The model's wire on a Linux interface: a packet socket on a veth end that has no IPv4
// address of its own, so the frames the model transmits really leave through the link and
// what arrives on it reaches the model. One thread per wire reads the socket (in batches)
// and also fires the model's moderation timers on time.
//
// Only a veth interface without an IPv4 address is accepted: the model must never take
// over an interface that carries the machine's own traffic. The wire holds an exclusive
// lock per interface (per network namespace), so two processes can never run models on
// the same interface.
//
// Owned by whoever attaches it; the model must outlive it. Start and Stop on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "drivers/nicmodel/NicModel.h"
#include "platform/FileDescriptor.h"

namespace nicmodel {

struct WIRE_COUNTERS {
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint64_t sendFailures = 0;
    uint64_t socketDrops = 0;  // frames the socket had no room for (the FIFO overflowed)
};

class CPacketWire final : public INicWire {
public:
    CPacketWire(CNicModel& model, std::string interfaceName);
    ~CPacketWire() override;
    CPacketWire(const CPacketWire&) = delete;
    CPacketWire& operator=(const CPacketWire&) = delete;

    // Opens the socket, attaches to the model and starts the thread; false with error set
    // when the interface is not acceptable, is in use or cannot be opened.
    bool Start(std::string& error);
    void Stop();

    void Transmit(const uint8_t* frame, size_t length) override;
    WIRE_COUNTERS Counters();

    // Empty when interfaceName may carry a model here, else why not.
    static std::string CheckInterface(const std::string& interfaceName);

private:
    void Run();

    CNicModel& m_model;
    const std::string m_interface;
    platform::CFileDescriptor m_lockFile;
    platform::CFileDescriptor m_socket;
    platform::CFileDescriptor m_stopEvent;
    platform::CFileDescriptor m_spaceEvent;  // the driver handed receive descriptors back
    std::thread m_thread;
    std::atomic<uint64_t> m_framesIn{0};
    std::atomic<uint64_t> m_framesOut{0};
    std::atomic<uint64_t> m_sendFailures{0};
    std::atomic<uint64_t> m_socketDrops{0};
};

}  // namespace nicmodel
