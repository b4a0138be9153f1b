// How Addrset's GVCP requests travel. A transaction sends one datagram through one adapter
// and hands every answer that comes back on that adapter to a callback until the callback
// accepts one or the wait runs out. CUdpTransport does it with one UDP socket per
// transaction; tests put a scripted transport in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace addrset {

inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

// One datagram that came back; addresses in host order.
struct GVCP_DATAGRAM {
    std::vector<uint8_t> bytes;  // as received, never more than kMaxAnswerSize
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
};

// Longer than any GVCP acknowledge; a longer datagram is cut to this size.
inline constexpr size_t kMaxAnswerSize = 1024;

struct GVCP_REQUEST {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t destinationIp = kLimitedBroadcast;  // host order
    uint16_t destinationPort = 3956;
    uint32_t interfaceIndex = 0;  // the adapter it leaves through and answers must arrive on
    uint32_t waitMs = 0;          // how long answers are collected after the send
    // The local port to send from; 0 takes a free one. A camera knows its controlling
    // application by address and port, so the transactions of one settings write all go out
    // from the port of the first.
    uint16_t localPort = 0;
};

enum class ETransportResult {
    Accepted,       // the callback accepted an answer
    TimedOut,       // the wait ran out first
    SendFailed,     // the request did not leave
    ReceiveFailed,  // the socket failed while waiting
};

// Returns true to end the transaction with that answer.
using AnswerHandler = std::function<bool(const GVCP_DATAGRAM& answer)>;

class IGvcpTransport {
public:
    virtual ~IGvcpTransport() = default;
    // usedPort, when given, receives the local port the request went out from (0 when the
    // socket could not be made).
    virtual ETransportResult Transact(const GVCP_REQUEST& request, const AnswerHandler& onAnswer,
                                      uint16_t* usedPort = nullptr) = 0;
};

// One socket per transaction, bound to 0.0.0.0 (on the request's port or a free one) with
// SO_BROADCAST and IP_PKTINFO: the request leaves through the adapter's interface index, and only
// datagrams that came in on that adapter are handed on. A socket bound to the adapter's unicast
// address would miss the broadcast answers of a camera on a foreign subnet. Waits with poll()
// against a deadline on the monotonic clock. Stateless; any thread.
class CUdpTransport final : public IGvcpTransport {
public:
    ETransportResult Transact(const GVCP_REQUEST& request, const AnswerHandler& onAnswer,
                              uint16_t* usedPort = nullptr) override;
};

}  // namespace addrset
