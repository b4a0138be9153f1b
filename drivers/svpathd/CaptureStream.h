// One capture stream: the buffers user mode handed over, the block being assembled in
// each of them, their deadlines, the requests waiting for finished images, the resend
// requests for missing packets and the stream's statistics. This is the capture engine
// proper; the control device (CSvpathDriver) creates one per open handle, and the
// dedicated-NIC driver is to reuse it with its own options.
//
// Frames: ProcessPacket gets the GVSP part of a frame that matched the stream and copies
// payload straight into the buffer of its block, at the place its packet id gives. A
// block is complete when its trailer came and every packet id up to its count has
// arrived; otherwise its deadlines (image time + resend window after its first packet,
// then the resend window again) end it as incomplete. Every length, id and offset from a
// packet is checked before use: what does not fit the block or the buffer is dropped and
// counted, never written.
//
// Owned by its driver; every method may be called from any thread. One lock per stream
// guards its buffers, requests, block state and statistics; the host's hooks (resend
// frames, request ids) are called under it and must only take leaf locks. Timer routines
// run on the deferred-call thread and take the same lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "drivers/svpathd/CopyRoutine.h"
#include "drivers/svpathd/PacketBitmap.h"
#include "drivers/svpathd/ResendPlanner.h"
#include "drivers/svpathd/StreamFrame.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"
#include "svpath/SvpathControl.h"

namespace svpathd {

using platform::kernel::CIrp;
using platform::kernel::NTSTATUS;
using platform::kernel::PCANCEL_ROUTINE;

// Debug print classes (LogMask bits).
constexpr uint32_t kLogErrors = 0x00000001;
constexpr uint32_t kLogWarnings = 0x00000002;
constexpr uint32_t kLogLife = 0x00000004;
constexpr uint32_t kLogEntryExit = 0x00000008;
constexpr uint32_t kLogBlockErrors = 0x00010000;
constexpr uint32_t kLogLoss = 0x00020000;
constexpr uint32_t kLogResend = 0x00040000;
constexpr uint32_t kLogPackets = 0x00080000;

// The classes as levels of the "svpathd" trace category (LUMENAR_TRACE=svpathd:2).
constexpr platform::kernel::LOG_CLASS_LEVEL kLogClassLevels[] = {
    {kLogErrors, platform::kTraceFailures}, {kLogWarnings, platform::kTraceProgress},
    {kLogLife, platform::kTraceProgress},   {kLogBlockErrors, platform::kTraceProgress},
    {kLogLoss, platform::kTraceProgress},   {kLogEntryExit, platform::kTraceDetail},
    {kLogResend, platform::kTraceDetail},   {kLogPackets, platform::kTraceDetail},
};

// The classic fixed resend limit: a block missing more packets than this asked
// for none. Reachable through RESEND_POLICY::packetLimit.
constexpr uint32_t kMaxResendPerBlock = 20;
// A finished block's id is remembered at least this long (or the resend window, if longer),
// so that its late packets and duplicates do not start it again.
constexpr uint64_t kFinishedMemoryMs = 50;
// Finished blocks remembered at most: enough for a resend window of blocks at high frame
// rates (200 ms at 1000 frames/s), as resends answered late keep coming that long.
constexpr size_t kFinishedBlocks = 256;

// The stream's configuration in host form.
struct CAPTURE_CONFIG {
    uint32_t cameraAddress = 0;  // as it lies in the IP header
    uint16_t port = 0;           // as it lies in the UDP header
    uint32_t frameSize = 0;      // stream channel packet size + 14; above 50
    uint8_t resendTemplate[svpath::kResendFrameSize] = {};
    uint32_t imageTimeMs = 0;
    uint32_t resendWindowMs = 0;
    bool resendEnabled = false;
};

// Where the engines differ.
struct CAPTURE_OPTIONS {
    // A new block takes the most recently queued free buffer instead of the oldest.
    bool takeNewestBuffer = false;
    // Only "Device memory overrun" is printed when false.
    bool messages = true;
    // When and how missing packets are asked for again.
    RESEND_POLICY resend;
};

// What a stream needs from its driver.
class ICaptureHost {
public:
    virtual ~ICaptureHost() = default;
    // Queues a resend request (a filled template) for the binding that delivered the
    // block's frames; must not send from inside the call.
    virtual void SendResend(void* binding, const uint8_t (&frame)[svpath::kResendFrameSize]) = 0;
    // The next GVCP request id for the camera; 0 when none can be had.
    virtual uint16_t NextRequestId(uint32_t cameraAddress) = 0;
};

// What a stream expects of the frames that follow, so that its receive edge knows whether it
// may sleep until the next trailer: blocks end with their trailer, but resent and late
// packets come after it.
struct FRAME_OUTLOOK {
    // A block has seen its end (its trailer, or its first chance ran out) and waits for
    // packets still, or has asked for packets again before its end.
    bool packetsAwaited = false;

    // Both outlooks at once.
    void Merge(const FRAME_OUTLOOK& other) {
        packetsAwaited = packetsAwaited || other.packetsAwaited;
    }
};

// Counts the record does not carry (tests and diagnostics).
struct CAPTURE_DIAGNOSTICS {
    uint64_t droppedPackets = 0;    // malformed, beyond the block or longer than a packet's share
    uint64_t resendRequests = 0;    // requests sent (each asks for one range of packets)
    uint64_t duplicatePackets = 0;  // arrived before in their block: neither placed nor counted
    uint64_t stalePackets = 0;      // of a block that had already ended
};

class CCaptureStream {
public:
    // instance identifies the stream in messages; log and host outlive the stream.
    CCaptureStream(ICaptureHost& host, const platform::kernel::CDebugLog& log, COPY_ROUTINE copy,
                   CAPTURE_OPTIONS options, const void* instance);
    // Completes every request it still holds as cancelled.
    ~CCaptureStream();
    CCaptureStream(const CCaptureStream&) = delete;
    CCaptureStream& operator=(const CCaptureStream&) = delete;

    // STATUS_INVALID_PARAMETER, configuration unchanged, for a frame size of 50 or less.
    NTSTATUS Configure(const CAPTURE_CONFIG& config);
    // A cheap test, without the lock, of whether a frame from this source to this port is
    // the stream's; false until the stream is configured.
    bool Matches(uint32_t sourceAddress, uint16_t destinationPort) const {
        return m_matchKey.load(std::memory_order_acquire) ==
               MatchKey(sourceAddress, destinationPort);
    }

    // The GVSP part of a matched frame of frameLength bytes, delivered through binding.
    // True when the stream claimed it (it still matches under the lock).
    bool ProcessPacket(uint32_t sourceAddress, uint16_t destinationPort, const uint8_t* gvsp,
                       size_t gvspLength, size_t frameLength, void* binding);
    // The frames of one batch (at most kMaxBatch), in arrival order, delivered through
    // binding: those that match the stream are taken under one lock and one reading of the
    // clock. Bit i of the result is set when the stream claimed frames[i].
    static constexpr size_t kMaxBatch = 64;
    uint64_t ProcessPackets(const STREAM_FRAME* frames, size_t count, void* binding);
    // The stream's expectation as of its latest change; lock-free.
    FRAME_OUTLOOK Outlook() const {
        return FRAME_OUTLOOK{m_packetsAwaited.load(std::memory_order_acquire)};
    }

    // Control requests. Each returns the final status or STATUS_PENDING (the request is
    // then held with cancel, and completed later).
    NTSTATUS PutBuffer(CIrp& irp, PCANCEL_ROUTINE cancel, void* cancelContext);
    NTSTATUS GetImage(CIrp& irp, PCANCEL_ROUTINE cancel, void* cancelContext);
    NTSTATUS FreeBuffer(uint32_t token);
    void ReadStatistics(SVPATH_STREAM_STATS& out);
    void ResetStatistics();
    // Completes every held request as cancelled and forgets the buffers.
    void CancelAll();
    // For a cancel routine: completes irp as cancelled if the stream holds it; true then.
    bool CancelRequest(CIrp& irp);

    CAPTURE_DIAGNOSTICS Diagnostics();

private:
    struct BUFFER_DESCRIPTOR;
    using DescriptorList = std::list<std::unique_ptr<BUFFER_DESCRIPTOR>>;

    // The stream's counters in native form; the record is written from them on request.
    struct COUNTERS {
        uint32_t imagesDelivered = 0;
        uint32_t imagesPerTime = 0;
        uint32_t packetsReceived = 0;
        uint32_t packetsMissing = 0;
        uint32_t missingMinusLate = 0;
        uint32_t latePackets = 0;
        uint64_t bytesReceived = 0;
        uint32_t incompleteImages = 0;
        uint32_t blocksLostNoBuffer = 0;
        uint32_t blockIdsSkipped = 0;
        uint32_t elapsedMs = 0;
        uint32_t elapsedAtLastPacketMs = 0;  // packets and bytes per ms are taken at packets
        uint8_t blockTimeFlag = 0;
        uint64_t missingOutstanding = 0;
        uint64_t latestDurationUs = 0;
        uint64_t payloadBytesCurrentBlock = 0;
        uint64_t durationSumUs = 0;
        uint64_t durationCount = 0;
        uint64_t latestDurationFromSecondUs = 0;
        uint64_t shortestDurationUs = 0;
        uint64_t longestDurationUs = 0;
    };

    static uint64_t MatchKey(uint32_t address, uint16_t port) {
        return uint64_t{1} << 63 | uint64_t{address} << 16 | port;
    }

    // All below run under m_lock.
    // Reads the clock for everything one entry (a batch, a timer expiry) does.
    void ReadClock();
    void ProcessLocked(const STREAM_FRAME& frame, void* binding);
    // Publishes what Outlook reads; after every change of the blocks' states.
    void PublishOutlookLocked();
    // The counter value at which the frame being processed arrived.
    uint64_t FrameArrivalCounter() const;
    BUFFER_DESCRIPTOR* FindBlock(uint16_t blockId);
    bool RecentlyFinished(uint16_t blockId) const;
    void RememberFinished(uint16_t blockId);
    BUFFER_DESCRIPTOR* StartBlock(uint16_t blockId, bool isLeader, void* binding);
    void HandleLeader(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet,
                      const uint8_t* gvsp, size_t length);
    void HandleTrailer(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet,
                       const uint8_t* gvsp, size_t length);
    void HandlePayload(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet, void* binding);
    void CountRecovered(BUFFER_DESCRIPTOR& block, uint32_t id);
    // Declares the block's certain gaps (all open ones with all) and asks for them.
    void Declare(BUFFER_DESCRIPTOR& block, bool all, void* binding);
    void Retry(BUFFER_DESCRIPTOR& block, uint64_t nowMs);
    // The block's end was seen, or can no longer be waited for: its missing packets are
    // asked for (at once when lossCertain, else after the reorder window) and its second
    // chance begins, unless it is whole.
    void EndFirstChance(BUFFER_DESCRIPTOR& block, bool lossCertain);
    // The ids from the highest seen up to the block's last one become a gap to declare.
    void OpenTail(BUFFER_DESCRIPTOR& block);
    // The block's size came (its leader or trailer) after its first chance had ended without
    // it: the packets past the highest seen could not be asked for then, and are now.
    void DeclareLearnedTail(BUFFER_DESCRIPTOR& block);
    void CompleteBlock(BUFFER_DESCRIPTOR& block);
    bool AllArrived(const BUFFER_DESCRIPTOR& block) const;
    // Arms the block's timer for the earliest of its deadline, reorder window and repeats.
    void Rearm(BUFFER_DESCRIPTOR& block);
    void StopBlock(BUFFER_DESCRIPTOR& block);
    // The statistics' elapsed time at the entry's clock reading.
    void SampleElapsed();
    void RequestResend(const BUFFER_DESCRIPTOR& block, uint32_t first, uint32_t last,
                       void* binding);
    void RecordBlockDuration();
    void Deliver(BUFFER_DESCRIPTOR& block, CIrp& irp);
    class CRequestSink;
    void UpdateElapsed();
    DescriptorList::iterator FindInList(DescriptorList& list, const CIrp& irp);

    void OnTimer(BUFFER_DESCRIPTOR& block, uint64_t generation);
    void Note(uint32_t classBits, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

    ICaptureHost& m_host;
    const platform::kernel::CDebugLog& m_log;
    const COPY_ROUTINE m_copy;
    const CAPTURE_OPTIONS m_options;
    const void* const m_instance;
    std::atomic<uint64_t> m_matchKey{0};
    std::atomic<bool> m_packetsAwaited{false};

    std::mutex m_lock;  // guards everything below
    bool m_configured = false;
    CAPTURE_CONFIG m_config;
    DescriptorList m_bufferList;  // free or filling
    DescriptorList m_readyList;   // ready or delivered
    std::deque<CIrp*> m_getImageList;
    BUFFER_DESCRIPTOR* m_current = nullptr;  // the block most recently started
    uint32_t m_lastBlockId = 0;
    bool m_lastBlockIdSet = false;
    bool m_previousBlockLost = false;
    uint64_t m_createdCounter = 0;
    uint64_t m_blockStartCounter = 0;
    uint64_t m_nowCounter = 0;    // the clock at the current entry (ReadClock)
    uint64_t m_nowMs = 0;         // the same in milliseconds
    uint64_t m_frequency = 1;     // of the counter, at the same reading
    uint64_t m_frameAgeNs = 0;    // of the frame being processed (STREAM_FRAME::ageNs)
    bool m_tracePackets = false;  // a line per packet is wanted (read once per entry)
    size_t m_blocksInUse = 0;     // descriptors assigned to a block
    struct FINISHED_BLOCK {
        uint16_t blockId = 0;
        bool valid = false;
        uint64_t atMs = 0;
    };
    std::array<FINISHED_BLOCK, kFinishedBlocks> m_finished{};
    size_t m_finishedNext = 0;
    COUNTERS m_counters;
    CAPTURE_DIAGNOSTICS m_diagnostics;
};

}  // namespace svpathd
