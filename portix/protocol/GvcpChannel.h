// The path one GVCP transaction travels: a channel sends the request to its device and hands
// back what arrives at the local control port. The transaction itself (GvcpTransact) only
// talks to this interface, so the acknowledge rules run the same over an adapter manager's
// socket slot and over a scripted channel in a test.
//
// Threads: a channel belongs to the transaction that uses it. Serializing transactions on
// one socket slot is the owner's business (the register access holds its lock).
#pragma once

#include <cstddef>
#include <cstdint>

class CNICManager;

// How long each attempt of a transaction waits for its acknowledge, and how many attempts it
// makes (the transport-layer registers TLC_REGISTER_COMM_TIMEOUT and
// TLC_REGISTER_NUM_OF_RETRIES, read by whoever starts the transaction).
struct GVCP_LIMITS {
    uint32_t timeoutMs = 500;
    uint32_t attempts = 3;
};

class IGvcpChannel {
public:
    virtual ~IGvcpChannel() = default;

    // Whether requests can go out at all (an open slot on a manager).
    virtual bool IsOpen() const = 0;
    // Sends one datagram to the device; false when it was refused.
    virtual bool Send(const uint8_t* data, size_t length) = 0;
    // Waits up to timeoutMs for a datagram from another host; true when one is waiting (it
    // stays queued for Receive).
    virtual bool WaitForDatagram(uint32_t timeoutMs) = 0;
    // Takes one datagram into buffer, cut to capacity; the bytes kept, 0 when none came or it
    // was one of the host's own. Source address and port in network order.
    virtual size_t Receive(uint8_t* buffer, size_t capacity, uint32_t* sourceIp,
                           uint16_t* sourcePort) = 0;
    // Milliseconds on a monotonic clock: the attempt deadlines are kept against it.
    virtual uint64_t NowMs() = 0;
    // The request id the transport keeps for this device (the accelerated drivers share
    // one counter with their own resend requests); 0 leaves the choice to the transaction.
    virtual uint16_t NextRequestId() = 0;

    // The device (network order); acknowledges count only from there.
    virtual uint32_t DeviceIp() const = 0;
    virtual uint16_t DevicePort() const = 0;
};

// A channel over a socket slot of an adapter manager.
class CNicGvcpChannel final : public IGvcpChannel {
public:
    // deviceIp and devicePort in network order. With useManagerIds the manager's request-id
    // counter for the device is asked first.
    CNicGvcpChannel(CNICManager* nic, uint8_t slot, uint32_t deviceIp, uint16_t devicePort,
                    bool useManagerIds);

    bool IsOpen() const override;
    bool Send(const uint8_t* data, size_t length) override;
    bool WaitForDatagram(uint32_t timeoutMs) override;
    size_t Receive(uint8_t* buffer, size_t capacity, uint32_t* sourceIp,
                   uint16_t* sourcePort) override;
    uint64_t NowMs() override;
    uint16_t NextRequestId() override;
    uint32_t DeviceIp() const override { return m_deviceIp; }
    uint16_t DevicePort() const override { return m_devicePort; }

    CNICManager* Manager() const { return m_nic; }
    uint8_t Slot() const { return m_slot; }

private:
    CNICManager* m_nic;
    uint8_t m_slot;
    uint32_t m_deviceIp;
    uint16_t m_devicePort;
    bool m_useManagerIds;
};
