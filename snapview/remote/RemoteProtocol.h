// The remote-control protocol between Snapview and the programs that drive it (the
// snapview-remote tool, scripts, tests): one frame per message over a local socket of this
// user (platform/LocalServer: SEQPACKET, peers of the same user or root only). A request carries
// a message name as Snapview registers it ("WM_MYMSG_READ_REGISTER", "WM_COPYDATA", ...),
// two integer arguments and, for WM_COPYDATA, a block of bytes. Snapview answers each request
// with one reply frame, in order; a client that sent WM_MYMSG_CONNECT also receives posted
// frames (WM_MYMSG_GET_RESULT) before the reply of the request that caused them.
//
// Frame: "SVRM", payload length (uint32, little-endian), payload.
//   request payload: name length (uint8), name, wParam (int64), lParam (int64),
//                    data length (uint32), data
//   reply payload:   kind (uint8: 0 reply, 1 posted), name length (uint8), name,
//                    result or wParam (int64), lParam (int64), status (int32),
//                    has value (uint8), value (uint32)
// All integers little-endian. Payloads are at most kMaxRemotePayload bytes; anything else is
// a broken frame and ends the connection. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace snapview {

inline constexpr uint32_t kMaxRemotePayload = 16384;

struct REMOTE_REQUEST {
    std::string name;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::string data;
};

enum class ERemoteKind : uint8_t { Reply = 0, Posted = 1 };

struct REMOTE_REPLY {
    ERemoteKind kind = ERemoteKind::Reply;
    std::string name;    // posted frames: the message; replies: the request's message
    int64_t result = 0;  // the message's result (posted frames: wParam)
    int64_t lParam = 0;  // posted frames
    int32_t status = 0;  // register access: the flat interface's status
    bool hasValue = false;
    uint32_t value = 0;  // register read: the value, when status is 0
};

enum class EDecode { NeedMore, Done, Broken };

std::string EncodeRequest(const REMOTE_REQUEST& request);
std::string EncodeReply(const REMOTE_REPLY& reply);
// Decodes the first frame of buffer; consumed is its length when Done.
EDecode DecodeRequest(const std::string& buffer, size_t& consumed, REMOTE_REQUEST& request);
EDecode DecodeReply(const std::string& buffer, size_t& consumed, REMOTE_REPLY& reply);

// The file path a WM_COPYDATA request carries: its data up to the first NUL. False when
// wParam is not 0, or the data holds no NUL (never read past its length) or an empty path.
bool CopyDataPath(const REMOTE_REQUEST& request, std::string& path);

// The socket of the user's Snapview: $SNAPVIEW_REMOTE_SOCKET when set, else
// $XDG_RUNTIME_DIR/lumenar/snapview.sock (/tmp/lumenar-<uid>/snapview.sock without it).
std::string RemoteSocketPath();

}  // namespace snapview
