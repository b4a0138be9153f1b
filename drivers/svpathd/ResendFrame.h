// Turns a stream's resend template into one PACKETRESEND request.
#pragma once

#include <cstdint>

#include "svpath/SvpathControl.h"

namespace svpathd {

// Writes request id, block id (low 16 bits) and the 24-bit first and last packet ids
// into the frame (the byte above each id keeps the template's value) and recomputes the
// IPv4 header checksum.
void FillResendRequest(uint8_t (&frame)[svpath::kResendFrameSize], uint16_t requestId,
                       uint16_t blockId, uint32_t firstPacketId, uint32_t lastPacketId);

}  // namespace svpathd
