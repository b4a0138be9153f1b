/*
 * Opens, guards and uses message sockets between processes on one machine. A server goes through
 * ListenLocalServer and then AcceptLocalPeer, a client through ConnectLocalServer, and either side
 * then exchanges whole frames over the descriptor it got. Accepting and connecting both end in
 * CheckLocalPeer, so a descriptor comes back valid only after the peer's user was checked. Setup
 * failures return an invalid descriptor with the reason in error. The process umask is the one
 * piece of shared state, changed briefly while the socket file is made.
 */
#include "platform/LocalServer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating NUL that the copy below includes; with the
    // 108-byte sun_path of Linux, 107 bytes fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "the socket path \"" + path + "\" is empty or longer than " +
                std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads errno when called, so call it before any cleanup that could overwrite the failed call's
// code.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Allowed(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

// The folder of path, made 0700 when missing; it must belong to us (or root) and be
// writable by nobody else, so no other user can put a server in our place.
bool PrepareFolder(const std::string& path, std::string& error) {
    const size_t slash = path.rfind('/');
    // A bare name, or one directly under the root such as "/sock", has no folder to make and
    // passes unchecked.
    if (slash == std::string::npos || slash == 0) {
        return true;
    }
    const std::string folder = path.substr(0, slash);
    // Only the last folder level is made. One that exists already is no failure here, because the
    // checks below judge it.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Errno("cannot make the folder " + folder);
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test.
    if (lstat(folder.c_str(), &info) != 0) {
        error = Errno("cannot look at the folder " + folder);
        return false;
    }
    // Write permission for group or others is accepted only with the sticky bit, which keeps users
    // from removing or renaming each other's entries: 0755 and 1777 pass, 0775 does not.
    if (!S_ISDIR(info.st_mode) || !Allowed(info.st_uid) ||
        ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        error = "the folder " + folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

std::string LocalServerPath(const char* environmentVariable, const char* fileName) {
    const char* configured = environmentVariable ? std::getenv(environmentVariable) : nullptr;
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime != nullptr && *runtime != '\0'
                                 ? std::string(runtime) + "/lumenar"
                                 : "/tmp/lumenar-" + std::to_string(geteuid());
    return base + "/" + fileName;
}

bool CheckLocalPeer(int fd, std::string& why) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose what is reported.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        why = Errno("cannot learn who the peer is");
        return false;
    }
    if (!Allowed(credentials.uid)) {
        why = "the peer runs as user " + std::to_string(credentials.uid) +
              ", neither this user nor root";
        return false;
    }
    return true;
}

CFileDescriptor ConnectLocalServer(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!MakeAddress(path, address, error)) {
        return CFileDescriptor();
    }
    CFileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        error = Errno("cannot make a local socket");
        return CFileDescriptor();
    }
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = Errno("cannot connect to " + path);
        return CFileDescriptor();
    }
    if (!CheckLocalPeer(fd.Get(), error)) {
        // CheckLocalPeer has put its reason into error, which becomes the tail of the longer
        // message.
        error = "refusing the server at " + path + ": " + error;
        return CFileDescriptor();
    }
    return fd;
}

CFileDescriptor ListenLocalServer(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!MakeAddress(path, address, error) || !PrepareFolder(path, error)) {
        return CFileDescriptor();
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return CFileDescriptor();
        }
        std::string ignored;
        // A connection that succeeds proves a live server, whose socket must not be taken away.
        if (ConnectLocalServer(path, ignored).IsValid()) {
            error = "a server already listens at " + path;
            return CFileDescriptor();
        }
        unlink(path.c_str());  // left behind by a server that ended
    }
    CFileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        error = Errno("cannot make a local socket");
        return CFileDescriptor();
    }
    // Made 0600 from the start: no moment in which another user could connect.
    const mode_t previous = umask(0177);
    // The mask turns the default 0777 into 0600 as bind creates the socket file.
    const int bound = bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Restored before the result is tested, so a failed bind cannot leave the whole process with
    // the narrow mask.
    umask(previous);
    if (bound != 0) {
        error = Errno("cannot listen at " + path);
        return CFileDescriptor();
    }
    if (listen(fd.Get(), 16) != 0) {
        error = Errno("cannot listen at " + path);
        // bind has already created the file. It is removed only after Errno has read the code from
        // listen.
        unlink(path.c_str());
        return CFileDescriptor();
    }
    return fd;
}

CFileDescriptor AcceptLocalPeer(int listenFd, std::string& error) {
    CFileDescriptor fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.IsValid()) {
        error = Errno("accept failed");
        return CFileDescriptor();
    }
    if (!CheckLocalPeer(fd.Get(), error)) {
        return CFileDescriptor();
    }
    return fd;
}

bool SendLocalFrame(int fd, const void* data, size_t size) {
    if (size > kMaxLocalFrame) {
        return false;
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could
        // end the process.
        sent = send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

ELocalReceive ReceiveLocalFrame(int fd, std::vector<uint8_t>& frame, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that signals cannot stretch the wait: with 500 ms and an interruption after
    // 200, the next poll gets about 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return ELocalReceive::Failed;
        }
        // A timeout leaves frame as the caller passed it, since it is resized only after the wait.
        if (ready == 0) {
            return ELocalReceive::Timeout;
        }
        break;
    }
    // One byte more than allowed, so that MSG_TRUNC is not the only sign of a long message.
    frame.resize(kMaxLocalFrame + 1);
    iovec part{frame.data(), frame.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t received;
    do {
        received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        frame.clear();
        return ELocalReceive::Failed;
    }
    if (received == 0) {
        frame.clear();
        return ELocalReceive::Closed;
    }
    // A message of 65536 bytes passes. One of 65537 just fills the buffer and is caught by its
    // size, and a longer one also sets MSG_TRUNC.
    if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(received) > kMaxLocalFrame) {
        frame.clear();
        return ELocalReceive::TooLong;
    }
    frame.resize(static_cast<size_t>(received));
    return ELocalReceive::Ok;
}

}  // namespace platform
