// A stream of a Lanedrive adapter: the shared capture engine in its dedicated-NIC variant,
// named by a 32-bit handle, whose resend requests go out through the adapter's transmit
// ring and draw their ids from the adapter's table. Internal to the driver.
#pragma once

#include <cstdint>

#include "drivers/lanedrive/LanedriveAdapter.h"

namespace lanedrive {

class CLanedriveAdapter::CStream final : public svpathd::ICaptureHost {
public:
    CStream(CLanedriveAdapter& adapter, uint32_t handle)
        : handle(handle),
          m_adapter(adapter),
          capture(*this, adapter.m_log, adapter.m_copy,
                  svpathd::CAPTURE_OPTIONS{.takeNewestBuffer = true, .messages = false}, this) {}

    // Called under the stream's lock; the transmit lock is taken after it (a leaf here).
    void SendResend(void*, const uint8_t (&frame)[svpath::kResendFrameSize]) override {
        m_adapter.SendRawFrame(frame, sizeof frame);
    }
    uint16_t NextRequestId(uint32_t cameraAddress) override {
        return m_adapter.NextRequestId(cameraAddress);
    }

    const uint32_t handle;
    uint32_t cameraAddress = 0;  // as in the IP header
    uint16_t port = 0;           // as in the UDP header

private:
    CLanedriveAdapter& m_adapter;

public:
    svpathd::CCaptureStream capture;
};

}  // namespace lanedrive
