// A minimal GVCP device on loopback (127.0.0.2, a random port) for the register-access
// tests: registers and a block of memory, control privilege that can be refused, a write
// protected memory range, and a log of every command it served. It answers on its own
// thread until destroyed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/portix/protocol/gvcp_loopback.h"

namespace gvcptest {

class CFakeCamera {
public:
    static constexpr uint32_t kMemoryBase = 0x00100000;
    static constexpr size_t kMemorySize = 1 << 20;

    struct COMMAND {
        uint16_t command;
        uint16_t length;
        uint16_t reqId;
        uint16_t sourcePort;  // host order
        std::vector<uint8_t> payload;
    };

    CFakeCamera() : m_memory(kMemorySize) {
        for (size_t i = 0; i < m_memory.size(); ++i) {
            m_memory[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        m_registers[gvcp::bootstrap::HEARTBEAT_TIMEOUT] = 3000;
        m_registers[gvcp::bootstrap::GVCP_CAPABILITY] = 0x00000007;
        m_registers[gvcp::bootstrap::DEVICE_MODE] = 0x80000000;
        m_registers[gvcp::bootstrap::CCP] = 0;
        m_thread = std::thread([this] { Serve(); });
    }
    ~CFakeCamera() {
        m_stop = true;
        m_thread.join();
    }

    uint32_t IpNet() const { return m_socket.IpNet(); }
    uint16_t PortNet() const { return m_socket.PortNet(); }

    void SetRegister(uint32_t address, uint32_t value) {
        std::lock_guard guard(m_lock);
        m_registers[address] = value;
    }
    uint32_t Register(uint32_t address) {
        std::lock_guard guard(m_lock);
        return m_registers[address];
    }
    void RemoveRegister(uint32_t address) {
        std::lock_guard guard(m_lock);
        m_registers.erase(address);
    }
    // Writes of these CCP values are refused with access denied.
    void RefuseCcp(uint32_t value) {
        std::lock_guard guard(m_lock);
        m_refusedCcp.push_back(value);
    }
    // Memory writes from this address on are refused (write protect).
    void ProtectFrom(uint32_t address) {
        std::lock_guard guard(m_lock);
        m_protectFrom = address;
    }
    void SetSilent(bool silent) { m_silent = silent; }
    std::vector<COMMAND> Log() {
        std::lock_guard guard(m_lock);
        return m_log;
    }
    void ClearLog() {
        std::lock_guard guard(m_lock);
        m_log.clear();
    }
    std::vector<uint8_t> Memory(uint32_t address, size_t size) {
        std::lock_guard guard(m_lock);
        const size_t offset = address - kMemoryBase;
        return {m_memory.begin() + offset, m_memory.begin() + offset + size};
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd entry{m_socket.Fd(), POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) {
                continue;
            }
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = recvfrom(m_socket.Fd(), buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            gvcp::COMMAND_VIEW command;
            if (n <= 0 || !gvcp::DecodeCommand(buffer, static_cast<size_t>(n), command)) {
                continue;
            }
            std::vector<uint8_t> answer;
            {
                std::lock_guard guard(m_lock);
                m_log.push_back({command.command,
                                 command.length,
                                 command.reqId,
                                 ntohs(from.sin_port),
                                 {command.payload, command.payload + command.payloadSize}});
                answer = Answer(command);
            }
            if (!m_silent && !answer.empty() && command.AckRequired()) {
                sendto(m_socket.Fd(), answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&from), fromLength);
            }
        }
    }

    std::vector<uint8_t> Answer(const gvcp::COMMAND_VIEW& c) {
        std::vector<uint8_t> out(gvcp::kMaxDatagram);
        size_t n = 0;
        switch (c.command) {
            case gvcp::GVCP_READREG_CMD: {
                std::vector<uint8_t> values(c.payloadSize);
                for (size_t i = 0; i < c.payloadSize / 4; ++i) {
                    const uint32_t address = wire::LoadBE32(c.payload + 4 * i);
                    auto found = m_registers.find(address);
                    if (found == m_registers.end()) {
                        n = gvcp::EncodeEmptyAck(out.data(), out.size(),
                                                 gvcp::GEV_STATUS_INVALID_ADDRESS,
                                                 gvcp::GVCP_READREG_ACK, c.reqId);
                        out.resize(n);
                        return out;
                    }
                    wire::StoreBE32(values.data() + 4 * i, found->second);
                }
                n = gvcp::EncodeReadRegAck(out.data(), out.size(), 0, c.reqId, values.data(),
                                           values.size() / 4);
                break;
            }
            case gvcp::GVCP_WRITEREG_CMD: {
                uint32_t index = 0;
                uint16_t status = 0;
                for (; index < c.payloadSize / 8; ++index) {
                    const uint32_t address = wire::LoadBE32(c.payload + 8 * index);
                    const uint32_t value = wire::LoadBE32(c.payload + 8 * index + 4);
                    if (address == gvcp::bootstrap::CCP &&
                        std::find(m_refusedCcp.begin(), m_refusedCcp.end(), value) !=
                            m_refusedCcp.end()) {
                        status = gvcp::GEV_STATUS_ACCESS_DENIED;
                        break;
                    }
                    m_registers[address] = value;
                }
                n = gvcp::EncodeWriteAck(out.data(), out.size(), status, gvcp::GVCP_WRITEREG_ACK,
                                         c.reqId, index);
                break;
            }
            case gvcp::GVCP_READMEM_CMD: {
                const uint32_t address = wire::LoadBE32(c.payload);
                const uint16_t count = wire::LoadBE16(c.payload + 6);
                n = gvcp::EncodeReadMemAck(out.data(), out.size(), c.reqId, address,
                                           m_memory.data() + (address - kMemoryBase), count);
                break;
            }
            case gvcp::GVCP_WRITEMEM_CMD: {
                const uint32_t address = wire::LoadBE32(c.payload);
                const size_t size = c.payloadSize - 4;
                uint16_t status = 0;
                uint32_t index = address;
                for (size_t i = 0; i < size; i += 4, index += 4) {
                    if (index >= m_protectFrom) {
                        status = gvcp::GEV_STATUS_WRITE_PROTECT;
                        break;
                    }
                    std::memcpy(m_memory.data() + (index - kMemoryBase), c.payload + 4 + i, 4);
                }
                n = gvcp::EncodeWriteAck(out.data(), out.size(), status, gvcp::GVCP_WRITEMEM_ACK,
                                         c.reqId, status == 0 ? address : index);
                break;
            }
            default:
                return {};
        }
        out.resize(n);
        return out;
    }

    CPeer m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::mutex m_lock;
    std::map<uint32_t, uint32_t> m_registers;
    std::vector<uint32_t> m_refusedCcp;
    uint32_t m_protectFrom = 0xFFFFFFFF;
    std::vector<uint8_t> m_memory;
    std::vector<COMMAND> m_log;
    std::thread m_thread;
};

}  // namespace gvcptest
