#include "platform/Sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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
    std::lock_guard<std::mutex> guard(m_lock);
    m_signaled = true;
    SyncFdLocked();
    if (m_manualReset) {
        m_cond.notify_all();
    } else {
        m_cond.notify_one();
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
    if (!WaitFor(m_cond, lock, timeoutMs, [this] { return m_signaled; })) {
        return WaitResult::Timeout;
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
