#include "platform/Sync.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {
namespace {

// Waits on cond until ready() holds or timeoutMs passes on the steady clock.
template <typename Ready>
bool WaitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
             Ready ready) {
    if (timeoutMs == kInfinite) {
        cond.wait(lock, ready);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return cond.wait_until(lock, deadline, ready);
}

// An event's waiters sleep on its wake word, a counter that Set moves on. The word is a plain
// 32-bit integer to the kernel.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

// The word may belong to an event that is gone by now (a waiter that saw the signal went on
// and destroyed it): the kernel then finds no sleeper on it, or wakes one that rechecks its
// own condition, as every futex sleeper must. So the wake may follow the unlock.
void FutexWake(uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

CEvent::CEvent(bool manualReset, bool initialState)
    : m_manualReset(manualReset),
      m_signaled(initialState),
      m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

int CEvent::Fd() {
    if (!m_fdFollows.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fdFollows.store(true, std::memory_order_release);
        SyncFdLocked();
    }
    return m_fd.Get();
}

// Keeps the descriptor readable exactly while the event is signalled (once someone has
// asked for it): one write when it becomes signalled, one drain when it stops being so.
void CEvent::SyncFdLocked() {
    if (!m_fdFollows.load(std::memory_order_relaxed) || !m_fd.IsValid() ||
        m_signaled == m_fdReadable) {
        return;
    }
    if (m_signaled) {
        const uint64_t one = 1;
        while (write(m_fd.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    } else {
        uint64_t drained = 0;
        while (read(m_fd.Get(), &drained, sizeof(drained)) < 0 && errno == EINTR) {
        }
    }
    m_fdReadable = m_signaled;
}

void CEvent::Set() {
    uint32_t* const word = reinterpret_cast<uint32_t*>(&m_wakeWord);
    int wake = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signaled = true;
        SyncFdLocked();
        if (m_waiters != 0) {
            m_wakeWord.fetch_add(1, std::memory_order_relaxed);
            wake = m_manualReset ? INT_MAX : 1;
        }
    }
    // Woken once the lock is free: a waiter woken under it would go straight back to sleep
    // on the lock.
    if (wake != 0) {
        FutexWake(word, wake);
    }
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_signaled = false;
    SyncFdLocked();
}

WaitResult CEvent::Wait(uint32_t timeoutMs) {
    if (!IsValid()) {
        return WaitResult::Failed;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    std::chrono::steady_clock::time_point deadline{};
    bool deadlineSet = false;
    while (!m_signaled) {
        timespec left{};
        const timespec* limit = nullptr;
        if (timeoutMs != kInfinite) {
            if (!deadlineSet) {
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                deadlineSet = true;
            }
            const auto remaining = deadline - std::chrono::steady_clock::now();
            if (remaining <= std::chrono::steady_clock::duration::zero()) {
                return WaitResult::Timeout;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
            left.tv_sec = static_cast<time_t>(ns / 1000000000);
            left.tv_nsec = static_cast<long>(ns % 1000000000);
            limit = &left;
        }
        // The word is read under the lock that Set moves it under: a Set after the unlock
        // changes it, and the futex wait then returns at once.
        const uint32_t word = m_wakeWord.load(std::memory_order_relaxed);
        ++m_waiters;
        lock.unlock();
        FutexWait(m_wakeWord, word, limit);
        lock.lock();
        --m_waiters;
    }
    if (!m_manualReset) {
        m_signaled = false;
        SyncFdLocked();
    }
    return WaitResult::Signaled;
}

CSemaphore::CSemaphore(long initialCount, long maximumCount)
    : m_maximum(maximumCount > 0 ? maximumCount : 1),
      m_count(initialCount < 0 ? 0 : (initialCount > m_maximum ? m_maximum : initialCount)) {}

bool CSemaphore::Release(long count) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (count <= 0 || count > m_maximum - m_count) {
        return false;
    }
    m_count += count;
    if (count == 1) {
        m_cond.notify_one();
    } else {
        m_cond.notify_all();
    }
    return true;
}

WaitResult CSemaphore::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!WaitFor(m_cond, lock, timeoutMs, [this] { return m_count > 0; })) {
        return WaitResult::Timeout;
    }
    --m_count;
    return WaitResult::Signaled;
}

long CSemaphore::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

CThread::CThread(Body body) : m_body(std::move(body)) {}

CThread::~CThread() {
    RequestStop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// The std::thread starts here, so a thread that is never resumed never runs its body.
void CThread::Resume() {
    if (m_resumed || m_retired) {
        return;
    }
    m_resumed = true;
    m_thread = std::thread([this] {
        m_body(m_stop);
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished.store(true);
        m_cond.notify_all();
    });
}

void CThread::RequestStop() {
    m_stop.store(true);
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_resumed) {
        m_retired = true;
        return true;
    }
    if (!m_thread.joinable()) {
        return true;
    }
    if (timeoutMs != kInfinite) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!WaitFor(m_cond, lock, timeoutMs, [this] { return m_finished.load(); })) {
            return false;
        }
    }
    m_thread.join();
    return true;
}

}  // namespace platform
