// CDriverStreamBuffers: what the two accelerated receive managers share of their image
// stream: the announced buffers (keyed by address, which is also their id), the engine or
// driver stream opened at each acquisition start, the hand-over of queued buffers, buffer
// waits, the statistics copy and the status commands. The filter manager drives the
// filter engine through SVPATH, the dedicated-NIC manager the Lanedrive driver through
// LaneIf; both access libraries take and return the same records, so the calls are a
// small table (DRIVER_STREAM_CALLS).
//
// A buffer is in the stream's hands from the put that hands it over until the acquisition
// stops; the keeper tracks that, and which of those buffers the stream has delivered, so
// that a buffer is never handed over twice, nor revoked or freed while the stream may
// still write into it.
//
// Ownership: owned by its manager. It owns the stream it opened and the memory of buffers
// it allocated itself (which outlives it, as alloc-and-announce buffers belong to the
// transport layer).
//
// Threads: QueueBuffer, GetStatus and GetStats may run on the client's thread while
// WaitForBuffer runs on an event thread. Announce, alloc-and-announce and revoke must not
// run while another thread waits on or queues to the same manager. Locks, in order: the
// stream lock (shared by the buffer operations, exclusive to start and stop), the record
// lock, the statistics lock.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "portix/protocol/AcquisitionRecords.h"
#include "svpath/SvpathControl.h"

class CImageStream;

// What an acquisition takes from its image stream (all that a start reads of it).
struct DRIVER_STREAM_PARAMETERS {
    _MAC_ADDR_TAG cameraMac{};
    uint32_t cameraAddress = 0;  // network order
    uint16_t hostPort = 0;       // host order
    uint16_t channel = 0;
    uint32_t packetSize = 0;  // stream channel packet size
    uint32_t imageTimeMs = 0;
    uint32_t resendWindowMs = 0;
    uint32_t resendEnable = 0;
};
DRIVER_STREAM_PARAMETERS StreamParametersOf(const CImageStream& stream);

// Fills a stream configuration record (SVPATH_STREAM_CONFIG or LD_STREAM_CONFIG: the same
// fields at different places) for an acquisition of stream on an adapter with this MAC and
// address (network order); the resend template asks the camera to answer the adapter.
template <class CONFIG>
CONFIG MakeStreamConfig(const DRIVER_STREAM_PARAMETERS& stream, const _MAC_ADDR_TAG& adapterMac,
                        uint32_t adapterAddress) {
    CONFIG config{};
    svpath::RESEND_TEMPLATE_FIELDS fields{};
    fields.cameraMac = stream.cameraMac;
    fields.adapterMac = adapterMac;
    fields.adapterAddress = adapterAddress;
    fields.cameraAddress = stream.cameraAddress;
    fields.streamChannel = stream.channel;
    svpath::BuildResendTemplate(fields, config.resendTemplate);
    config.SetCameraAddress(stream.cameraAddress);
    config.SetPort(htons(stream.hostPort));
    config.frameSize.Set(stream.packetSize + 14);
    config.imageTime.Set(stream.imageTimeMs);
    config.resendWindow.Set(stream.resendWindowMs);
    config.resendEnable = static_cast<uint8_t>(stream.resendEnable);
    return config;
}

struct DRIVER_STREAM_CALLS {
    int (*closeStream)(void* stream);
    int (*putBuffer)(void* stream, void* buffer, uint32_t size);
    int (*getImage)(void* stream, uint32_t timeoutMs, void** userAddress, uint32_t* status,
                    SVPATH_BLOCK_INFO* info);
    // Whether the latest failed getImage of this thread ran out of time.
    bool (*timedOut)();
    int (*freeBuffer)(void* stream, void* buffer);
    int (*getStatistics)(void* stream, SVPATH_STREAM_STATS* out);
    // Installs (null: removes) the routine told of the stream's request completions; null
    // when the access library has none (buffer waits then block in getImage).
    int (*setNotify)(void* stream, void (*routine)(void* context), void* context);
};

class CDriverStreamBuffers {
public:
    // A long buffer wait is split into slices of this length, so that a stop need not wait
    // for the whole of it.
    static constexpr uint32_t kWaitSliceMs = 20;
    // GetStatus refreshes a statistics copy older than this while acquiring, so that the
    // figures move on also while no wait runs (a client whose buffers are all held, or one
    // told of buffers by a ready notice, which waits only with timeout 0).
    static constexpr uint32_t kStatsMaxAgeMs = 10;
    // Pixel formats whose delivered height is stored 51 lines shorter.
    static constexpr uint64_t kShortenedFormats[2] = {0x02100001, 0x02100002};
    static constexpr uint64_t kShortenedLines = 51;

    // owner names the manager class in traces ("CFilterManager").
    CDriverStreamBuffers(const DRIVER_STREAM_CALLS& calls, const char* owner);
    // Closes the stream if one is still open.
    ~CDriverStreamBuffers();
    CDriverStreamBuffers(const CDriverStreamBuffers&) = delete;
    CDriverStreamBuffers& operator=(const CDriverStreamBuffers&) = delete;

    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id);
    int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer);
    int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer, uintptr_t* id);
    int QueueBuffer(uintptr_t id);
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size);
    // Opens a stream with open (null: refused) and hands every queued buffer to it, in
    // address order. A failure leaves no stream open and every buffer queued as before.
    int Start(const std::function<void*()>& open);
    int Stop();
    int WaitForBuffer(uint32_t timeoutMs, ACQ_INFO* info);
    // traceIdle: a call while not acquiring traces GC_ERR_ERROR too.
    int GetStatus(int command, void* data, uint32_t* size, bool traceIdle);
    // Copies the stream's statistics to stats; 1 on success, 0 without a stream.
    int GetStats(void* stats);
    // Tells routine(context), on the engine's thread, of the filled buffers of the stream
    // open now and of those opened later: a WaitForBuffer with timeout 0 then takes the
    // buffer. Null removes it; a removed routine runs no more when this returns. False when
    // the access library offers no such notice.
    bool SetReadyNotify(void (*routine)(void* context), void* context);
    // Gives a delivered buffer back to the stream (if one is open).
    void FreeBuffer(void* buffer);

    int IsAcquiring() const { return m_acquiring.load(); }

private:
    struct BUFFER_RECORD {
        BUF_INFO_EX record{};
        bool allocated = false;  // the manager's own memory
        bool inEngine = false;   // handed over since the acquisition started
        bool delivered = false;  // given back by a wait and not queued again since
    };

    bool HandOverQueued();
    // Copies the open stream's statistics (the stream lock held).
    void RefreshStatsLocked();
    uint64_t StatsValue(size_t offset, size_t width);
    const char* Name(const char* operation) const;

    const DRIVER_STREAM_CALLS m_calls;
    const std::string m_owner;
    std::atomic<int> m_acquiring{0};

    std::shared_mutex m_streamLock;  // guards m_stream and the ready notice
    void* m_stream = nullptr;
    void (*m_notify)(void* context) = nullptr;
    void* m_notifyContext = nullptr;

    std::mutex m_recordLock;  // guards m_buffers
    std::map<uintptr_t, BUFFER_RECORD> m_buffers;

    std::mutex m_statsLock;  // guards m_stats and m_statsTick
    SVPATH_STREAM_STATS m_stats{};
    uint32_t m_statsTick = 0;  // tick count of the latest refresh
};
