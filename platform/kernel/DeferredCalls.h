// Deferred calls and one-shot timers of the kernel stand-in.
//
// One process-wide deferred-call thread runs queued calls and timer routines in the
// order they were queued; one timer thread watches the armed timers. Timers keep time by
// platform::Clock(), so a test that installs a CManualClock moves time itself, then calls
// RunDueTimers, which fires every timer that is due and returns once their routines have
// run. With the system clock the timer thread fires them on time by itself.
//
// Routines run on the deferred-call thread, never two at once. They may queue calls and
// arm or cancel timers, but must not destroy their own CDpc or CTimer, nor wait for
// deferred calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::kernel {

// Milliseconds on platform::Clock()'s performance counter; 64 bits wide, so deadlines
// computed from it do not wrap.
uint64_t NowMilliseconds();

// A routine that runs once on the deferred-call thread each time it is queued.
// Thread-safe.
class CDpc {
public:
    explicit CDpc(std::function<void()> routine);
    // Drops a queued run and waits for a running one to return.
    ~CDpc();
    CDpc(const CDpc&) = delete;
    CDpc& operator=(const CDpc&) = delete;

    // False (and nothing queued) when a run is queued already and has not started.
    bool Queue();

private:
    friend class CDeferredCallService;
    std::function<void()> m_routine;
    bool m_queued = false;  // guarded by the service's lock
};

// A one-shot timer. Each expiry queues one run of the routine, with the cookie given when
// the timer was armed; a run that was queued before the timer was armed again still
// happens, so routines compare the cookie with what they expect. Thread-safe.
class CTimer {
public:
    explicit CTimer(std::function<void(uint64_t cookie)> routine);
    // Stops the timer, drops its queued runs and waits for a running one to return.
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Arms the timer to expire delayMs from now, replacing an earlier arming; true when
    // it was armed already.
    bool Set(uint64_t delayMs, uint64_t cookie);
    // True when the timer was armed and is now stopped before it expired; false when it
    // was not armed or has expired (its routine then runs, or has run).
    bool Cancel();

private:
    friend class CDeferredCallService;
    std::function<void(uint64_t)> m_routine;
    // Guarded by the service's lock.
    bool m_armed = false;
    uint64_t m_due = 0;
    uint64_t m_cookie = 0;
};

// Fires every armed timer whose time has come by platform::Clock() and waits until the
// routines of all deferred calls queued so far have run. Must not be called from a
// routine.
void RunDueTimers();

// Waits until every deferred call and timer run queued before the call has returned.
// Must not be called from a routine.
void FlushDeferredCalls();

// Runs queued and not yet started, for tests that must know a call is waiting.
size_t QueuedDeferredCalls();

}  // namespace platform::kernel
