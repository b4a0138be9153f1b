// The announced buffers' memory, shared by an acquisition and every frame handed out of it
// (a GstBuffer in the GStreamer source, a NumPy array's frame in the Python module), so the
// memory lives until the last of them lets go. Any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "portix/api/Portix.h"
#include "tools/portix/CliError.h"

namespace portixgst {

struct FREE_DELETER {
    void operator()(uint8_t* p) const { std::free(p); }
};

// The announced buffers' memory and the stream they belong to. Shared by the camera stream
// and every GstBuffer that wraps one of them, so the memory lives until the last of them
// lets go; the stream handle is dropped (under the lock) before the stream closes, after
// which a released buffer is no longer queued.
class CBufferPool {
public:
    explicit CBufferPool(DS_HANDLE stream) : m_stream(stream) {}

    // Allocates count page-aligned buffers of payload bytes (at least 2, at most 2 GiB in
    // all), announces and queues them. Throws CCliError with the Portix status.
    void Announce(uint32_t count, uint64_t payload) {
        constexpr uint64_t kMaxPoolBytes = 2ull << 30;
        if (payload == 0 || payload > UINT32_MAX) {
            throw portixcli::CCliError("cannot announce buffers of " + std::to_string(payload) +
                                       " bytes");
        }
        count = static_cast<uint32_t>(
            std::max<uint64_t>(2, std::min<uint64_t>(count, kMaxPoolBytes / payload)));
        const size_t rounded = (static_cast<size_t>(payload) + 4095) / 4096 * 4096;
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<uint8_t, FREE_DELETER> memory(
                static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)));
            if (!memory) {
                throw portixcli::CCliError("out of memory for " + std::to_string(count) +
                                           " buffers of " + std::to_string(payload) + " bytes");
            }
            BUFFER_ID id = 0;
            portixcli::Check(DSAnnounceBuffer(m_stream, memory.get(),
                                              static_cast<uint32_t>(payload), nullptr, &id),
                             "cannot announce a buffer");
            Add(id, std::move(memory));
            portixcli::Check(DSQueueBuffer(m_stream, id), "cannot queue a buffer");
        }
    }

    uint8_t* Add(BUFFER_ID id, std::unique_ptr<uint8_t, FREE_DELETER> memory) {
        uint8_t* data = memory.get();
        std::lock_guard<std::mutex> lock(m_lock);
        m_memory.emplace(id, std::move(memory));
        return data;
    }

    uint8_t* Memory(BUFFER_ID id) {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_memory.find(id);
        return found != m_memory.end() ? found->second.get() : nullptr;
    }

    void Requeue(BUFFER_ID id) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stream != nullptr) {
            DSQueueBuffer(m_stream, id);
        }
    }

    template <typename F>
    void ForEachId(F&& visit) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_memory) {
            visit(entry.first);
        }
    }

    void Detach() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stream = nullptr;
    }

private:
    std::mutex m_lock;
    DS_HANDLE m_stream;
    std::map<BUFFER_ID, std::unique_ptr<uint8_t, FREE_DELETER>> m_memory;
};

// Stops and closes a data stream set up with a pool and a new-buffer event: acquisition
// stopped, the event unregistered, the buffers flushed and revoked (their memory stays with
// whoever still holds the pool), the stream closed and the event object freed. Every handle
// is cleared, so a second call does nothing.
inline void CloseStream(DS_HANDLE& stream, bool& acquiring, EVENT_HANDLE& event,
                        USER_EVENT_HANDLE& userEvent, std::shared_ptr<CBufferPool>& pool) {
    if (stream != nullptr) {
        if (acquiring) {
            DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        }
        if (event != nullptr) {
            GCUnregisterEvent(event, EVENT_NEW_BUFFER);
        }
        DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        if (pool) {
            pool->Detach();
            pool->ForEachId(
                [stream](BUFFER_ID id) { DSRevokeBuffer(stream, id, nullptr, nullptr); });
        }
        DSClose(stream);
    }
    acquiring = false;
    event = nullptr;
    stream = nullptr;
    pool.reset();
    if (userEvent != nullptr) {
        Portix_CloseEvent(userEvent);
        userEvent = nullptr;
    }
}

}  // namespace portixgst
