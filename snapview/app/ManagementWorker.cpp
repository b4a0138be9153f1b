/*
 * Queues jobs under one lock and runs them on a single thread. Post wakes Run through m_wake, and
 * Run wakes Drain through m_idle. m_running covers a job that has left the queue but not yet
 * returned, so Drain does not end early.
 */
#include "snapview/app/ManagementWorker.h"

namespace snapview {

// m_thread is declared last in the class, so the lock, the queue and the flags exist before Run
// starts.
CManagementWorker::CManagementWorker() : m_thread([this] { Run(); }) {}

CManagementWorker::~CManagementWorker() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CManagementWorker::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CManagementWorker::Drain() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_idle.wait(hold, [this] { return m_jobs.empty() && !m_running; });
}

void CManagementWorker::Run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;  // stopping, and nothing left to run
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // Jobs run unlocked, so they may call Post; a job that called Drain would wait for itself.
        hold.unlock();
        job();
        hold.lock();
        m_running = false;
        if (m_jobs.empty()) {
            m_idle.notify_all();
        }
    }
}

}  // namespace snapview
