// The data-stream and event half of CFakePortix: announced buffers, the queue, frames the
// test delivers, buffer and stream information, new-buffer events and client events.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "snapview/seams/FakePortix.h"

namespace snapview {

namespace {

// The info-result protocol: *size in is the capacity; the value's own size comes back.
GC_ERROR CopyValue(const void* value, uint32_t valueSize, void* buffer, uint32_t* size) {
    // The size is both input and output, so without it neither the capacity nor the needed length
    // can be exchanged.
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // A null buffer is a pure size query and succeeds. A capacity of 4 for an 8-byte value copies
    // nothing, sets *size to 8 and fails, so the caller can retry with enough room.
    if (buffer == nullptr || *size < valueSize) {
        *size = valueSize;
        return buffer == nullptr ? GC_ERR_SUCCESS : GC_ERR_INVALID_BUFFER_SIZE;
    }
    std::memcpy(buffer, value, valueSize);
    *size = valueSize;
    return GC_ERR_SUCCESS;
}

}  // namespace

// The flag changes under the event's own lock, so a waiter that has just tested it and is about to
// sleep cannot miss the notification. All waiters wake; on an auto-reset event the first to get
// the lock clears the flag and the others go on waiting.
void CFakePortix::FAKE_CLIENT_EVENT::Set() {
    std::lock_guard<std::mutex> hold(lock);
    set = true;
    changed.notify_all();
}

// No notification is needed, since waiters only wait for the flag to become true.
void CFakePortix::FAKE_CLIENT_EVENT::Reset() {
    std::lock_guard<std::mutex> hold(lock);
    set = false;
}

// A handle is the address of its list element. It is compared but not dereferenced, so null or a
// foreign pointer simply finds nothing. std::list keeps addresses valid as streams are added.
// Closed streams give null too, which callers report as GC_ERR_INVALID_HANDLE. The caller must
// hold m_lock.
CFakePortix::FAKE_STREAM* CFakePortix::FindStream(void* handle) {
    for (FAKE_STREAM& stream : m_streams) {
        if (&stream == handle) {
            return stream.open ? &stream : nullptr;
        }
    }
    return nullptr;
}

// Works as FindStream does: an undone registration stays in the list but is no longer found, so a
// second unregister is refused.
CFakePortix::FAKE_REGISTRATION* CFakePortix::FindRegistration(void* handle) {
    for (FAKE_REGISTRATION& registration : m_registrations) {
        if (&registration == handle) {
            return registration.open ? &registration : nullptr;
        }
    }
    return nullptr;
}

CFakePortix::FAKE_CLIENT_EVENT* CFakePortix::FindClientEvent(void* handle) {
    for (FAKE_CLIENT_EVENT& event : m_clientEvents) {
        if (&event == handle) {
            return event.open ? &event : nullptr;
        }
    }
    return nullptr;
}

bool CFakePortix::DeliverFrame(uint32_t width, uint32_t height, uint32_t pixelFormat,
                               const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    FAKE_STREAM* stream = nullptr;
    // The loop runs to the end, so the last open stream wins. Acquiring, QueuedBuffers and
    // BufferHistories look at the last created stream even when it is closed: with A and B created
    // and B closed, a frame goes to A while Acquiring still answers for B.
    for (FAKE_STREAM& candidate : m_streams) {
        if (candidate.open) {
            stream = &candidate;
        }
    }
    if (stream == nullptr || !stream->acquiring) {
        return false;
    }
    // Frames come once someone listens for them: the acquisition thread registers for new
    // buffers before it starts the camera.
    const bool listened =
        std::any_of(m_registrations.begin(), m_registrations.end(),
                    [stream](const FAKE_REGISTRATION& r) { return r.open && r.stream == stream; });
    if (!listened) {
        return false;
    }
    // Only a frame that an acquiring, listened-to stream could not store counts as an underrun;
    // the refusals above leave the counter alone.
    if (stream->queue.empty()) {
        ++stream->underruns;
        return false;
    }
    const BUFFER_ID id = stream->queue.front();
    stream->queue.pop_front();
    // The lookup succeeds because ids enter the queue only after DSQueueBuffer found their record,
    // and DSRevokeBuffer takes the id out of the queue while keeping the record.
    FAKE_BUFFER& buffer = stream->buffers.at(id);
    // From here the buffer belongs to the client again, and DSQueueBuffer accepts it even before
    // its event entry was taken.
    buffer.queued = false;
    // With a 100-byte buffer, a 120-byte frame loses its last 20 bytes, and an 80-byte frame
    // leaves the last 20 bytes of the buffer as they were. The leader values below are stored
    // unchanged in both cases.
    std::memcpy(buffer.memory, bytes.data(), std::min<size_t>(bytes.size(), buffer.size));
    buffer.width = width;
    buffer.height = height;
    buffer.pixelFormat = pixelFormat;
    ++buffer.history.delivered;
    // Each open registration on the stream gets its own entry for the frame. m_lock is held
    // throughout, so a client woken by Set waits in GCGetEventData until the delivery is complete.
    // The order here is m_lock, then the event's lock; WaitEvent never holds both, so the two
    // cannot deadlock.
    for (FAKE_REGISTRATION& registration : m_registrations) {
        if (registration.open && registration.stream == stream) {
            registration.delivered.push_back(id);
            // The event is null when the client event was unknown at registration or has been
            // closed since. The ids still collect and can be fetched with GCGetEventData.
            if (registration.event != nullptr) {
                registration.event->Set();
            }
        }
    }
    return true;
}

// The value holds for every stream. One set for STREAM_INFO_NUM_UNDERRUN is not used, because
// DSGetStreamInfo answers that command from the stream's own counter.
void CFakePortix::SetStreamInfo(int32_t cmd, uint64_t value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_streamInfo[cmd] = value;
}

std::map<BUFFER_ID, CFakePortix::BUFFER_HISTORY> CFakePortix::BufferHistories() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::map<BUFFER_ID, BUFFER_HISTORY> histories;
    if (!m_streams.empty()) {
        // Ids are buffer addresses, so memory that was announced, revoked and announced again has
        // one entry with announced = 2 and revoked = 1.
        for (const auto& [id, buffer] : m_streams.back().buffers) {
            histories[id] = buffer.history;
        }
    }
    return histories;
}

int CFakePortix::OpenStreams() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_streams.begin(), m_streams.end(),
                                          [](const FAKE_STREAM& s) { return s.open; }));
}

int CFakePortix::BuffersLeftAtClose() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_buffersLeftAtClose;
}

int CFakePortix::RegisteredEvents() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_registrations.begin(), m_registrations.end(),
                                          [](const FAKE_REGISTRATION& r) { return r.open; }));
}

int CFakePortix::OpenClientEvents() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(std::count_if(m_clientEvents.begin(), m_clientEvents.end(),
                                          [](const FAKE_CLIENT_EVENT& e) { return e.open; }));
}

bool CFakePortix::Acquiring() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_streams.empty() && m_streams.back().acquiring;
}

int CFakePortix::QueuedBuffers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_streams.empty() ? 0 : static_cast<int>(m_streams.back().queue.size());
}

GC_ERROR CFakePortix::DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The handle is resolved before Enter so that an injection can match the device's name. An
    // injected status still comes ahead of the handle check below.
    FAKE_HANDLE* device = Find(hDevice, KIND_DEVICE);
    if (const GC_ERROR status = Enter("DevCreateDataStream", device ? device->name : "");
        status != GC_ERR_SUCCESS) {
        return status;
    }
    if (device == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // The index is checked for its sign only; each successful call makes a new stream, whatever
    // the index.
    if (hStream == nullptr || index < 0) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The element is built in place and its address becomes the handle. Closing only marks it, so
    // a closed stream's handle is not given to a later one.
    m_streams.emplace_back();
    *hStream = &m_streams.back();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size, void*,
                                       BUFFER_ID* id) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSAnnounceBuffer", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // The buffer's address serves as its id, so the same memory cannot be announced twice on a
    // stream unless it was revoked in between.
    const BUFFER_ID key = reinterpret_cast<BUFFER_ID>(buffer);
    if (buffer == nullptr || size == 0 || id == nullptr ||
        (stream->buffers.count(key) != 0 && !stream->buffers.at(key).revoked)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // This creates a record or revives a revoked one. A revived record keeps its history counts,
    // and its queued flag was already cleared by the revoke.
    FAKE_BUFFER& record = stream->buffers[key];
    record.memory = static_cast<uint8_t*>(buffer);
    record.size = size;
    record.revoked = false;
    ++record.history.announced;
    *id = key;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                                     void** userPointer) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSRevokeBuffer", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    const auto it = stream->buffers.find(id);
    // During an acquisition the stream may still write into the buffer.
    if (it == stream->buffers.end() || it->second.revoked || stream->acquiring) {
        return GC_ERR_ERROR;
    }
    // The record is marked rather than erased, so BufferHistories can still report it.
    it->second.revoked = true;
    it->second.queued = false;
    ++it->second.history.revoked;
    // The id must leave the queue as well, or a later DeliverFrame would write into memory the
    // client may already have freed.
    stream->queue.erase(std::remove(stream->queue.begin(), stream->queue.end(), id),
                        stream->queue.end());
    if (buffer != nullptr) {
        *buffer = it->second.memory;
    }
    // DSAnnounceBuffer does not keep the user pointer, so null is what comes back.
    if (userPointer != nullptr) {
        *userPointer = nullptr;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSQueueBuffer", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    const auto it = stream->buffers.find(id);
    if (it == stream->buffers.end() || it->second.revoked) {
        return GC_ERR_ERROR;
    }
    // A buffer the stream still holds must not be handed over a second time.
    if (it->second.queued) {
        // Before the start a repeat is harmless: queueing a buffer twice succeeds both times, yet
        // the queue holds one entry and history.queued is 1.
        return stream->acquiring ? GC_ERR_ERROR : GC_ERR_SUCCESS;
    }
    // The flag and the queue entry must change together, since the flag alone decides whether a
    // later call adds the id.
    it->second.queued = true;
    ++it->second.history.queued;
    stream->queue.push_back(id);
    return GC_ERR_SUCCESS;
}

// Flags and frame count are ignored, so the acquisition runs until DSStopAcquisition or DSClose.
// Starting with an empty queue is allowed; frames then count as underruns.
GC_ERROR CFakePortix::DSStartAcquisition(DS_HANDLE hStream, int32_t, uint64_t) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSStartAcquisition", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (stream->acquiring) {
        return GC_ERR_ERROR;
    }
    stream->acquiring = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DSStopAcquisition(DS_HANDLE hStream, int32_t) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSStopAcquisition", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // As the library does: the driver gives every buffer back, none stays queued.
    stream->acquiring = false;
    // If the flags stayed set while the queue is emptied, DSQueueBuffer would report success
    // without adding the buffer, and it would not be filled after a restart. The client must queue
    // its buffers again before the next frames.
    for (auto& [id, buffer] : stream->buffers) {
        buffer.queued = false;
    }
    stream->queue.clear();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                                      uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The command number in decimal serves as the name, so an injection can fail one command and
    // leave the others working.
    if (const GC_ERROR status = Enter("DSGetStreamInfo", std::to_string(cmd));
        status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    uint64_t value = 0;
    if (cmd == STREAM_INFO_NUM_UNDERRUN) {
        value = stream->underruns;
    } else if (const auto it = m_streamInfo.find(cmd); it != m_streamInfo.end()) {
        value = it->second;
    } else {
        return GC_ERR_INVALID_ID;
    }
    // Most counters are 32-bit: they fill the low half of an 8-byte buffer only.
    const bool narrow = cmd < STREAM_INFO_IMAGES_DELIVERED;
    if (type != nullptr) {
        *type = narrow ? INFO_DATATYPE_INT32 : INFO_DATATYPE_INT64;
    }
    if (narrow) {
        // Only the low 32 bits survive: a stored 0x100000002 is answered as 2. A caller passing an
        // 8-byte variable must zero it first, because just 4 bytes are written.
        const uint32_t low = static_cast<uint32_t>(value);
        return CopyValue(&low, 4, buffer, size);
    }
    return CopyValue(&value, 8, buffer, size);
}

GC_ERROR CFakePortix::DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type,
                                      void* buffer, uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSGetBufferInfo", std::to_string(cmd));
        status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    const auto it = stream->buffers.find(id);
    if (it == stream->buffers.end() || it->second.revoked) {
        return GC_ERR_ERROR;
    }
    const FAKE_BUFFER& record = it->second;
    if (type != nullptr) {
        *type = cmd == BUFFER_INFO_BASE ? INFO_DATATYPE_PTR : INFO_DATATYPE_UINT;
    }
    switch (cmd) {
        // The answer is the buffer's address, not its contents, so the size is that of a pointer.
        case BUFFER_INFO_BASE: {
            void* base = record.memory;
            return CopyValue(&base, sizeof(base), buffer, size);
        }
        // This is the announced capacity; a shorter frame does not change it.
        case BUFFER_INFO_SIZE:
            return CopyValue(&record.size, 4, buffer, size);
        case BUFFER_INFO_PIXELFORMAT:
        case BUFFER_INFO_WIDTH:
        case BUFFER_INFO_HEIGHT: {
            // These come from the last delivered frame and are 0 before the first one.
            const uint64_t value = cmd == BUFFER_INFO_WIDTH    ? record.width
                                   : cmd == BUFFER_INFO_HEIGHT ? record.height
                                                               : record.pixelFormat;
            return CopyValue(&value, 8, buffer, size);
        }
        default:
            return GC_ERR_INVALID_ID;
    }
}

GC_ERROR CFakePortix::DSClose(DS_HANDLE hStream) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("DSClose", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hStream);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // Closing with announced buffers is allowed but counted: 3 announced and 1 revoked adds 2. The
    // total runs over all streams, and a second close is refused above, so nothing counts twice.
    for (const auto& [id, buffer] : stream->buffers) {
        m_buffersLeftAtClose += buffer.revoked ? 0 : 1;
    }
    // The stream stays in the list, so registrations that point to it remain valid and still have
    // to be undone with GCUnregisterEvent. Buffers can no longer be revoked after this, so that
    // has to come first.
    stream->open = false;
    stream->acquiring = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind,
                                      USER_EVENT_HANDLE userEvent, EVENT_HANDLE* hEvent) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("GCRegisterEvent", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_STREAM* stream = FindStream(hEmitter);
    if (stream == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (kind != EVENT_NEW_BUFFER || hEvent == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    m_registrations.emplace_back();
    m_registrations.back().stream = stream;
    m_registrations.back().event = FindClientEvent(userEvent);
    *hEvent = &m_registrations.back();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (const GC_ERROR status = Enter("GCUnregisterEvent", ""); status != GC_ERR_SUCCESS) {
        return status;
    }
    FAKE_REGISTRATION* registration = FindRegistration(hEvent);
    if (registration == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    registration->open = false;
    registration->delivered.clear();
    return GC_ERR_SUCCESS;
}

GC_ERROR CFakePortix::GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The registration is looked up first, but Enter runs regardless of the result. Unlike in the
    // stream calls, a bad handle here wins over an injected status.
    FAKE_REGISTRATION* registration = FindRegistration(hEvent);
    const GC_ERROR injected = Enter("GCGetEventData", "");
    if (registration == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (injected != GC_ERR_SUCCESS) {
        // A failed take still consumes the entry, as a failed delivery does in the library.
        if (!registration->delivered.empty()) {
            registration->delivered.pop_front();
        }
        // Without this reset the event would stay set with nothing to fetch, and a waiting client
        // would keep waking to GC_ERR_NO_DATA.
        if (registration->delivered.empty() && registration->event != nullptr) {
            registration->event->Reset();
        }
        return injected;
    }
    if (registration->delivered.empty()) {
        return GC_ERR_NO_DATA;
    }
    const BUFFER_ID id = registration->delivered.front();
    // The id is copied before it is removed, so a size query or a too small buffer leaves it in
    // place for the next call.
    const GC_ERROR copied = CopyValue(&id, sizeof(id), buffer, size);
    if (copied != GC_ERR_SUCCESS || buffer == nullptr) {
        return copied;
    }
    registration->delivered.pop_front();
    // A manual-reset event stays set until its queue is emptied.
    if (registration->delivered.empty() && registration->event != nullptr) {
        // m_lock is still held, so DeliverFrame cannot add an id between the empty check and the
        // reset, which would lose its wake-up.
        registration->event->Reset();
    }
    return GC_ERR_SUCCESS;
}

USER_EVENT_HANDLE CFakePortix::CreateEvent(bool manualReset) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The event holds a mutex and a condition variable, which cannot be moved, so it is built
    // inside the list. It starts unset.
    m_clientEvents.emplace_back();
    m_clientEvents.back().manualReset = manualReset;
    return &m_clientEvents.back();
}

void CFakePortix::CloseEvent(USER_EVENT_HANDLE event) {
    std::lock_guard<std::mutex> hold(m_lock);
    // An unknown or already closed event is ignored. Registrations lose their pointer so that
    // later frames do not signal it, but they stay open. A wait already running is not woken and
    // ends by its timeout at the latest, unless the event was set.
    if (FAKE_CLIENT_EVENT* found = FindClientEvent(event)) {
        found->open = false;
        for (FAKE_REGISTRATION& registration : m_registrations) {
            if (registration.event == found) {
                registration.event = nullptr;
            }
        }
    }
}

GC_ERROR CFakePortix::WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) {
    FAKE_CLIENT_EVENT* found = nullptr;
    {
        // m_lock is held for the lookup only. Keeping it during the wait would block DeliverFrame,
        // which needs it to signal the very event waited for.
        std::lock_guard<std::mutex> hold(m_lock);
        found = FindClientEvent(event);
    }
    if (found == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // Closed events stay in the list, so the object outlives this wait.
    std::unique_lock<std::mutex> hold(found->lock);
    // An event that is already set returns at once, and a timeout of 0 just polls. No value means
    // forever: 0xFFFFFFFF is an ordinary wait of about 49.7 days.
    const bool came = found->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                              [found] { return found->set; });
    // Clearing under the same lock lets one Set release one waiter. Two frames before the wait
    // still give a single wake-up on an auto-reset event, so the client should fetch until
    // GC_ERR_NO_DATA.
    if (came && !found->manualReset) {
        found->set = false;
    }
    return came ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT;
}

}  // namespace snapview
