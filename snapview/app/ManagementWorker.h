// The management worker: one thread that runs Snapview's slow transport-layer work (device
// search, the change poll, opening devices and loading their description files, register
// reads and writes for remote control, closing devices) one job at a time, in the order
// posted, so that the user interface never freezes and Portix sees its management calls
// from one thread. Jobs hand their results back with PostToUi, which queues a call on the UI
// thread that is dropped when its context object is gone.
//
// Owned by the application object; Post may be called from any thread. The destructor runs
// the jobs still queued (closing devices must not be lost), then joins the thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace snapview {

class CManagementWorker {
public:
    CManagementWorker();
    ~CManagementWorker();
    CManagementWorker(const CManagementWorker&) = delete;
    CManagementWorker& operator=(const CManagementWorker&) = delete;

    void Post(std::function<void()> job);
    // Blocks until every job posted before has run (tests, the screenshot, shutdown).
    void Drain();
    bool OnWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Runs fn on the thread of context (the UI thread for widgets), unless context is destroyed
// first.
template <typename F>
void PostToUi(QObject* context, F&& fn) {
    QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
}

// Runs fn on the UI thread if window still exists when the call gets there. Whether it exists
// is asked on the UI thread only: a worker that looked at the window itself could catch it
// half destroyed while the user closes it.
template <typename T, typename F>
void PostToWindow(const QPointer<T>& window, F&& fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, fn = std::forward<F>(fn)]() mutable {
            if (window != nullptr) {
                fn();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace snapview
