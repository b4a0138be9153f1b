#include "platform/netcfg/NetCfgLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Registry.h"

namespace platform {
namespace {

constexpr char kLockName[] = "netcfg.lock";
constexpr uint32_t kPollMs = 2;
constexpr size_t kMaxHolderText = 256;

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with the system hive's folder mode; errno tells why it failed.
bool MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && !(errno == EEXIST && IsDirectory(prefix))) {
            if (errno == EEXIST) {
                errno = ENOTDIR;
            }
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool IsAccessError(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

std::string AccessAdvice(int error) {
    return IsAccessError(error)
               ? "; run as root, or point LUMENAR_SYSTEM_REGISTRY at a writable folder"
               : "";
}

// The file names the writer while one holds the lock; an empty file means readers do.
std::string ReadHolder(int fd) {
    char text[kMaxHolderText];
    const ssize_t got = pread(fd, text, sizeof(text), 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got))
                   : std::string("a reader of the configuration");
}

void WriteHolder(int fd, const std::string& client) {
    const std::string text = client + " (pid " + std::to_string(getpid()) + ")";
    if (ftruncate(fd, 0) == 0) {
        (void)!pwrite(fd, text.data(), text.size(), 0);
    }
}

}  // namespace

std::string CNetCfgLock::LockPath(const std::string& root) {
    return root + "/" + kLockName;
}

CNetCfgLock::Result CNetCfgLock::Acquire(Mode mode, const std::string& client, uint32_t timeoutMs,
                                         std::string& error) {
    Release();
    const std::string root = RegistryRoot(Hive::LocalMachine);
    if (root.empty()) {
        error = "the system registry root is not set";
        return Result::Failed;
    }
    const std::string path = LockPath(root);
    if (mode == Mode::Exclusive) {
        if (!MakeDirectories(root)) {
            const int cause = errno;
            error = "cannot create the network configuration folder " + root + ": " +
                    std::strerror(cause) + AccessAdvice(cause);
            return IsAccessError(cause) ? Result::NoAccess : Result::Failed;
        }
        m_fd.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!m_fd.IsValid()) {
            const int cause = errno;
            error = "cannot open the network configuration for writing (" + path +
                    "): " + std::strerror(cause) + AccessAdvice(cause);
            return IsAccessError(cause) ? Result::NoAccess : Result::Failed;
        }
    } else {
        m_fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!m_fd.IsValid()) {
            return Result::Acquired;
        }
    }
    const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    IClock& clock = Clock();
    const uint32_t start = clock.GetTickCount();
    while (flock(m_fd.Get(), operation) != 0) {
        const int cause = errno;
        if (cause == EINTR) {
            continue;
        }
        if (cause != EWOULDBLOCK) {
            error = "cannot lock " + path + ": " + std::strerror(cause);
            Release();
            return Result::Failed;
        }
        if (clock.GetTickCount() - start >= timeoutMs) {
            error = "the network configuration is locked by " + ReadHolder(m_fd.Get()) +
                    "; gave up after " + std::to_string(timeoutMs) + " ms";
            Release();
            return Result::TimedOut;
        }
        clock.Sleep(kPollMs);
    }
    if (mode == Mode::Exclusive) {
        WriteHolder(m_fd.Get(), client);
        m_exclusive = true;
    }
    return Result::Acquired;
}

void CNetCfgLock::Release() {
    if (m_fd.IsValid()) {
        if (m_exclusive) {
            (void)!ftruncate(m_fd.Get(), 0);
            m_exclusive = false;
        }
        m_fd.Reset();
    }
}

}  // namespace platform
