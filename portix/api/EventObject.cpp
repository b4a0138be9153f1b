#include "portix/api/EventObject.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "portix/api/InfoResult.h"
#include "portix/api/OldGenTL.h"
#include "portix/api/Portix.h"
#include "portix/device/Device.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/Status.h"
#include "portix/protocol/AcquisitionRecords.h"

namespace {

// Guards the registry below, every event's m_stopping and the waits on m_wake.
std::mutex g_lock;
std::vector<_CVEvent*> g_events;
std::map<const void*, uint64_t> g_acquisitionStarts;  // stream -> starts so far
std::map<const void*, int> g_channelUsers;            // device -> kind-1 events
std::vector<const void*> g_noticeHolders;             // streams whose ready notice is claimed

constexpr const char* kGetData = "GenICam::Client::GCGetEventData";
constexpr const char* kGetDataInfo = "GenICam::Client::GCGetEventDataInfo";
constexpr const char* kGetInfo = "GenICam::Client::GCGetEventInfo";

uint64_t StartsLocked(const void* stream) {
    auto it = g_acquisitionStarts.find(stream);
    return it != g_acquisitionStarts.end() ? it->second : 0;
}

int LegacyChannelRequest(CDevice* device, uint32_t code, const void* payload, size_t size,
                         void* result = nullptr, uint32_t* resultSize = nullptr) {
    _OldGenTL::CV_CUSTOM_REQUEST request{};
    request.code = code;
    if (payload != nullptr) {
        std::memcpy(request.payload, payload, std::min(size, sizeof(request.payload)));
    }
    return _OldGenTL::__DevQueryCustomFeature(device, &request, sizeof(request), result,
                                              resultSize);
}

}  // namespace

_CVEvent::_CVEvent(void* emitter, int kind, std::shared_ptr<platform::CEvent> userEvent)
    : m_kind(kind), m_emitter(emitter), m_userEvent(std::move(userEvent)) {}

_CVEvent* _CVEvent::Create(void* emitter, int kind, std::shared_ptr<platform::CEvent> userEvent,
                           int* status) {
    int ignored = 0;
    int& result = status != nullptr ? *status : ignored;
    if (emitter == nullptr) {
        result = TRACE_RETURN(GC_ERR_INVALID_HANDLE, "GenICam::Client::GCRegisterEvent");
        return nullptr;
    }
    if (kind != kKindNewBuffer && kind != kKindDeviceEvent) {
        result = TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "GenICam::Client::GCRegisterEvent");
        return nullptr;
    }
    _CVEvent* event = new (std::nothrow) _CVEvent(emitter, kind, std::move(userEvent));
    if (event == nullptr) {
        result = TRACE_RETURN(GC_ERR_ERROR, "GenICam::Client::GCRegisterEvent");
        return nullptr;
    }
    event->Start();
    result = GC_ERR_SUCCESS;
    return event;
}

void _CVEvent::Start() {
    if (m_userEvent != nullptr) {
        m_userEvent->Reset();
    }
    {
        std::lock_guard guard(g_lock);
        g_events.push_back(this);
    }
    if (m_kind == kKindDeviceEvent) {
        bool first = false;
        {
            std::lock_guard guard(g_lock);
            first = ++g_channelUsers[m_emitter] == 1;
        }
        m_holdsMessageChannel = true;
        if (first) {
            // Keep the port the camera has been given, send to this host, leave the camera's
            // timeout and retries: the client configures the channel through the registers.
            const _CV_OPEN_MESSAGE_CHANNEL open{0xFFFF, -1, -1, -1};
            LegacyChannelRequest(static_cast<CDevice*>(m_emitter),
                                 _OldGenTL::CV_OPEN_MESSAGE_CHANNEL, &open, sizeof(open));
        }
    }
    if (m_kind == kKindNewBuffer && ClaimReadyNotice()) {
        m_holdsNotice = true;
        m_direct = true;
        PullReady();  // what is ready already, and a get-image request for the next notice
        return;
    }
    m_thread = std::make_unique<platform::CThread>([this](const std::atomic<bool>& stop) {
        m_started.Set();
        Run(stop);
    });
    m_thread->Resume();
    m_started.Wait(platform::kInfinite);
}

bool _CVEvent::ClaimReadyNotice() {
    {
        std::lock_guard guard(g_lock);
        if (std::find(g_noticeHolders.begin(), g_noticeHolders.end(), m_emitter) !=
            g_noticeHolders.end()) {
            return false;
        }
        g_noticeHolders.push_back(m_emitter);
    }
    if (static_cast<CImageStream*>(m_emitter)->StreamSetReadyNotify(&_CVEvent::OnBufferReady,
                                                                    this)) {
        return true;
    }
    std::lock_guard guard(g_lock);
    g_noticeHolders.erase(std::find(g_noticeHolders.begin(), g_noticeHolders.end(), m_emitter));
    return false;
}

void _CVEvent::OnBufferReady(void* context) {
    auto* event = static_cast<_CVEvent*>(context);
    if (event->m_userEvent != nullptr) {
        event->m_userEvent->Set();
    }
}

void _CVEvent::PullReady() {
    std::lock_guard pull(m_pullLock);
    if (m_pullsStopped.load()) {
        return;  // the stream may be gone already
    }
    CImageStream* stream = static_cast<CImageStream*>(m_emitter);
    bool took = false;
    for (;;) {
        ACQ_INFO info{};
        void* buffer = nullptr;
        const int result = _OldGenTL::__DSWaitForBuffer(stream, 0, 0, &info, &buffer);
        const bool delivered = info.delivered != 0;
        if (result == GC_ERR_TIMEOUT && !delivered) {
            break;
        }
        const uintptr_t id = info.buffer.Id();
        Append(result, &id, sizeof(id));
        took = true;
        if (!delivered) {
            break;  // a failing stream: one entry per pull, as one per poll of a worker
        }
    }
    if (took && m_userEvent != nullptr) {
        m_userEvent->Set();
    }
}

void _CVEvent::Stop() {
    {
        std::lock_guard guard(g_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_holdsNotice) {
        m_holdsNotice = false;
        m_pullsStopped.store(true);
        { std::lock_guard pull(m_pullLock); }  // a pull in progress ends first
        static_cast<CImageStream*>(m_emitter)->StreamSetReadyNotify(nullptr, nullptr);
        std::lock_guard guard(g_lock);
        g_noticeHolders.erase(std::find(g_noticeHolders.begin(), g_noticeHolders.end(), m_emitter));
    }
    if (m_thread) {
        m_thread->RequestStop();
        m_thread->Join(platform::kInfinite);
        m_thread.reset();
    }
    if (m_holdsMessageChannel) {
        m_holdsMessageChannel = false;
        bool last = false;
        {
            std::lock_guard guard(g_lock);
            auto it = g_channelUsers.find(m_emitter);
            if (it != g_channelUsers.end() && --it->second <= 0) {
                g_channelUsers.erase(it);
                last = true;
            }
        }
        if (last && m_emitter != nullptr) {
            LegacyChannelRequest(static_cast<CDevice*>(m_emitter),
                                 _OldGenTL::CV_CLOSE_MESSAGE_CHANNEL, nullptr, 0);
        }
    }
}

_CVEvent::~_CVEvent() {
    Stop();
    std::lock_guard guard(g_lock);
    g_events.erase(std::remove(g_events.begin(), g_events.end(), this), g_events.end());
}

void _CVEvent::Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (m_kind == kKindNewBuffer) {
            PollNewBuffer();
        } else {
            PollDeviceEvent();
        }
    }
}

void _CVEvent::SleepWhileIdle(uint64_t generation, uint32_t timeoutMs) {
    std::unique_lock lock(g_lock);
    auto woken = [&] { return m_stopping || StartsLocked(m_emitter) != generation; };
    if (timeoutMs == platform::kInfinite) {
        m_wake.wait(lock, woken);
    } else {
        m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    }
}

void _CVEvent::PollNewBuffer() {
    CImageStream* stream = static_cast<CImageStream*>(m_emitter);
    uint64_t generation;
    {
        std::lock_guard guard(g_lock);
        generation = StartsLocked(stream);
    }
    ACQ_INFO info{};
    void* buffer = nullptr;
    const auto begin = std::chrono::steady_clock::now();
    const int result = _OldGenTL::__DSWaitForBuffer(stream, kPollTimeoutMs, 0, &info, &buffer);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count();
    const bool delivered = info.delivered != 0;
    if (result != GC_ERR_TIMEOUT || delivered) {
        const uintptr_t id = info.buffer.Id();
        Queue(result, &id, sizeof(id));
    }
    if (delivered || elapsedMs >= kPollTimeoutMs / 2) {
        return;  // the wait blocked as it should: poll again at once
    }
    // The wait came back at once without a buffer. Without an acquisition nothing can come
    // until the stream is started; otherwise the stream is failing: wait out the poll period.
    uint32_t acquiring = 0;
    uint32_t size = sizeof(uint64_t);
    uint64_t value = 0;
    if (_OldGenTL::__DSGetStatus(stream, 1, &value, &size) == GC_ERR_SUCCESS && size >= 4) {
        std::memcpy(&acquiring, &value, sizeof(acquiring));
    }
    SleepWhileIdle(generation, acquiring != 0 ? kPollTimeoutMs - static_cast<uint32_t>(elapsedMs)
                                              : platform::kInfinite);
}

void _CVEvent::PollDeviceEvent() {
    const _CV_GET_EVENT get{static_cast<int32_t>(kPollTimeoutMs)};
    uint8_t record[kCvEventSize] = {};
    uint32_t size = sizeof(record);
    const auto begin = std::chrono::steady_clock::now();
    const int result =
        LegacyChannelRequest(static_cast<CDevice*>(m_emitter), _OldGenTL::CV_GET_EVENT, &get,
                             sizeof(get), record, &size);
    if (result == GC_ERR_TIMEOUT) {
        return;
    }
    Queue(result, record, sizeof(record));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count();
    if (result != GC_ERR_SUCCESS && elapsedMs < kPollTimeoutMs) {
        // A device that fails at once would otherwise fill the queue as fast as it can.
        std::unique_lock lock(g_lock);
        m_wake.wait_for(lock, std::chrono::milliseconds(kPollTimeoutMs - elapsedMs),
                        [&] { return m_stopping; });
    }
}

void _CVEvent::Append(int32_t result, const void* data, uint32_t size) {
    EVENT_DATA entry;
    entry.result = result;
    entry.size = size;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size <= sizeof entry.shortData) {
        std::memcpy(entry.shortData, bytes, size);
    } else {
        entry.longData.assign(bytes, bytes + size);
    }
    std::lock_guard guard(m_lock);
    m_queue.push_back(std::move(entry));
    ++m_fired;
}

void _CVEvent::Queue(int32_t result, const void* data, uint32_t size) {
    Append(result, data, size);
    if (m_userEvent != nullptr) {
        m_userEvent->Set();
    }
}

int _CVEvent::GetData(void* buffer, uint32_t* size) {
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, kGetData);
    }
    if (m_direct && QueuedCount() == 0) {
        PullReady();
    }
    bool emptied = false;
    const int result = TakeOldest(buffer, size, emptied);
    if (emptied && m_direct) {
        // The event was reset with the last entry: a buffer whose notice came before the
        // reset is still to be taken (and sets the event again).
        PullReady();
    }
    return result;
}

size_t _CVEvent::QueuedCount() {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

int _CVEvent::TakeOldest(void* buffer, uint32_t* size, bool& emptied) {
    std::lock_guard guard(m_lock);
    if (m_queue.empty()) {
        return TRACE_RETURN(GC_ERR_ERROR, kGetData);
    }
    EVENT_DATA& oldest = m_queue.front();
    const uint32_t capacity = *size;
    const uint32_t needed = oldest.size;
    *size = needed;
    if (capacity < needed) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kGetData);
    }
    const int32_t result = oldest.result;
    if (buffer != nullptr) {
        std::memcpy(buffer, oldest.Data(), needed);
        m_queue.pop_front();
        emptied = m_queue.empty();
        if (emptied && m_userEvent != nullptr) {
            m_userEvent->Reset();
        }
    }
    return result;
}

int _CVEvent::GetInfo(int cmd, int32_t* type, void* buffer, uint32_t* size) {
    if (m_direct && (cmd == EVENT_INFO_NUM_IN_QUEUE || cmd == EVENT_INFO_NUM_FIRED)) {
        PullReady();  // the counts take in what is ready, as a worker would have queued it
    }
    switch (cmd) {
        case EVENT_INFO_NUM_IN_QUEUE:
            return infoparam::Unsigned(QueuedCount(), 4, type, buffer, size);
        case EVENT_INFO_NUM_FIRED:
            return infoparam::Unsigned(m_fired.load(), 8, type, buffer, size);
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kGetInfo);
    }
}

int _CVEvent::Flush() {
    if (m_direct) {
        PullReady();  // ready buffers are discarded too, as they would be once queued
    }
    {
        std::lock_guard guard(m_lock);
        m_queue.clear();
    }
    if (m_userEvent != nullptr) {
        m_userEvent->Set();
    }
    return GC_ERR_SUCCESS;
}

int _CVEvent::GetDataInfo(const void* data, uint32_t dataSize, int cmd, int32_t* type, void* buffer,
                          uint32_t* size) {
    if (dataSize != kCvEventSize) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kGetDataInfo);
    }
    if (data == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kGetDataInfo);
    }
    _CV_EVENT event;
    std::memcpy(&event, data, sizeof(event));
    const CV_EVENTDATA_PACKET& e = event.eventData;
    switch (cmd) {
        case EVENT_DATA_ID:
            return infoparam::Unsigned(e.eventId, 2, type, buffer, size);
        case EVENT_DATA_STREAM_CHANNEL:
            return infoparam::Unsigned(e.streamChannel, 2, type, buffer, size);
        case EVENT_DATA_BLOCK_ID:
            return infoparam::Unsigned(e.blockId, 2, type, buffer, size);
        case EVENT_DATA_TIMESTAMP: {
            uint8_t timestamp[8];
            std::memcpy(timestamp, e.timestampHigh, 4);
            std::memcpy(timestamp + 4, e.timestampLow, 4);
            return infoparam::Answer(infoparam::kTypeUnsigned, timestamp, 8, type, buffer, size);
        }
        case EVENT_DATA_VALUE: {
            // The length field comes from the record: never past the record's data area.
            const uint32_t length =
                std::min<uint32_t>(e.dataLength, static_cast<uint32_t>(kCvEventMaxData));
            return infoparam::Bytes(e.data, length, type, buffer, size);
        }
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kGetDataInfo);
    }
}

void _CVEvent::DetachSources(const std::vector<const void*>& sources) {
    std::vector<_CVEvent*> affected;
    {
        std::lock_guard guard(g_lock);
        for (_CVEvent* event : g_events) {
            if (std::find(sources.begin(), sources.end(), event->m_emitter) != sources.end()) {
                affected.push_back(event);
            }
        }
    }
    for (_CVEvent* event : affected) {
        event->Stop();
        std::lock_guard guard(g_lock);
        event->m_emitter = nullptr;
    }
    std::lock_guard guard(g_lock);
    for (const void* source : sources) {
        g_acquisitionStarts.erase(source);
    }
}

void _CVEvent::NotifyAcquisitionStarted(const void* stream) {
    std::lock_guard guard(g_lock);
    ++g_acquisitionStarts[stream];
    for (_CVEvent* event : g_events) {
        if (event->m_emitter == stream) {
            event->m_wake.notify_all();
        }
    }
}

void _CVEvent::NotifyAcquisitionStopping(const void* stream) {
    // Under the registry lock, so that no event goes away meanwhile; the pulls of others
    // never take it.
    std::lock_guard guard(g_lock);
    for (_CVEvent* event : g_events) {
        if (event->m_emitter == stream && event->m_direct) {
            event->PullReady();
        }
    }
}

int _CVEvent::MessageChannelUsers(const void* device) {
    std::lock_guard guard(g_lock);
    auto it = g_channelUsers.find(device);
    return it != g_channelUsers.end() ? it->second : 0;
}
