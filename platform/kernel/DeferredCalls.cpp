#include "platform/kernel/DeferredCalls.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace platform::kernel {

uint64_t NowMilliseconds() {
    IClock& clock = Clock();
    const uint64_t frequency = clock.QueryPerformanceFrequency();
    const uint64_t counter = clock.QueryPerformanceCounter();
    return frequency >= 1000 ? counter / (frequency / 1000) : counter * 1000 / frequency;
}

// The deferred-call thread, the timer thread and their shared queue. Created on first
// use; its destructor (at process exit) stops and joins both threads.
class CDeferredCallService {
public:
    static CDeferredCallService& Instance() {
        static CDeferredCallService service;
        return service;
    }

    ~CDeferredCallService() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_workCond.notify_all();
        m_timerCond.notify_all();
        m_timerThread.join();
        m_worker.join();
    }

    bool Queue(CDpc& dpc) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (dpc.m_queued) {
            return false;
        }
        dpc.m_queued = true;
        PushLocked(&dpc, nullptr, 0);
        return true;
    }

    bool SetTimer(CTimer& timer, uint64_t delayMs, uint64_t cookie) {
        const uint64_t now = NowMilliseconds();
        std::lock_guard<std::mutex> guard(m_lock);
        const bool wasArmed = DisarmLocked(timer);
        timer.m_armed = true;
        timer.m_due = now + std::min<uint64_t>(delayMs, UINT64_MAX - now);
        timer.m_cookie = cookie;
        m_timers.emplace(timer.m_due, &timer);
        // The timer thread sleeps until its earliest timer; only an earlier one must wake it
        // (a cancelled one it finds gone when it wakes). Saves two thread switches a block.
        if (timer.m_due < m_sleepingUntil) {
            m_timerCond.notify_one();
        }
        return wasArmed;
    }

    bool CancelTimer(CTimer& timer) {
        std::lock_guard<std::mutex> guard(m_lock);
        return DisarmLocked(timer);
    }

    // Forgets everything queued for object (a CDpc or a CTimer) and waits for its
    // running routine, unless called from that routine's own thread.
    void Remove(const void* object, CTimer* timer) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (timer != nullptr) {
            DisarmLocked(*timer);
        }
        m_work.erase(std::remove_if(m_work.begin(), m_work.end(),
                                    [&](const WORK& work) { return work.object == object; }),
                     m_work.end());
        if (std::this_thread::get_id() != m_worker.get_id()) {
            m_doneCond.wait(lock, [&] { return m_running != object; });
        }
        m_doneCond.notify_all();  // a flush may have waited for what was dropped
    }

    void RunDueTimers() {
        const uint64_t now = NowMilliseconds();
        std::unique_lock<std::mutex> lock(m_lock);
        FireDueLocked(now);
        FlushLocked(lock);
    }

    void Flush() {
        std::unique_lock<std::mutex> lock(m_lock);
        FlushLocked(lock);
    }

    size_t QueuedCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_work.size();
    }

private:
    struct WORK {
        const void* object;  // the CDpc or CTimer
        CDpc* dpc;
        CTimer* timer;
        uint64_t cookie;
        uint64_t sequence;
    };

    CDeferredCallService()
        : m_worker([this] { WorkerLoop(); }), m_timerThread([this] { TimerLoop(); }) {}

    void PushLocked(CDpc* dpc, CTimer* timer, uint64_t cookie) {
        const void* object = dpc != nullptr ? static_cast<const void*>(dpc) : timer;
        m_work.push_back({object, dpc, timer, cookie, ++m_queuedSequence});
        m_workCond.notify_one();
    }

    bool DisarmLocked(CTimer& timer) {
        if (!timer.m_armed) {
            return false;
        }
        auto [first, last] = m_timers.equal_range(timer.m_due);
        for (auto it = first; it != last; ++it) {
            if (it->second == &timer) {
                m_timers.erase(it);
                break;
            }
        }
        timer.m_armed = false;
        return true;
    }

    void FireDueLocked(uint64_t now) {
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            CTimer* timer = m_timers.begin()->second;
            m_timers.erase(m_timers.begin());
            timer->m_armed = false;
            PushLocked(nullptr, timer, timer->m_cookie);
        }
    }

    void FlushLocked(std::unique_lock<std::mutex>& lock) {
        if (std::this_thread::get_id() == m_worker.get_id()) {
            return;
        }
        const uint64_t target = m_queuedSequence;
        m_doneCond.wait(lock, [&] {
            const bool queuedDone = m_work.empty() || m_work.front().sequence > target;
            return queuedDone && (m_running == nullptr || m_runningSequence > target);
        });
    }

    void WorkerLoop() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_workCond.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty()) {
                return;  // stopping, nothing left
            }
            const WORK work = m_work.front();
            m_work.pop_front();
            if (work.dpc != nullptr) {
                work.dpc->m_queued = false;
            }
            m_running = work.object;
            m_runningSequence = work.sequence;
            lock.unlock();
            if (work.dpc != nullptr) {
                work.dpc->m_routine();
            } else {
                work.timer->m_routine(work.cookie);
            }
            lock.lock();
            m_running = nullptr;
            m_doneCond.notify_all();
        }
    }

    void TimerLoop() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            // The clock is read only while a timer is armed: a test's clock may be gone once
            // its timers are.
            if (m_timers.empty()) {
                m_sleepingUntil = UINT64_MAX;
                m_timerCond.wait(lock);
                m_sleepingUntil = 0;
                continue;
            }
            const uint64_t now = NowMilliseconds();
            FireDueLocked(now);
            if (m_timers.empty()) {
                m_sleepingUntil = UINT64_MAX;
                m_timerCond.wait(lock);
            } else {
                // The clock may be one that tests move; look again now and then.
                const uint64_t wait = std::min<uint64_t>(m_timers.begin()->first - now, 1000);
                m_sleepingUntil = now + wait;
                m_timerCond.wait_for(lock, std::chrono::milliseconds(wait));
            }
            m_sleepingUntil = 0;  // awake: every new timer is seen at the next look
        }
    }

    std::mutex m_lock;
    std::condition_variable m_workCond;
    std::condition_variable m_doneCond;
    std::condition_variable m_timerCond;
    std::deque<WORK> m_work;
    std::multimap<uint64_t, CTimer*> m_timers;
    const void* m_running = nullptr;
    uint64_t m_runningSequence = 0;
    uint64_t m_queuedSequence = 0;
    uint64_t m_sleepingUntil = 0;  // when the timer thread wakes by itself; 0 while awake
    bool m_stop = false;
    std::thread m_worker;
    std::thread m_timerThread;
};

CDpc::CDpc(std::function<void()> routine) : m_routine(std::move(routine)) {
    CDeferredCallService::Instance();  // outlives every deferred call
}

CDpc::~CDpc() {
    CDeferredCallService::Instance().Remove(this, nullptr);
}

bool CDpc::Queue() {
    return CDeferredCallService::Instance().Queue(*this);
}

CTimer::CTimer(std::function<void(uint64_t)> routine) : m_routine(std::move(routine)) {
    CDeferredCallService::Instance();
}

CTimer::~CTimer() {
    CDeferredCallService::Instance().Remove(this, this);
}

bool CTimer::Set(uint64_t delayMs, uint64_t cookie) {
    return CDeferredCallService::Instance().SetTimer(*this, delayMs, cookie);
}

bool CTimer::Cancel() {
    return CDeferredCallService::Instance().CancelTimer(*this);
}

void RunDueTimers() {
    CDeferredCallService::Instance().RunDueTimers();
}

void FlushDeferredCalls() {
    CDeferredCallService::Instance().Flush();
}

size_t QueuedDeferredCalls() {
    return CDeferredCallService::Instance().QueuedCount();
}

}  // namespace platform::kernel
