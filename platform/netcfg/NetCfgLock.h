// The machine-wide lock of the network configuration store: an flock on "netcfg.lock"
// in the system registry root. A session that changes the configuration holds it
// exclusively and writes its client name into the file, so a caller that gives up
// waiting can say who holds it; readers hold it shared, so they never see half of a
// commit and need no write access. Waits poll on the injectable clock, so tests pass
// the 15-second wait without sleeping. Owned by one session; not shared by threads.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace platform {

class CNetCfgLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class Result { Acquired, TimedOut, NoAccess, Failed };

    CNetCfgLock() = default;
    ~CNetCfgLock() { Release(); }
    CNetCfgLock(const CNetCfgLock&) = delete;
    CNetCfgLock& operator=(const CNetCfgLock&) = delete;

    // Waits up to timeoutMs for the lock. An exclusive lock creates the store's root
    // and the lock file if needed. A shared lock on a store that has no lock file yet
    // (nothing was ever written, or the file cannot be read) proceeds without one.
    // On failure, error says what failed and what the user can do.
    Result Acquire(Mode mode, const std::string& client, uint32_t timeoutMs, std::string& error);
    void Release();

    // The lock file of the store rooted at root.
    static std::string LockPath(const std::string& root);

private:
    CFileDescriptor m_fd;
    bool m_exclusive = false;
};

}  // namespace platform
