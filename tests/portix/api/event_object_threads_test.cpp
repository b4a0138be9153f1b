// Data streams and events through the flat interface over a fake bus whose stream side
// delivers buffers when the test says so: the event queue's protocol, flushing, the idle worker
// that must not poll, device events with their per-device message channel, and closing a
// device under a registered event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "gev/GvcpWire.h"
#include "portix/api/EventObject.h"
#include "portix/protocol/AcquisitionRecords.h"
#include "tests/portix/api/flat_fixture.h"

using namespace flattest;
using namespace std::chrono_literals;

namespace {

// Linux lists one directory per thread of the process here, so the entries are the threads alive
// at the time of the call. The number is a snapshot and is meaningful only as a difference between
// two moments.
size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Over a bus whose receivers a worker thread polls, or over one whose receivers tell of ready
// buffers (as the filter capture engine's do), where no worker runs and the client's calls
// take the buffers. The event's protocol is the same.
class CEventFixture : public FlatTest {
protected:
    // Selects the bus in SetUp. A virtual call works there because the object is fully constructed
    // by then; in the fixture's constructor it would not reach the derived class.
    virtual bool ReadyNotice() const = 0;

    // The bus factory is installed before the base set-up and before the device is opened, so that
    // the device gets the chosen kind of bus. The client's event is created last and handed over
    // only when a test registers it.
    void SetUp() override {
        if (ReadyNotice()) {
            m_provider.make = [] { return new CNoticeBus(); };
        } else {
            m_provider.make = [] { return new CStreamingBus(); };
        }
        FlatTest::SetUp();
        m_iface = OpenInterface();
        m_device = OpenDevice(m_iface);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(DevCreateDataStream(m_device, 0, &m_stream), GC_ERR_SUCCESS);
        m_event = Portix_CreateEvent(1, 0);
    }
    // Closes from the inside out: the device with its stream, then the interface, and the client's
    // event after whatever could still signal it. A test that closes the device or the event
    // itself sets the member to null; a null device is skipped here, and Portix_CloseEvent merely
    // refuses a null handle.
    void TearDown() override {
        if (m_device != nullptr) {
            DevClose(m_device);
        }
        TLCloseInterface(m_iface);
        Portix_CloseEvent(m_event);
        FlatTest::TearDown();
    }
    // Announces and queues both of the test's buffers.
    void QueueBoth(BUFFER_ID (&ids)[2]) {
        // A failed ASSERT returns from this function only, not from the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with unset ids.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(DSAnnounceBuffer(m_stream, m_buffers[i], 64, nullptr, &ids[i]),
                      GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, ids[i]), GC_ERR_SUCCESS);
        }
    }
    // Both buffers queued, a new-buffer event on the client's event, the acquisition started.
    void StartWithBothQueued(BUFFER_ID (&ids)[2], EVENT_HANDLE& event) {
        ASSERT_NO_FATAL_FAILURE(QueueBoth(ids));
        // The event is registered before the acquisition starts, so it is in place for the first
        // buffer the test completes.
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    }
    // The cast relies on SetUp having installed one of the two streaming buses. It goes through
    // m_device, so a test must not call it after closing the device.
    CStreamingBus& Bus() { return static_cast<CStreamingBus&>(BusOf(m_device)); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the query
    // fails, the failure is recorded and the count returned is 0.
    uint32_t Queued(EVENT_HANDLE event) {
        uint32_t count = 0;
        uint32_t size = 4;
        EXPECT_EQ(GCGetEventInfo(event, EVENT_INFO_NUM_IN_QUEUE, nullptr, &count, &size),
                  GC_ERR_SUCCESS);
        return count;
    }
    // Waits (real time) until the event holds n entries.
    bool WaitForQueued(EVENT_HANDLE event, uint32_t n) {
        // Gives up after 2000 sleeps of at least 1 ms, so about two seconds or more. The loop
        // stops at n or above but the result demands exactly n, so a surplus entry makes the wait
        // fail.
        for (int i = 0; i < 2000 && Queued(event) < n; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return Queued(event) == n;
    }

    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    USER_EVENT_HANDLE m_event = nullptr;
    // Tests pass these addresses to Complete, so the address is what picks the buffer to be
    // filled.
    uint8_t m_buffers[2][64] = {};
};

// The protocol tests run over both buses.
class EventTest : public CEventFixture, public ::testing::WithParamInterface<bool> {
protected:
    // False runs the test with a polling worker, true with the ready notice.
    bool ReadyNotice() const override { return GetParam(); }
};

class WorkerEventTest : public CEventFixture {
protected:
    // For behaviour that exists only where a worker thread polls the stream.
    bool ReadyNotice() const override { return false; }
};

class NoticeEventTest : public CEventFixture {
protected:
    // For behaviour that exists only where the bus tells of ready buffers itself.
    bool ReadyNotice() const override { return true; }
};

TEST_P(EventTest, FilledBuffersQueueOldestFirstAndKeepTheEventSetUntilTaken) {
    BUFFER_ID ids[2];
    EVENT_HANDLE event = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithBothQueued(ids, event));
    Bus().Complete(m_buffers[0]);
    Bus().Complete(m_buffers[1], GC_ERR_ERROR);  // an incomplete image is still delivered
    ASSERT_TRUE(WaitForQueued(event, 2));
    // The waits in this test have a timeout of zero, so they sample the event's state and do not
    // hide a late signal.
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_SUCCESS);
    // The event's descriptor is readable while the event is set, so a client can include it in its
    // own poll loop.
    pollfd readable{Portix_EventFd(m_event), POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 1);

    BUFFER_ID id = 0;
    uint32_t size = 0;
    // With size 0 the call fails and reports the size of an id. The entry is not consumed: two are
    // still counted below.
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, sizeof(BUFFER_ID));
    EXPECT_EQ(GCGetEventData(event, nullptr, &size), GC_ERR_SUCCESS);  // a peek
    EXPECT_EQ(Queued(event), 2u);
    ASSERT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_SUCCESS);     // one still queued
    // The entry is taken and its id is filled in although the call returns an error, so a client
    // must not drop the id on GC_ERR_ERROR.
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_ERROR);  // its delivery's status
    EXPECT_EQ(id, ids[1]);
    // Taking the last entry resets the client's event; until then it stayed set.
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_TIMEOUT);
    // An empty queue gives the same code as a failed delivery. The number in the queue, read
    // beforehand, tells the two apart.
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_ERROR);  // empty

    uint64_t fired = 0;
    // The fired count is a 64-bit value, unlike the 32-bit queue length. It counts deliveries and
    // does not go down when entries are taken.
    size = 8;
    EXPECT_EQ(GCGetEventInfo(event, EVENT_INFO_NUM_FIRED, nullptr, &fired, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(fired, 2u);
    // No information is defined under command 2, so it is a bad parameter and not an empty answer.
    EXPECT_EQ(GCGetEventInfo(event, 2, nullptr, &fired, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

TEST_P(EventTest, FlushEmptiesTheQueueAndWakesTheClient) {
    BUFFER_ID id;
    ASSERT_EQ(DSAnnounceBuffer(m_stream, m_buffers[0], 64, nullptr, &id), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The buffer must be seen in the queue before the flush; otherwise the flush could run first
    // and find nothing to remove.
    Bus().Complete(m_buffers[0]);
    ASSERT_TRUE(WaitForQueued(event, 1));
    ASSERT_EQ(GCEventFlush(event), GC_ERR_SUCCESS);
    EXPECT_EQ(Queued(event), 0u);
    // The client's event is set although the queue is empty, so a client waiting for a buffer gets
    // to run. After any wake-up it must be ready to find nothing, as the next call does.
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_SUCCESS);
    uint32_t size = sizeof(BUFFER_ID);
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_ERROR);
    uint64_t fired = 0;
    size = 8;
    GCGetEventInfo(event, EVENT_INFO_NUM_FIRED, nullptr, &fired, &size);
    EXPECT_EQ(fired, 1u);  // counted although flushed
    DSStopAcquisition(m_stream, 0);
    GCUnregisterEvent(event, 0);
}

// The client's event objects are handles like any other: one that Portix_CreateEvent did not
// hand out, or that was closed already, is refused and never deleted or signalled.
TEST_P(EventTest, ForgedAndClosedClientEventHandlesAreRefused) {
    platform::CEvent notFromPortix(true, false);  // deleting this would be a fault under ASan
    USER_EVENT_HANDLE closed = Portix_CreateEvent(1, 0);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(Portix_CloseEvent(closed), GC_ERR_SUCCESS);
    // Three kinds of bad handle: a real event object that was not created through the interface, a
    // handle closed before, and a live handle of another type. None may be treated as an event
    // merely because the pointer is not null.
    for (USER_EVENT_HANDLE bad : {static_cast<USER_EVENT_HANDLE>(&notFromPortix), closed,
                                  static_cast<USER_EVENT_HANDLE>(m_stream)}) {
        EXPECT_EQ(Portix_CloseEvent(bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(Portix_SetEvent(bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(Portix_ResetEvent(bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(Portix_WaitEvent(bad, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(Portix_EventFd(bad), -1);
        // Starts as null so that the check below shows the refused registration did not hand out
        // an object.
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, bad, &event), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(event, nullptr);
    }
    EXPECT_EQ(Portix_CloseEvent(nullptr), GC_ERR_INVALID_HANDLE);
    // The handle calls above included Portix_SetEvent on this object, so an unset state shows the
    // refusal came before the object was touched.
    EXPECT_EQ(notFromPortix.Wait(0), platform::WaitResult::Timeout) << "never signalled";
}

// Closing the client's handle while an event object signals it leaves the event alive for the
// worker until the object is unregistered.
TEST_P(EventTest, ClosingTheClientEventWhileRegisteredKeepsItAliveForTheWorker) {
    BUFFER_ID id;
    ASSERT_EQ(DSAnnounceBuffer(m_stream, m_buffers[0], 64, nullptr, &id), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(m_stream, id), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
    // From here on the registered event object is what keeps the underlying event alive; the
    // client's handle no longer does.
    ASSERT_EQ(Portix_CloseEvent(m_event), GC_ERR_SUCCESS);
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_INVALID_HANDLE) << "the handle is gone";
    // TearDown closes m_event. Null keeps it from passing on an old handle value, which a newly
    // created event might have taken over.
    m_event = nullptr;
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    Bus().Complete(m_buffers[0]);  // the worker sets the event it still holds
    ASSERT_TRUE(WaitForQueued(event, 1));
    uint32_t size = sizeof(BUFFER_ID);
    // Delivery does not depend on the client's handle: the buffer is still queued and can be taken
    // through the event object.
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

TEST_F(WorkerEventTest, AnIdleNewBufferEventDoesNotPollUntilAcquisitionStarts) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
    // Each wait on the stream lasts 10 ms, so a worker that kept polling would make around ten of
    // them in this time, well above the two allowed.
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(Bus().waits.load(), 2);  // one look, then asleep

    const int idle = Bus().waits.load();
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Starting the acquisition has to wake the sleeping worker. Two further waits are required,
    // since a single one could be a last look and not resumed polling.
    for (int i = 0; i < 2000 && Bus().waits.load() < idle + 2; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(Bus().waits.load(), idle + 2);  // polling again
    const int acquiring = Bus().waits.load();
    std::this_thread::sleep_for(100ms);
    // 100 ms holds ten waits of 10 ms, and two more are allowed for the edges. A worker spinning
    // without blocking would far exceed this.
    EXPECT_LE(Bus().waits.load() - acquiring, 12);  // each poll blocks 10 ms in the wait

    ASSERT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
    // The counter cannot be -1, so the loop runs at least once. It ends when two readings 20 ms
    // apart agree, longer than one 10 ms wait, which means the poll that was running at the stop
    // has finished.
    int stopped = -1;
    for (int i = 0; i < 100 && stopped != Bus().waits.load(); ++i) {  // the last poll ends
        stopped = Bus().waits.load();
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    // The steady value is the baseline, and one extra wait is tolerated for a worker that takes a
    // last look before sleeping.
    EXPECT_LE(Bus().waits.load() - stopped, 1);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

TEST_P(EventTest, ClosingTheDeviceStopsItsEventsWhichStayUnregistrable) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Gives a worker time to enter its wait, so the close happens while the stream is in use and
    // not before the worker got there.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    // Keeps TearDown from closing the device a second time.
    m_device = nullptr;
    EXPECT_EQ(DSQueueBuffer(m_stream, 1), GC_ERR_INVALID_HANDLE);  // the stream went with it
    // The event object outlives its stream: it can still be queried and reports an empty queue.
    EXPECT_EQ(Queued(event), 0u);
    // Closing the device does not release the event object, so the client still has to unregister
    // it.
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

TEST_P(EventTest, BufferInfoAndTheFixedStreamAnswers) {
    BUFFER_ID id;
    // Only the address is used. It must come back unchanged through BUFFER_INFO_USER_PTR.
    int userValue = 0;
    ASSERT_EQ(DSAnnounceBuffer(m_stream, m_buffers[0], 64, &userValue, &id), GC_ERR_SUCCESS);
    uint64_t width = 0;
    uint32_t size = 8;
    int32_t type = 0;
    ASSERT_EQ(DSGetBufferInfo(m_stream, id, BUFFER_INFO_WIDTH, &type, &width, &size),
              GC_ERR_SUCCESS);
    // The test sets neither this width nor the block id 7 checked below; both come from the fake
    // bus.
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(size, 8u);
    void* pointer = nullptr;
    // A pointer is returned by value, so the size is that of the pointer and not of what it points
    // to.
    size = sizeof(pointer);
    ASSERT_EQ(DSGetBufferInfo(m_stream, id, BUFFER_INFO_USER_PTR, &type, &pointer, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(pointer, &userValue);
    uint32_t blockId = 0;
    size = 4;
    ASSERT_EQ(DSGetBufferInfo(m_stream, id, BUFFER_INFO_BLOCK_ID, &type, &blockId, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(blockId, 7u);
    size = 8;
    // An unknown command and, on the next line, an unknown buffer id are told apart by their
    // codes. In both calls the stream handle itself is valid.
    EXPECT_EQ(DSGetBufferInfo(m_stream, id, 5, &type, &width, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSGetBufferInfo(m_stream, id + 1, 9, &type, &width, &size), GC_ERR_ERROR);

    // Starts nonzero so that the 0 below must have been written. The type is a one-byte bool, and
    // 9 fits in the lowest byte, so on a little-endian machine clearing that byte clears the whole
    // variable.
    uint32_t acquiring = 9;
    size = 8;
    EXPECT_EQ(DSGetStreamInfo(m_stream, STREAM_INFO_IS_GRABBING, &type, &acquiring, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(acquiring, 0u);
    // Fails even for index 0 with one buffer announced, so clients have to keep the ids they got
    // from DSAnnounceBuffer.
    EXPECT_EQ(DSGetBufferID(m_stream, 0, &id), GC_ERR_ERROR);
    EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);

    EVENT_HANDLE event = nullptr;
    // The event type is what is wrong here, hence a bad parameter; the next call has a valid type
    // on the wrong kind of handle.
    EXPECT_EQ(GCRegisterEvent(m_stream, 2, m_event, &event), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCRegisterEvent(m_device, EVENT_NEW_BUFFER, m_event, &event),
              GC_ERR_INVALID_HANDLE);  // a device is no data stream
}

// With a ready notice the event starts no thread and nothing polls the stream between the
// client's calls; a completed buffer sets the client's event at once (on the completing
// thread), and the client's own call takes it.
TEST_F(NoticeEventTest, WithAReadyNoticeNoThreadPollsAndTheClientIsWokenOnce) {
    BUFFER_ID ids[2];
    ASSERT_NO_FATAL_FAILURE(QueueBoth(ids));
    // Counted after the device is open and the buffers are queued, so a difference below can only
    // come from the registration.
    const size_t threads = ThreadCount();
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, m_event, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(ThreadCount(), threads) << "no worker thread";
    EXPECT_TRUE(Bus().HasNotice());
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Sampled after the start, so looks made while registering or starting do not count. The test
    // makes no event calls during the sleep, as such a call might itself look at the stream.
    const int waits = Bus().waits.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Bus().waits.load(), waits) << "nothing polls while the client does not call";
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_TIMEOUT);

    Bus().Complete(m_buffers[0]);  // the test's thread plays the engine's
    // No wait loop is needed here: Complete signals on the calling thread, so the event is already
    // set when it returns.
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_SUCCESS) << "set by the completion itself";
    BUFFER_ID id = 0;
    uint32_t size = sizeof(id);
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_TIMEOUT) << "reset with the last entry";
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_ERROR);

    // Completed before the client's take of the one before: the reset must not hide it.
    Bus().Complete(m_buffers[1]);
    // Buffer 1 was completed before buffer 0, so the ids are expected in that order: completion
    // decides the sequence, not the order of announcing.
    Bus().Complete(m_buffers[0]);
    size = sizeof(id);
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, ids[1]);
    // Taking an entry resets the event only if nothing else is ready. A reset without that check
    // would lose the signal for the second buffer, and the client would sleep with a buffer
    // waiting.
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_SUCCESS) << "one more is ready";
    EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, ids[0]);

    // Unregistered, the event is told no more and the stream's notice is free again.
    ASSERT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(Bus().HasNotice());
    EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
}

// Buffers filled before a stop stay deliverable after it, as a worker had queued them; a
// second event on the same stream polls with a worker and shares the buffers.
TEST_P(EventTest, BuffersFilledBeforeTheStopAreDeliveredAfterIt) {
    BUFFER_ID ids[2];
    EVENT_HANDLE event = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithBothQueued(ids, event));
    Bus().Complete(m_buffers[0]);
    Bus().Complete(m_buffers[1]);
    if (!ReadyNotice()) {
        // A worker stops polling once the acquisition stops, so it must have queued both buffers
        // by then. With a ready notice the client's calls take them, which also works after the
        // stop.
        ASSERT_TRUE(WaitForQueued(event, 2));  // the worker's, before the stop
    }
    ASSERT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(Queued(event), 2u);
    for (BUFFER_ID expected : ids) {
        BUFFER_ID id = 0;
        uint32_t size = sizeof(id);
        EXPECT_EQ(GCGetEventData(event, &id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(id, expected);
    }
    EXPECT_EQ(Portix_WaitEvent(m_event, 0), GC_ERR_TIMEOUT);

    EVENT_HANDLE second = nullptr;
    // A null client event is accepted: this event object has its own queue but signals nobody, so
    // it is observed through Queued.
    ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, nullptr, &second), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(m_stream, 0, GENTL_INFINITE), GC_ERR_SUCCESS);
    Bus().Complete(m_buffers[0]);
    // Which of the two events gets the buffer is a matter of timing, so only the sum is waited for
    // and checked.
    for (int i = 0; i < 2000 && Queued(event) + Queued(second) < 1; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Queued(event) + Queued(second), 1u) << "each buffer reaches one of the two";
    EXPECT_EQ(DSStopAcquisition(m_stream, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(second, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

// The generator turns the flag into a readable test name, so a failure shows at once which bus it
// ran over.
INSTANTIATE_TEST_SUITE_P(Polling, EventTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ReadyNotice") : std::string("Worker");
                         });

// ---- Device events ---------------------------------------------------------------------------

std::vector<uint8_t> EventDataPacket(uint16_t eventId, const std::vector<uint8_t>& data) {
    // Eight bytes of command header and sixteen of fixed event fields come before the data. The
    // length field leaves out the header: six data bytes give a packet of 30 bytes and a length of
    // 22.
    std::vector<uint8_t> packet(24 + data.size(), 0);
    packet[0] = 0x42;
    packet[1] = 0x01;
    wire::StoreBE16(packet.data() + 2, gvcp::GVCP_EVENTDATA_CMD);
    wire::StoreBE16(packet.data() + 4, static_cast<uint16_t>(16 + data.size()));
    wire::StoreBE16(packet.data() + 6, 0x0101);
    // Bytes 8 and 9 before the event id stay zero from the initial fill.
    wire::StoreBE16(packet.data() + 10, eventId);
    wire::StoreBE16(packet.data() + 12, 0);
    // The block id, which the decoding test expects back as 33.
    wire::StoreBE16(packet.data() + 14, 33);
    // The eight timestamp bytes all differ, so a change of byte order on the way to the client
    // would be noticed.
    for (int i = 0; i < 8; ++i) {
        packet[16 + i] = static_cast<uint8_t>(i + 1);
    }
    std::memcpy(packet.data() + 24, data.data(), data.size());
    return packet;
}

class DeviceEventTest : public FlatTest {
protected:
    // The cameras must be complete before FlatTest::SetUp uses the provider. The second is a
    // default camera with its own address, and its last MAC byte 0x0D has to match the device id
    // opened below. Both get a nonzero message port register.
    void SetUp() override {
        FAKE_CAMERA second;
        second.mac.bytes[5] = 0x0D;
        second.ip += 1;
        m_provider.cameras.push_back(second);
        for (FAKE_CAMERA& camera : m_provider.cameras) {
            camera.registers[gvcp::bootstrap::MCP] = kMessagePort;
        }
        FlatTest::SetUp();
        m_iface = OpenInterface();
        m_devices[0] = OpenDevice(m_iface);
        ASSERT_EQ(TLOpenDevice(m_iface, "Acme::X1::MAC00:30:53:0A:0B:0D", DEVICE_ACCESS_NONE,
                               &m_devices[1]),
                  GC_ERR_SUCCESS);
        // Event waits run on the real clock, each channel wait 2 ms.
        platform::SetClock(nullptr);
        // Written through the transport layer's port before any event is registered, so the short
        // wait is in force when the events start listening.
        const float waitMs = 2;
        uint32_t size = 4;
        ASSERT_EQ(GCWriteData(m_tl, 0, &waitMs, &size), GC_ERR_SUCCESS);
        for (DEV_HANDLE device : m_devices) {
            BusOf(device).SimulateWaits(true);
        }
        m_event = Portix_CreateEvent(1, 0);
    }
    // Both devices are closed before their interface, and the client's event after everything that
    // might signal it.
    void TearDown() override {
        for (DEV_HANDLE device : m_devices) {
            DevClose(device);
        }
        TLCloseInterface(m_iface);
        Portix_CloseEvent(m_event);
        FlatTest::TearDown();
    }
    static bool ChannelOpen(DEV_HANDLE device) {
        // Relies on a device handle being a pointer to the CDevice itself, so it must be called
        // only while that device is open.
        return static_cast<CDevice*>(device)->GetMessageChannel() != CNICManager::kInvalidSlot;
    }

    // Used twice: as the port stored in the cameras' registers and as the port the test packet is
    // sent to. The two must agree for the packet to arrive.
    static constexpr uint16_t kMessagePort = 5000;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_devices[2] = {};
    USER_EVENT_HANDLE m_event = nullptr;
};

TEST_F(DeviceEventTest, EachDeviceKeepsItsMessageChannelWhileItHasEvents) {
    EVENT_HANDLE a1 = nullptr;
    EVENT_HANDLE a2 = nullptr;
    EVENT_HANDLE b = nullptr;
    // Two events on the first device and one on the second, so that sharing within a device and
    // separation between devices are both covered.
    ASSERT_EQ(GCRegisterEvent(m_devices[0], EVENT_DEVICE_EVENT, m_event, &a1), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(m_devices[0], EVENT_DEVICE_EVENT, nullptr, &a2), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(m_devices[1], EVENT_DEVICE_EVENT, nullptr, &b), GC_ERR_SUCCESS);
    EXPECT_TRUE(ChannelOpen(m_devices[0]));
    EXPECT_TRUE(ChannelOpen(m_devices[1]));
    // The count is per device: the event on the second device is not included.
    EXPECT_EQ(_CVEvent::MessageChannelUsers(m_devices[0]), 2);

    EXPECT_EQ(GCUnregisterEvent(a1, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(ChannelOpen(m_devices[0]));  // a2 still listens
    // Removing the second device's only event closes its channel at once and leaves the first
    // device's open.
    EXPECT_EQ(GCUnregisterEvent(b, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(ChannelOpen(m_devices[1]));
    EXPECT_TRUE(ChannelOpen(m_devices[0]));
    // The last event of the first device goes, and only now does its channel close.
    EXPECT_EQ(GCUnregisterEvent(a2, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(ChannelOpen(m_devices[0]));
}

TEST_F(DeviceEventTest, EventPacketsArriveAsRecordsThatDecodeWithinTheirBounds) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_devices[0], EVENT_DEVICE_EVENT, m_event, &event), GC_ERR_SUCCESS);
    // The packet is sent as if from the camera, with its address and the GVCP port as the source.
    ASSERT_TRUE(BusOf(m_devices[0])
                    .Inject(kMessagePort, EventDataPacket(0x9001, {1, 2, 3, 4, 5, 6}),
                            devicetest::kCameraIp, gvcp::kGvcpPort));
    // The five seconds are only an upper limit; the wait returns as soon as the packet has been
    // queued.
    ASSERT_EQ(Portix_WaitEvent(m_event, 5000), GC_ERR_SUCCESS);
    uint8_t record[PORTIX_DEVICE_EVENT_SIZE] = {};
    uint32_t size = sizeof(record);
    // The record has a fixed size of 559 bytes, whatever the amount of event data. Here only six
    // bytes of its data area are in use.
    ASSERT_EQ(GCGetEventData(event, record, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 559u);

    uint16_t id = 0;
    uint32_t valueSize = 2;
    ASSERT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_ID, nullptr, &id, &valueSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(id, 0x9001);
    uint16_t blockId = 0;
    ASSERT_EQ(
        GCGetEventDataInfo(event, record, size, EVENT_DATA_BLOCK_ID, nullptr, &blockId, &valueSize),
        GC_ERR_SUCCESS);
    EXPECT_EQ(blockId, 33);
    uint8_t timestamp[8] = {};
    valueSize = 8;
    ASSERT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_TIMESTAMP, nullptr, timestamp,
                                 &valueSize),
              GC_ERR_SUCCESS);
    // The timestamp bytes come out in packet order, so converting them to a number is left to the
    // client.
    EXPECT_EQ(timestamp[0], 1);
    EXPECT_EQ(timestamp[7], 8);
    uint8_t data[600];
    // One byte too few for the six data bytes. The refused call changes valueSize to 6, and the
    // next call uses that value as it stands.
    valueSize = 5;
    EXPECT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_VALUE, nullptr, data, &valueSize),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(valueSize, 6u);
    ASSERT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_VALUE, nullptr, data, &valueSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(data[5], 6);
    // A record one byte short is refused even though the id lies near its start: the whole record
    // is required before any field is read.
    EXPECT_EQ(GCGetEventDataInfo(event, record, 558, EVENT_DATA_ID, nullptr, &id, &valueSize),
              GC_ERR_INVALID_BUFFER_SIZE);

    // A record whose length field claims more than its data area gives the area, no more.
    record[17] = 0xFF;
    // With both bytes of the length field at 0xFF it claims 65535 bytes, whichever byte comes
    // first.
    record[18] = 0xFF;
    valueSize = sizeof(data);
    ASSERT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_VALUE, nullptr, data, &valueSize),
              GC_ERR_SUCCESS);
    // The length field ends at byte 18, so the data area runs from byte 19 to the end: 559 - 19 =
    // 540. The output buffer has room for 600, so it is the record's own size that limits the
    // copy.
    EXPECT_EQ(valueSize, 540u);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
}

}  // namespace
