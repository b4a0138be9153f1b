// _CVEvent: one registered event of the flat interface. A worker thread polls its source and
// queues what it finds, signalling the client's event for every entry:
//   kind 0, new buffers of a data stream: each filled buffer's id (pointer-sized), with the
//           status of the wait that delivered it;
//   kind 1, event packets of a device: the 559-byte device event record.
// The client takes entries oldest first with GetData; the client's event is set with every
// queued entry and reset when GetData takes the last one. Flush discards the queue and sets the
// event all the same, so that a client waiting on it wakes up (and finds nothing to take).
//
// A new-buffer event whose stream can tell of ready buffers (the filter capture engine's)
// runs no worker: the engine's thread sets the client's event when a block is complete, and
// the client's own calls (GetData, GetInfo, Flush) take the ready buffers into the queue with
// waits of timeout 0. So a buffer reaches the client with one wake-up, the client's. One such
// event per stream; a second event of the same stream polls with a worker as below.
//
// The kind-0 worker never spins: while its stream acquires, each poll blocks in the stream's
// buffer wait (10 ms at most, so that a stop is noticed quickly); while it does not, the worker
// sleeps until the stream's acquisition is started (NotifyAcquisitionStarted) or the event is
// stopped. A source that fails at once is polled at most once per poll period.
//
// The message channel of a device is opened for its first kind-1 event and closed with its
// last one (counted per device).
//
// Ownership: the client owns the object (GCRegisterEvent .. GCUnregisterEvent); it borrows its
// source, which must outlive it or be detached first (DevClose detaches the events of the
// device and its streams), and shares the client's event object with the handle table, so
// closing that handle while the object is registered leaves the event alive until then. The object
// owns its worker thread and queued entries.
//
// Threads: the worker polls; client threads call GetData, GetInfo and Flush concurrently with
// it (the queue lock guards queue and counters). Create, destruction and DetachSources belong
// to the application's management thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Sync.h"

class _CVEvent {
public:
    static constexpr uint32_t kPollTimeoutMs = 10;
    static constexpr int kKindNewBuffer = 0;
    static constexpr int kKindDeviceEvent = 1;

    // Builds the object and starts its worker; kinds other than 0 and 1 and a null source are
    // refused (null, *status set). userEvent may be null (nothing is signalled then).
    static _CVEvent* Create(void* emitter, int kind, std::shared_ptr<platform::CEvent> userEvent,
                            int* status);
    // Stops the worker (waits for it) and frees what is queued.
    ~_CVEvent();
    _CVEvent(const _CVEvent&) = delete;
    _CVEvent& operator=(const _CVEvent&) = delete;

    int GetData(void* buffer, uint32_t* size);
    int GetInfo(int cmd, int32_t* type, void* buffer, uint32_t* size);
    int Flush();
    // Decodes a device event record (kind-1 layout whatever its kind byte).
    static int GetDataInfo(const void* data, uint32_t dataSize, int cmd, int32_t* type,
                           void* buffer, uint32_t* size);

    // Stops the workers of the events listening to any of these sources; the events stay
    // registered and fire no more. Called before a device and its streams are destroyed.
    static void DetachSources(const std::vector<const void*>& sources);
    // Wakes the new-buffer events of this stream that sleep while nothing is acquired.
    static void NotifyAcquisitionStarted(const void* stream);
    // Takes what the stream has ready into the queues of its worker-less events before the
    // acquisition stops, as a worker would have taken it.
    static void NotifyAcquisitionStopping(const void* stream);
    // Message-channel users of a device (kind-1 events); for tests.
    static int MessageChannelUsers(const void* device);

    int Kind() const { return m_kind; }
    void* Emitter() const { return m_emitter; }

private:
    // One queued entry. A buffer id is kept in place, so that a frame allocates nothing; a
    // device event record goes to the heap.
    struct EVENT_DATA {
        int32_t result = 0;
        uint32_t size = 0;
        uint8_t shortData[sizeof(uintptr_t)] = {};
        std::vector<uint8_t> longData;

        const uint8_t* Data() const {
            return size <= sizeof shortData ? shortData : longData.data();
        }
    };

    _CVEvent(void* emitter, int kind, std::shared_ptr<platform::CEvent> userEvent);
    void Start();
    // Ends the worker and gives back the message channel; idempotent.
    void Stop();
    void Run(const std::atomic<bool>& stop);
    void PollNewBuffer();
    void PollDeviceEvent();
    void Queue(int32_t result, const void* data, uint32_t size);
    void Append(int32_t result, const void* data, uint32_t size);
    size_t QueuedCount();
    // GetData's take of the oldest entry; emptied when it took the last one.
    int TakeOldest(void* buffer, uint32_t* size, bool& emptied);
    // Worker-less new-buffer event: the stream's ready notice (on the engine's thread).
    static void OnBufferReady(void* context);
    // Claims the stream's ready notice; false when the stream has none or another event holds
    // it.
    bool ClaimReadyNotice();
    // Takes every buffer the stream has ready into the queue (and sets the client's event
    // when it took one); leaves a get-image request pending for the next ready notice.
    void PullReady();
    // Sleeps until the stream's acquisition generation differs from generation, the event is
    // stopped, or timeoutMs passes (platform::kInfinite: no limit).
    void SleepWhileIdle(uint64_t generation, uint32_t timeoutMs);

    const int m_kind;
    void* m_emitter;
    const std::shared_ptr<platform::CEvent> m_userEvent;
    platform::CEvent m_started{true, false};  // the worker is running
    std::unique_ptr<platform::CThread> m_thread;
    bool m_holdsMessageChannel = false;
    bool m_stopping = false;            // guarded by the registry lock
    std::atomic<bool> m_direct{false};  // worker-less: set once by Start
    bool m_holdsNotice = false;         // of its stream; Start and Stop only
    std::mutex m_pullLock;              // one pull at a time; Stop waits for a pull in progress
    std::atomic<bool> m_pullsStopped{false};
    std::condition_variable m_wake;

    std::mutex m_lock;  // guards the queue
    std::deque<EVENT_DATA> m_queue;
    std::atomic<uint64_t> m_fired{0};
};
