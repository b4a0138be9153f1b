// The camera side of the serial bridge: assembles the messages the host writes into the
// transmit buffer (possibly in several memory writes) and hands each complete one to the
// serial device; on every read of the receive length it latches the next chunk of the
// device's reply into the receive window.
//
// Owned by CCameraDevice; its hooks run under the device's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "tools/vcam/RegisterSpace.h"
#include "tools/vcam/SerialDevice.h"

namespace vcam {

class CSerialBridge {
public:
    CSerialBridge(CRegisterSpace& registers, std::shared_ptr<ISerialDevice> device);
    // Maps the three windows into the register space.
    bool Map();

private:
    void OnTransmitWritten(uint32_t offset, size_t size);
    uint32_t LatchReceived();

    CRegisterSpace& m_registers;
    std::shared_ptr<ISerialDevice> m_device;
    uint32_t m_txFilled = 0;  // bytes of the current message written contiguously from 0
};

}  // namespace vcam
