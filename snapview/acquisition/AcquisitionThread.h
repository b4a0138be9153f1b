// Play and Stop of one camera window: the acquisition thread that starts the stream and the
// camera, waits for filled buffers, hands each one that fits its buffer to the display
// (paced to the maximum display rate), counts frames, queues the buffer again and runs the
// stop sequence at its end.
//
// The thread and the UI thread meet only here: the display lock (held from a buffer's
// arrival to its re-queue, never during the wait; the UI takes it to copy the current
// frame), atomic counters and flags, and the hooks, which the window implements as queued
// calls carrying copies. The thread never touches a widget. Stop always joins: every wait
// of the thread is bounded by one wait slice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "snapview/acquisition/AcquisitionStream.h"
#include "snapview/acquisition/CameraControl.h"
#include "snapview/acquisition/FrameRate.h"
#include "snapview/acquisition/StreamStatistics.h"
#include "snapview/display/DisplayConvert.h"

namespace snapview {

struct ACQUISITION_SETTINGS {
    uint64_t cycleLimit = 0xFFFFFFFF;  // SingleFrame: 1; MultiFrame: AcquisitionFrameCount
    uint32_t imageTimeoutMs = 5000;
    bool timeoutCheck = false;
    bool monitorMode = false;  // no control privilege: the camera is neither started nor stopped
    uint32_t pixelFormat = 0;  // the stream's format as set up
    uint32_t waitSliceMs = 500;
};

// Called on the acquisition thread.
struct ACQUISITION_HOOKS {
    // Under the display lock, for a frame due for display; false with a text ends the
    // acquisition (a conversion that cannot work).
    std::function<bool(const RAW_FRAME& frame, std::string& error)> display;
    // Copies of the statistics, at most every 100 ms while statistics are wanted.
    std::function<void(std::vector<STATS_RECORD>)> statistics;
    // The text of a failure that ended the acquisition.
    std::function<void(std::string)> error;
    // The thread of that run (Run()) has left its cycles and run the stop sequence (the
    // window shows Stop, unless it has started another run meanwhile).
    std::function<void(uint64_t run)> ended;
};

class CAcquisition {
public:
    CAcquisition(IPortixApi& api, platform::IClock& clock, ACQUISITION_HOOKS hooks);
    ~CAcquisition();
    CAcquisition(const CAcquisition&) = delete;
    CAcquisition& operator=(const CAcquisition&) = delete;

    // Queues the pool and starts the thread; false with a text when the queueing failed.
    // The stream, the camera control and the records stay with the caller and must outlive
    // the thread (until Stop).
    bool Play(CAcquisitionStream& stream, ICameraControl& camera,
              const ACQUISITION_SETTINGS& settings, std::vector<STATS_RECORD> statistics,
              std::string& error);
    // Sets the stop flag and joins the thread (at most one wait slice plus the stop
    // sequence). Any thread but the acquisition thread; harmless when not running.
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    // The number of the current (or last) run: each Play starts a new one.
    uint64_t Run() const { return m_run.load(); }

    // The display lock: the UI holds it while it copies the current frame.
    std::unique_lock<std::mutex> LockDisplay() {
        return std::unique_lock<std::mutex>(m_displayLock);
    }

    std::atomic<uint32_t> m_frameCount{0};
    std::atomic<double> m_fps{0.0};
    // Frames not drawn because the leader's size does not fit the buffer they arrived in.
    std::atomic<uint32_t> m_oversized{0};
    // Frames whose event data could not be read (their buffers were not queued again).
    std::atomic<uint32_t> m_lostEvents{0};
    std::atomic<bool> m_showVideo{true};
    std::atomic<bool> m_paused{false};  // a white-balance rectangle is being dragged
    std::atomic<bool> m_statisticsWanted{false};
    std::atomic<uint64_t> m_displayInterval{0};  // performance-counter ticks

private:
    void Thread();
    void Cycles(EVENT_HANDLE event, USER_EVENT_HANDLE newBuffer);
    // One received buffer under the display lock; false when the cycles end (stop flag).
    void HandleBuffer(EVENT_HANDLE event);

    IPortixApi& m_api;
    platform::IClock& m_clock;
    ACQUISITION_HOOKS m_hooks;
    CAcquisitionStream* m_stream = nullptr;
    ICameraControl* m_camera = nullptr;
    ACQUISITION_SETTINGS m_settings;
    std::vector<STATS_RECORD> m_statistics;
    uint32_t m_lastStatisticsTick = 0;
    CFrameRate m_rate;
    CDisplayPacer m_pacer;
    std::mutex m_displayLock;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_run{0};
    std::thread m_thread;
};

}  // namespace snapview
