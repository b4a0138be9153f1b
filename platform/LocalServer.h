// Out-of-process components on this machine are reached over Unix-domain SEQPACKET sockets:
// one message per call and one per answer, each at most kMaxLocalFrame bytes. Both ends
// check who the peer is (the same user, or root) before they trust a byte of it.
//
// Stateless functions over descriptors the caller owns; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

inline constexpr size_t kMaxLocalFrame = 64 * 1024;

// The socket path: the environment variable's value when set and not empty, else
// fileName in the folder "lumenar" of $XDG_RUNTIME_DIR (or of "/tmp/lumenar-UID" when
// that is not set).
std::string LocalServerPath(const char* environmentVariable, const char* fileName);

// Whether the process at the other end of a connected socket runs as our user or as root;
// otherwise why not.
bool CheckLocalPeer(int fd, std::string& why);

// Connects to a server and checks it; an invalid descriptor and the reason on failure.
CFileDescriptor ConnectLocalServer(const std::string& path, std::string& error);

// Listens at path: its folder is made (0700) when missing and must belong to us; a stale
// socket left there is replaced, anything else refuses; the socket is made 0600.
CFileDescriptor ListenLocalServer(const std::string& path, std::string& error);

// Accepts one connection and checks its peer; invalid (and why) when refused or failed.
CFileDescriptor AcceptLocalPeer(int listenFd, std::string& error);

// Sends one message; false when it is too long or the socket failed.
bool SendLocalFrame(int fd, const void* data, size_t size);

enum class ELocalReceive { Ok, Timeout, Closed, TooLong, Failed };

// Waits up to timeoutMs (negative: no limit) for one message. A message longer than
// kMaxLocalFrame is consumed and reported as TooLong.
ELocalReceive ReceiveLocalFrame(int fd, std::vector<uint8_t>& frame, int timeoutMs);

}  // namespace platform
