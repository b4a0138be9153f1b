/*
 * Runs one camera acquisition at a time on a thread of its own. Play queues the stream's buffers,
 * stores the run's settings and starts Thread, which starts the stream and the camera and then
 * loops in Cycles, where each signalled buffer goes to HandleBuffer. An exception from these steps
 * leaves the loop; the stop sequence then runs, followed by the error and ended hooks. A thread
 * that ended by itself stays joinable, so Running remains true and Play starts nothing new until
 * Stop has joined it.
 */
#include "snapview/acquisition/AcquisitionThread.h"

#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/acquisition/StreamSizes.h"
#include "snapview/app/Status.h"

namespace snapview {

namespace text = acquisition_text;

namespace {

constexpr uint32_t kMinimumDisplaySize = 48;
constexpr uint32_t kStatisticsPostMs = 100;

uint64_t BufferValue(IPortixApi& api, DS_HANDLE stream, BUFFER_ID id, int32_t cmd,
                     const char* what) {
    // Starting from zero keeps the upper bytes defined if a query fills fewer than eight.
    uint64_t value = 0;
    uint32_t size = sizeof(value);
    if (const GC_ERROR status = api.DSGetBufferInfo(stream, id, cmd, nullptr, &value, &size);
        status != GC_ERR_SUCCESS) {
        throw CSnapviewError(FlatError(what, status));
    }
    return value;
}

}  // namespace

CAcquisition::CAcquisition(IPortixApi& api, platform::IClock& clock, ACQUISITION_HOOKS hooks)
    : m_api(api),
      m_clock(clock),
      m_hooks(std::move(hooks)),
      m_rate(clock.QueryPerformanceFrequency()) {
    // A thirtieth of a second in ticks: a frequency of 3,000,000 gives 100,000. HandleBuffer reads
    // the member anew, so a change takes effect during a run.
    m_displayInterval = clock.QueryPerformanceFrequency() / 30;
}

CAcquisition::~CAcquisition() {
    Stop();
}

bool CAcquisition::Play(CAcquisitionStream& stream, ICameraControl& camera,
                        const ACQUISITION_SETTINGS& settings, std::vector<STATS_RECORD> statistics,
                        std::string& error) {
    if (Running()) {
        return true;
    }
    // A failure here returns before any member changes, so the previous run's counters stay
    // readable.
    if (!stream.QueueAll(error)) {
        return false;
    }
    m_stream = &stream;
    m_camera = &camera;
    m_settings = settings;
    m_statistics = std::move(statistics);
    m_rate.Clear();
    m_pacer.Reset();
    m_fps = 0.0;
    m_frameCount = 0;
    // Must be cleared before the thread exists, or Cycles would see the old stop request and
    // return at once.
    m_stop = false;
    ++m_run;
    m_thread = std::thread([this] { Thread(); });
    return true;
}

void CAcquisition::Stop() {
    m_stop = true;
    // On the acquisition thread itself this only sets the flag, since a thread cannot join itself;
    // another thread must still call Stop to join it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void CAcquisition::Thread() {
    const DS_HANDLE stream = m_stream->Handle();
    USER_EVENT_HANDLE newBuffer = m_api.CreateEvent(true);
    EVENT_HANDLE event = nullptr;
    bool started = false;
    bool locked = false;
    std::string error;
    // Keeps the first failure only, so an error in the stop sequence does not hide the one that
    // ended the acquisition.
    auto remember = [&error](const std::string& text) {
        if (error.empty()) {
            error = text;
        }
    };
    // Each step of the stop sequence runs whatever the others did.
    auto guarded = [&remember](const std::function<void()>& step) {
        try {
            step();
        } catch (const GenICam::GenericException& failure) {
            remember(failure.GetDescription());
        } catch (const std::exception& failure) {
            remember(failure.what());
        }
    };
    guarded([&] {
        if (const GC_ERROR status =
                m_api.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
            status != GC_ERR_SUCCESS) {
            throw CSnapviewError(FlatError(text::kStartAcquisition, status));
        }
        started = true;
        // Set before the call, so the unlock is still tried if locking throws halfway, for example
        // in a callback after the value was written.
        locked = true;
        m_camera->SetParamsLocked(true);
        if (const GC_ERROR status =
                m_api.GCRegisterEvent(stream, EVENT_NEW_BUFFER, newBuffer, &event);
            status != GC_ERR_SUCCESS) {
            event = nullptr;
            throw CSnapviewError(FlatError(text::kRegisterEvent, status));
        }
        // The camera starts last, when the stream is running and the event is registered for its
        // first frame.
        if (!m_settings.monitorMode) {
            m_camera->AcquisitionStart();
        }
        Cycles(event, newBuffer);
    });

    if (!m_settings.monitorMode) {
        guarded([this] { m_camera->AcquisitionStop(); });
    }
    if (event != nullptr) {
        guarded([&] { m_api.GCUnregisterEvent(event, EVENT_NEW_BUFFER); });
    }
    if (started) {
        guarded([&] {
            if (const GC_ERROR status = m_api.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
                status != GC_ERR_SUCCESS) {
                throw CSnapviewError(FlatError(text::kStopAcquisition, status));
            }
        });
    }
    if (locked) {
        guarded([this] { m_camera->SetParamsLocked(false); });
    }
    // Closed only after the unregister step, because the registration refers to this handle.
    m_api.CloseEvent(newBuffer);
    if (!error.empty() && m_hooks.error) {
        m_hooks.error(error);
    }
    // No new run can begin before this thread is joined, so m_run still holds this run's number.
    if (m_hooks.ended) {
        m_hooks.ended(m_run.load());
    }
}

void CAcquisition::Cycles(EVENT_HANDLE event, USER_EVENT_HANDLE newBuffer) {
    const uint32_t slice = m_settings.waitSliceMs;
    for (uint64_t cycles = 0; !m_stop && cycles < m_settings.cycleLimit; ++cycles) {
        // The wait holds no lock: a save or a remote request never waits for a frame.
        const uint32_t step = m_settings.timeoutCheck ? slice : 0;
        bool came = false;
        // With timeoutCheck set, a 5000 ms limit and 500 ms slices give ten waits. Without it the
        // step is 0, so elapsed never grows and the loop lasts until a buffer arrives or Stop is
        // called.
        for (uint32_t elapsed = 0; elapsed < m_settings.imageTimeoutMs; elapsed += step) {
            const GC_ERROR waited = m_api.WaitEvent(newBuffer, slice);
            if (m_stop) {
                return;
            }
            if (waited == GC_ERR_SUCCESS) {
                came = true;
                break;
            }
        }
        if (!came) {
            // Silence is no error in monitor mode, but the empty round still uses up one of the
            // cycleLimit cycles.
            if (m_settings.monitorMode) {
                continue;
            }
            throw CSnapviewError(text::kTimeout);
        }
        HandleBuffer(event);
    }
}

void CAcquisition::HandleBuffer(EVENT_HANDLE event) {
    std::lock_guard<std::mutex> hold(m_displayLock);
    BUFFER_ID id = 0;
    uint32_t size = sizeof(id);
    const GC_ERROR got = m_api.GCGetEventData(event, &id, &size);
    // A signal without data ends the run; other failures to read the event are counted below and
    // the run goes on.
    if (got == GC_ERR_NO_DATA) {
        throw CSnapviewError(text::kAcquiring);
    }
    const DS_HANDLE stream = m_stream->Handle();
    const STREAM_BUFFER* buffer = got == GC_ERR_SUCCESS ? m_stream->Find(id) : nullptr;
    if (buffer == nullptr) {
        // No id, or one the pool never announced: nothing to show and nothing to queue.
        ++m_lostEvents;
        return;
    }
    const uint64_t base = BufferValue(m_api, stream, id, BUFFER_INFO_BASE, text::kBaseAddress);
    const uint64_t width = BufferValue(m_api, stream, id, BUFFER_INFO_WIDTH, text::kImageWidth);
    uint64_t height = BufferValue(m_api, stream, id, BUFFER_INFO_HEIGHT, text::kImageHeight);
    if (IsFieldFormat(m_settings.pixelFormat)) {
        height *= 2;  // one field: the picture has twice its rows
    }

    const uint64_t now = m_clock.QueryPerformanceCounter();
    // Counted before the size test, so frames that are not drawn still contribute to the rate.
    m_fps = m_rate.Add(now);

    // A leader that reports another size than the buffer was made for is never converted
    // from it: the converter would read past the buffer's end.
    const bool fits = base == reinterpret_cast<uintptr_t>(buffer->memory.get()) &&
                      FrameFitsBuffer(width, height, m_settings.pixelFormat, buffer->size);
    // A base address that differs from the pool's own memory is counted here too, not just a size
    // that is too large.
    if (!fits) {
        ++m_oversized;
    }
    // Due records the time when it returns true, so it comes after the visibility and size tests:
    // a frame they reject does not use up the display slot.
    if (fits && m_showVideo && !m_paused && width >= kMinimumDisplaySize &&
        height >= kMinimumDisplaySize && m_pacer.Due(now, m_displayInterval) && m_hooks.display) {
        RAW_FRAME frame;
        frame.width = static_cast<uint32_t>(width);
        frame.height = static_cast<uint32_t>(height);
        frame.pixelFormat = m_settings.pixelFormat;
        frame.data = buffer->memory.get();
        frame.size = buffer->size;
        std::string error;
        if (!m_hooks.display(frame, error)) {
            throw CSnapviewError(error);
        }
    }

    ++m_frameCount;
    // Queued only after the display hook has returned, because the frame points into this memory
    // and a queued buffer may be filled again.
    if (const GC_ERROR status = m_api.DSQueueBuffer(stream, id); status != GC_ERR_SUCCESS) {
        throw CSnapviewError(FlatError(text::kQueue, status));
    }
    if (m_statisticsWanted && m_hooks.statistics) {
        UpdateStatistics(m_api, stream, m_statistics);
        const uint32_t tick = m_clock.GetTickCount();
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x60 is 0x70, or
        // 112 ms, which is over the limit.
        if (tick - m_lastStatisticsTick > kStatisticsPostMs) {
            m_lastStatisticsTick = tick;
            m_hooks.statistics(m_statistics);
        }
    }
}

}  // namespace snapview
