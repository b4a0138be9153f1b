// Synchronisation stand-ins with the semantics the library relies on:
// events (manual or auto reset, eventfd-backed so a client can poll() them),
// counting semaphores with a maximum, and threads that are created suspended,
// resumed, asked to stop and joined (never killed). Mutexes are std::mutex and
// std::recursive_mutex. Timed waits run on the real steady clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/FileDescriptor.h"

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Result of a timed wait.
enum class WaitResult { Signaled, Timeout, Failed };

// Event object. A manual-reset event stays signalled until Reset; an auto-reset event
// releases exactly one waiter and resets itself. The file descriptor becomes readable
// while the event is signalled (for a client's poll()); reading it is not the way to
// consume the event, Wait is. The descriptor follows the event only from the first Fd() on,
// so that an event nobody polls costs no descriptor write and read per Set and Reset.
// Thread-safe.
class CEvent {
public:
    CEvent(bool manualReset, bool initialState);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool IsValid() const { return m_fd.IsValid(); }
    void Set();
    void Reset();
    // Waits up to timeoutMs (kInfinite: without limit) on the real clock.
    WaitResult Wait(uint32_t timeoutMs);
    // The descriptor, readable from now on while the event is signalled.
    int Fd();

private:
    void SyncFdLocked();

    const bool m_manualReset;
    bool m_signaled;
    const CFileDescriptor m_fd;
    std::atomic<bool> m_fdFollows{false};  // Fd() was asked for; set under m_lock
    bool m_fdReadable = false;
    std::mutex m_lock;
    // Waiters sleep on the wake word (a futex) rather than on a condition variable, so that
    // Set can wake them after letting go of the lock.
    std::atomic<uint32_t> m_wakeWord{0};  // moved on (under m_lock) by a Set with waiters
    int m_waiters = 0;                    // guarded by m_lock
};

// Counting semaphore. Release fails (returns false, count unchanged) when it would
// pass the maximum or count is not positive. A maximum below 1 counts as 1 and the
// initial count is clamped to [0, maximum]. Thread-safe.
class CSemaphore {
public:
    CSemaphore(long initialCount, long maximumCount);
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    bool Release(long count = 1);
    WaitResult Wait(uint32_t timeoutMs);
    long Count() const;

private:
    const long m_maximum;
    long m_count;
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
};

// A thread created suspended: the body runs only after Resume. The body receives the
// stop flag, which RequestStop sets; Join waits for the body to return. A thread that
// was never resumed is joined without running its body (and a later Resume does
// nothing). The destructor requests a stop and joins without limit. Create, Resume,
// RequestStop and Join belong to the owner's thread; the body runs on its own thread.
class CThread {
public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    explicit CThread(Body body);
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    void Resume();
    bool IsResumed() const { return m_resumed; }
    void RequestStop();
    bool StopRequested() const { return m_stop.load(); }
    // Waits up to timeoutMs for the body to return; true when it has (and the thread
    // is joined). kInfinite waits without limit.
    bool Join(uint32_t timeoutMs = kInfinite);
    bool IsFinished() const { return m_finished.load(); }

private:
    Body m_body;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    bool m_resumed = false;
    bool m_retired = false;  // joined before it was ever resumed
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::thread m_thread;
};

}  // namespace platform
