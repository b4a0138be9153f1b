#include "tools/vcam/SerialBridge.h"

#include <algorithm>
#include <array>

#include "tools/vcam/CameraRegisters.h"

namespace vcam {

CSerialBridge::CSerialBridge(CRegisterSpace& registers, std::shared_ptr<ISerialDevice> device)
    : m_registers(registers), m_device(std::move(device)) {}

bool CSerialBridge::Map() {
    return m_registers.AddRegister(reg::SERIAL_RX_LENGTH, 0, EAccess::ReadOnly, {},
                                   [this](uint32_t, uint32_t) { return LatchReceived(); }) &&
           m_registers.AddBlock(reg::SERIAL_RX_DATA, reg::kSerialRxWindowSize, EAccess::ReadOnly) &&
           m_registers.AddBlock(
               reg::SERIAL_TX_BUFFER, reg::kSerialTxBufferSize, EAccess::ReadWrite,
               [this](uint32_t offset, size_t size) { OnTransmitWritten(offset, size); });
}

void CSerialBridge::OnTransmitWritten(uint32_t offset, size_t size) {
    // A write at the start begins a new message; later writes extend it when they follow on.
    if (offset == 0) {
        m_txFilled = 0;
    }
    if (offset > m_txFilled) {
        return;  // a gap: wait for the missing part
    }
    m_txFilled = std::max<uint32_t>(m_txFilled, offset + static_cast<uint32_t>(size));
    if (m_txFilled < 4) {
        return;
    }
    const std::vector<uint8_t> word = m_registers.GetBytes(reg::SERIAL_TX_BUFFER, 4);
    const uint32_t length = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 |
                            uint32_t{word[3]} << 24;
    if (length > reg::kSerialTxBufferSize - 4) {
        m_txFilled = 0;  // cannot be a message of ours: drop it
        return;
    }
    if (m_txFilled < 4 + length) {
        return;
    }
    m_txFilled = 0;
    if (length != 0 && m_device) {
        const std::vector<uint8_t> message =
            m_registers.GetBytes(reg::SERIAL_TX_BUFFER + 4, length);
        m_device->Transmit(message.data(), message.size());
    }
}

uint32_t CSerialBridge::LatchReceived() {
    std::array<uint8_t, reg::kSerialRxWindowSize> window{};
    const size_t n = m_device ? m_device->Receive(window.data(), window.size()) : 0;
    m_registers.SetBytes(reg::SERIAL_RX_DATA, window.data(), window.size());
    return static_cast<uint32_t>(n);
}

}  // namespace vcam
