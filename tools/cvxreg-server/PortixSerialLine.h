// The serial line through Portix's serial bridge (custom feature 1002) of an open camera:
// bytes go out in pieces of at most CF_UART_DATA_SIZE, and each piece collects the reply
// for replyTimeMs. Sending nothing only collects.
//
// Borrows the device handle, which must outlive it. One thread at a time.
#pragma once

#include "portix/api/Portix.h"
#include "tools/cvxreg-server/SerialLine.h"

namespace cvxreg {

class CPortixSerialLine final : public ISerialLine {
public:
    CPortixSerialLine(DEV_HANDLE device, uint32_t replyTimeMs)
        : m_device(device), m_replyTimeMs(replyTimeMs) {}
    bool Transfer(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& received,
                  std::string& error) override;

private:
    DEV_HANDLE m_device;
    uint32_t m_replyTimeMs;
};

}  // namespace cvxreg
