#include "drivers/svpathd/ResendFrame.h"

#include <cstddef>
#include <cstring>

#include "svpath/SvpathControl.h"

namespace svpathd {

void FillResendRequest(uint8_t (&frame)[svpath::kResendFrameSize], uint16_t requestId,
                       uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId) {
    SVPATH_RESEND_FRAME request;
    std::memcpy(&request, frame, sizeof request);
    request.gvcp.reqId.Set(requestId);
    request.resend.blockId.Set(blockId);
    // Packet ids are 24 bits wide; the byte above them keeps the template's.
    wire::StoreBE24(request.resend.firstPacketId.bytes + 1, firstPacketId & gvcp::kPacketIdMask);
    wire::StoreBE24(request.resend.lastPacketId.bytes + 1, lastPacketId & gvcp::kPacketIdMask);
    request.ip.checksum[0] = 0;
    request.ip.checksum[1] = 0;
    uint8_t header[ethframe::kIpHeaderSize];
    std::memcpy(header, &request.ip, sizeof header);
    const uint16_t checksum = ethframe::IPCheckSum(header, static_cast<int8_t>(sizeof header));
    request.ip.checksum[0] = static_cast<uint8_t>(checksum);
    request.ip.checksum[1] = static_cast<uint8_t>(checksum >> 8);
    std::memcpy(frame, &request, sizeof request);
}

}  // namespace svpathd
