/*
 * Sends a byte string to the camera as a series of custom-feature queries and gathers the replies
 * in the caller's buffer. The loop body runs once even for empty input, which issues a single
 * request of length zero. A failed query ends the transfer at once, and the replies to earlier
 * pieces stay in received.
 */
#include "tools/cvxreg-server/PortixSerialLine.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace cvxreg {

namespace {

// Room for the reply of one request: far more than a camera's receive window per poll.
constexpr uint32_t kReplyCapacity = 64 * 1024;

}  // namespace

bool CPortixSerialLine::Transfer(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& received,
                                 std::string& error) {
    auto request = std::make_unique<CF_SEND_UART>();
    auto reply = std::make_unique<uint8_t[]>(kReplyCapacity);
    size_t sent = 0;
    do {
        const size_t piece = std::min<size_t>(bytes.size() - sent, CF_UART_DATA_SIZE);
        std::memset(request.get(), 0, sizeof *request);
        request->type = CF_REQUEST_SEND_UART;
        if (piece != 0) {
            std::memcpy(request->data, bytes.data() + sent, piece);
        }
        request->dataLength = static_cast<uint32_t>(piece);
        request->replyTimeMs = m_replyTimeMs;
        uint32_t size = kReplyCapacity;
        const GC_ERROR status =
            DevQueryCustomFeature(m_device, request.get(), sizeof *request, reply.get(), &size);
        if (status != GC_ERR_SUCCESS) {
            error = "the camera's serial bridge failed with status " + std::to_string(status);
            return false;
        }
        // size went out by pointer and may come back changed; the clamp keeps the copy inside the
        // reply buffer whatever length is reported.
        received.insert(received.end(), reply.get(), reply.get() + std::min(size, kReplyCapacity));
        sent += piece;
    } while (sent < bytes.size());
    return true;
}

}  // namespace cvxreg
