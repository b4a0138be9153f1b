/*
 * Moves image buffers between a client and an open receive stream and reports on that stream.
 * Announcing creates a record, queueing marks it or passes it to the stream, Start opens the
 * stream and hands over what was marked, WaitForBuffer fetches filled buffers, and queueing one of
 * those returns it for reuse. The flags queued, inEngine and delivered carry this cycle, while
 * m_acquiring tells the other methods whether the stream is in use. Status commands read a copy of
 * the statistics that waits and status calls refresh.
 */
#include "portix/managers/DriverStreamBuffers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "portix/api/Portix.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"

namespace {

// Manager-allocated buffers start on a page, as the engines lock whole pages anyway.
constexpr size_t kAllocationAlignment = 4096;

// GetStatus commands and the statistics fields they report (offset, width).
struct STATUS_FIELD {
    int command;
    size_t offset;
    size_t width;
};
// A row ties a command to the place and byte width of one counter, so GetStatus needs no branch
// for it. The width must be 4 or 8, the two sizes StatsValue can load. Two commands may share a
// counter, as STREAM_INFO_IMAGES_DELIVERED and STREAM_INFO_NUM_DELIVERED do.
constexpr STATUS_FIELD kStatusFields[] = {
    {STREAM_INFO_IMAGES_DELIVERED, offsetof(SVPATH_STREAM_STATS, imagesDelivered), 4},
    {STREAM_INFO_ELAPSED_MS, offsetof(SVPATH_STREAM_STATS, elapsedMs), 4},
    {STREAM_INFO_MISSING_MINUS_LATE, offsetof(SVPATH_STREAM_STATS, missingMinusLate), 4},
    {STREAM_INFO_BLOCK_IDS_SKIPPED, offsetof(SVPATH_STREAM_STATS, blockIdsSkipped), 4},
    {STREAM_INFO_LATE_PACKETS, offsetof(SVPATH_STREAM_STATS, latePackets), 4},
    {STREAM_INFO_MISSING_OUTSTANDING, offsetof(SVPATH_STREAM_STATS, missingOutstanding), 8},
    {STREAM_INFO_BLOCK_DURATION_US, offsetof(SVPATH_STREAM_STATS, latestBlockDurationUs), 8},
    {STREAM_INFO_INCOMPLETE_IMAGES, offsetof(SVPATH_STREAM_STATS, incompleteImages), 4},
    {STREAM_INFO_NUM_DELIVERED, offsetof(SVPATH_STREAM_STATS, imagesDelivered), 4},
    {STREAM_INFO_NUM_UNDERRUN, offsetof(SVPATH_STREAM_STATS, blocksLostNoBuffer), 4},
};

}  // namespace

// Takes a snapshot by value, so later changes to the image stream do not reach an acquisition
// configured from it. GetDeviceMAC must give a non-null pointer, and the index has to fit in 16
// bits, or the cast drops its upper part.
DRIVER_STREAM_PARAMETERS StreamParametersOf(const CImageStream& stream) {
    DRIVER_STREAM_PARAMETERS parameters;
    parameters.cameraMac = *stream.GetDeviceMAC();
    parameters.cameraAddress = stream.GetDeviceIP();
    parameters.hostPort = stream.GetHostPort();
    parameters.channel = static_cast<uint16_t>(stream.GetIndex());
    parameters.packetSize = stream.GetPacketSize();
    parameters.imageTimeMs = stream.GetMaxImageTime();
    parameters.resendWindowMs = stream.GetMaxRetransTime();
    parameters.resendEnable = stream.GetRetransEnabled();
    return parameters;
}

CDriverStreamBuffers::CDriverStreamBuffers(const DRIVER_STREAM_CALLS& calls, const char* owner)
    : m_calls(calls), m_owner(owner) {}

CDriverStreamBuffers::~CDriverStreamBuffers() {
    // The stream must not write into buffers after their manager is gone.
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    // Memory from AllocAndAnnounceBuffer is not freed here; RevokeBuffer is the method that frees
    // it.
    if (m_stream != nullptr) {
        m_calls.closeStream(m_stream);
        m_stream = nullptr;
    }
}

const char* CDriverStreamBuffers::Name(const char* operation) const {
    // The trace copies the name at once; one buffer per thread is enough.
    thread_local char name[96];
    // A long owner name is cut at 95 characters plus the terminator. The next call on the same
    // thread overwrites the text.
    std::snprintf(name, sizeof name, "%s::%s", m_owner.c_str(), operation);
    return name;
}

int CDriverStreamBuffers::GetStats(void* stats) {
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    if (m_stream == nullptr || stats == nullptr) {
        return 0;
    }
    // Asks the stream directly; the shared lock keeps Stop from closing the handle meanwhile. The
    // copy in m_stats is neither used nor updated.
    return m_calls.getStatistics(m_stream, static_cast<SVPATH_STREAM_STATS*>(stats)) != 0 ? 1 : 0;
}

bool CDriverStreamBuffers::SetReadyNotify(void (*routine)(void* context), void* context) {
    if (m_calls.setNotify == nullptr) {
        return false;
    }
    // Exclusive, so that routine and context change as a pair. The call has to wait until getImage
    // slices in progress have ended. With no stream open the pair is merely stored, and Start
    // installs it.
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    m_notify = routine;
    m_notifyContext = routine != nullptr ? context : nullptr;
    if (m_stream != nullptr) {
        m_calls.setNotify(m_stream, m_notify, m_notifyContext);
    }
    return true;
}

void CDriverStreamBuffers::RefreshStatsLocked() {
    SVPATH_STREAM_STATS fresh;
    // A failed request leaves the old copy and its old tick in place, so the figures stay readable
    // and a later status call tries again.
    if (m_stream != nullptr && m_calls.getStatistics(m_stream, &fresh) != 0) {
        const uint32_t now = platform::Clock().GetTickCount();
        std::lock_guard<std::mutex> guard(m_statsLock);
        m_stats = fresh;
        m_statsTick = now;
    }
}

void CDriverStreamBuffers::FreeBuffer(void* buffer) {
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    if (m_stream != nullptr && buffer != nullptr) {
        m_calls.freeBuffer(m_stream, buffer);
    }
}

// ---- Buffers ----------------------------------------------------------------------

int CDriverStreamBuffers::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer,
                                         uintptr_t* id) {
    if (buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, Name("AnnounceBuffer"));
    }
    std::lock_guard<std::mutex> guard(m_recordLock);
    const uintptr_t key = reinterpret_cast<uintptr_t>(buffer);
    // Announcing an address twice succeeds and gives the same id, but the first record stays: size
    // and user pointer of the second call are ignored. This keeps the flags of a buffer the stream
    // may already hold.
    if (m_buffers.count(key) == 0) {
        BUFFER_RECORD& entry = m_buffers[key];
        entry.record.info.SetBuffer(buffer);
        entry.record.info.SetSize(size);
        entry.record.info.SetBase(buffer);
        entry.record.info.SetUserPointer(userPointer);
        entry.record.info.clientSupplied = 1;
    }
    if (id != nullptr) {
        *id = key;
    }
    return GC_ERR_SUCCESS;
}

int CDriverStreamBuffers::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                                 uintptr_t* id) {
    // Rounds up to whole pages, since aligned_alloc wants a multiple of the alignment: 5000 bytes
    // become 8192, and 0 counts as 1 and becomes 4096. The record below keeps the size asked for,
    // not the rounded one.
    const size_t bytes = (std::max<size_t>(size, 1) + kAllocationAlignment - 1) /
                         kAllocationAlignment * kAllocationAlignment;
    void* block = std::aligned_alloc(kAllocationAlignment, bytes);
    if (block == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("AllocAndAnnounceBuffer"));
    }
    std::lock_guard<std::mutex> guard(m_recordLock);
    const uintptr_t key = reinterpret_cast<uintptr_t>(block);
    BUFFER_RECORD& entry = m_buffers[key];
    // The allocator may return an address whose earlier client buffer was freed without being
    // revoked; the reset clears what that record left behind, flags included.
    entry = BUFFER_RECORD{};
    entry.record.info.SetBuffer(block);
    entry.record.info.SetSize(size);
    entry.record.info.SetBase(block);
    entry.record.info.SetUserPointer(userPointer);
    entry.record.info.clientSupplied = 0;
    entry.allocated = true;
    if (buffer != nullptr) {
        *buffer = block;
    }
    if (id != nullptr) {
        *id = key;
    }
    return GC_ERR_SUCCESS;
}

// While acquiring, no buffer can be revoked, not even one that was never queued. On a refusal both
// outputs keep their former values.
int CDriverStreamBuffers::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("RevokeBuffer"));
    }
    // During an acquisition the stream may hold the buffer and write into it.
    if (m_acquiring.load() != 0) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("RevokeBuffer"));
    }
    if (buffer != nullptr) {
        *buffer = it->second.record.info.Buffer();
    }
    if (userPointer != nullptr) {
        *userPointer = it->second.record.info.UserPointer();
    }
    // Client memory stays with the client. For memory allocated here, the address handed out above
    // is no longer usable once this returns.
    if (it->second.allocated) {
        std::free(it->second.record.info.Buffer());
    }
    m_buffers.erase(it);
    return GC_ERR_SUCCESS;
}

int CDriverStreamBuffers::QueueBuffer(uintptr_t id) {
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("QueueBuffer"));
    }
    BUFFER_RECORD& entry = it->second;
    // Without a running stream, queueing just sets a mark for the next Start, so doing it twice
    // has no further effect.
    if (m_acquiring.load() == 0 || m_stream == nullptr) {
        entry.record.queued = 1;
        return GC_ERR_SUCCESS;
    }
    void* const address = entry.record.info.Buffer();
    if (entry.inEngine) {
        // A delivered buffer goes back into use; one the stream still fills or keeps
        // ready must not be handed over a second time.
        if (!entry.delivered) {
            return TRACE_RETURN(GC_ERR_ERROR, Name("QueueBuffer"));
        }
        // No second putBuffer is needed, as the stream has known this buffer since it was first
        // handed over. If the call fails, delivered stays true and the client can queue the buffer
        // again.
        if (m_calls.freeBuffer(m_stream, address) == 0) {
            return GC_ERR_ERROR;
        }
        entry.delivered = false;
        return GC_ERR_SUCCESS;
    }
    // First hand-over in this acquisition, for a buffer that was not queued when it started.
    // inEngine is set after the stream accepts, so a refused buffer can be tried again.
    if (m_calls.putBuffer(m_stream, address, entry.record.info.Size()) == 0) {
        return GC_ERR_ERROR;
    }
    entry.inEngine = true;
    entry.delivered = false;
    return GC_ERR_SUCCESS;
}

int CDriverStreamBuffers::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    // *size states the room at info and must cover a whole BUF_INFO; it is not written back.
    if (it == m_buffers.end() || info == nullptr || size == nullptr || *size < sizeof(BUF_INFO)) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("GetBufferInfo"));
    }
    std::memcpy(info, &it->second.record.info, sizeof(BUF_INFO));
    return GC_ERR_SUCCESS;
}

// ---- Acquisition ------------------------------------------------------------------

bool CDriverStreamBuffers::HandOverQueued() {
    // The caller holds the stream lock and has set m_stream. No record has inEngine set on entry,
    // because Stop and the failure path below clear it, so the flag marks just what this call
    // handed over.
    std::lock_guard<std::mutex> guard(m_recordLock);
    for (auto& [key, entry] : m_buffers) {
        if (entry.record.queued == 0) {
            continue;
        }
        if (m_calls.putBuffer(m_stream, entry.record.info.Buffer(), entry.record.info.Size()) ==
            0) {
            // Closing the stream takes every buffer back: all that this start handed over
            // count as queued again for the next one.
            for (auto& [other, put] : m_buffers) {
                if (put.inEngine) {
                    put.record.queued = 1;
                    put.inEngine = false;
                    put.delivered = false;
                }
            }
            return false;
        }
        entry.record.queued = 0;
        entry.inEngine = true;
        entry.delivered = false;
    }
    return true;
}

int CDriverStreamBuffers::Start(const std::function<void*()>& open) {
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    // A second start would open a second stream and lose the first with its buffers (and,
    // on the dedicated NIC, the first would go on taking every frame of the camera).
    if (m_acquiring.load() != 0 || m_stream != nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("StartAcquisition"));
    }
    // open runs under the exclusive lock, so it must not call a method of this object that takes
    // the stream lock.
    void* handle = open();
    if (handle == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("StartAcquisition"));
    }
    m_stream = handle;
    // A stored routine implies that setNotify exists, since SetReadyNotify stores nothing without
    // it. It is installed before buffers go in, so the first completion already finds it.
    if (m_notify != nullptr) {
        m_calls.setNotify(m_stream, m_notify, m_notifyContext);
    }
    if (!HandOverQueued()) {
        m_calls.closeStream(m_stream);
        m_stream = nullptr;
        return TRACE_RETURN(GC_ERR_ERROR, Name("StartAcquisition"));
    }
    if (m_notify != nullptr) {
        // The notice comes with the completion of a pending get-image request: the first one
        // is issued now (a poll, which a fresh stream cannot answer with a buffer).
        void* address = nullptr;
        uint32_t status = 0;
        SVPATH_BLOCK_INFO block;
        // Should the poll return a buffer after all, it goes straight back to the stream, because
        // no client is waiting for it yet.
        if (m_calls.getImage(m_stream, 0, &address, &status, &block) != 0) {
            m_calls.freeBuffer(m_stream, address);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_statsLock);
        // Cleared so that status calls do not report counters of the previous acquisition.
        m_stats = SVPATH_STREAM_STATS{};
    }
    // Set last, because waits and queue calls test this flag before using the stream; by now the
    // queued buffers are handed over. The failure paths above leave it at 0.
    m_acquiring = 1;
    GetErrorReporter().ClearError();
    return GC_ERR_SUCCESS;
}

int CDriverStreamBuffers::Stop() {
    if (m_acquiring.load() == 0) {
        return GC_ERR_SUCCESS;
    }
    // A wait in progress sees the flag within one slice and lets go of the stream.
    m_acquiring = 0;
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    if (m_calls.closeStream(m_stream) == 0) {
        // The stream is still open and still holds the buffers: the acquisition goes on.
        m_acquiring = 1;
        return TRACE_RETURN(GC_ERR_ERROR, Name("StopAcquisition"));
    }
    m_stream = nullptr;
    std::lock_guard<std::mutex> guard(m_recordLock);
    // Closing took the buffers from the stream. Unlike after a failed start, queued is not set
    // here, so the client has to queue them again for the next acquisition.
    for (auto& [key, entry] : m_buffers) {
        entry.inEngine = false;
        entry.delivered = false;
    }
    return GC_ERR_SUCCESS;
}

int CDriverStreamBuffers::WaitForBuffer(uint32_t timeoutMs, ACQ_INFO* info) {
    ACQ_INFO scratch{};
    // A null info is allowed: results then go to scratch, and the code below needs no further
    // tests.
    ACQ_INFO& out = info != nullptr ? *info : scratch;
    if (m_acquiring.load() == 0) {
        return GC_ERR_TIMEOUT;
    }
    out = ACQ_INFO{};

    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO block;
    uint32_t waited = 0;
    for (;;) {
        // Locked anew for each slice, which lets Stop take the lock in between. The state must be
        // tested again each time, since the stream may have closed after the previous slice.
        std::shared_lock<std::shared_mutex> lock(m_streamLock);
        if (m_acquiring.load() == 0 || m_stream == nullptr) {
            return GC_ERR_TIMEOUT;
        }
        // A wait refreshes the statistics copy as it begins; a poll (timeout 0) only when it
        // delivers, so that polls which find nothing cost no statistics request.
        if (waited == 0 && timeoutMs != 0) {
            RefreshStatsLocked();
        }
        // A timeout of 50 gives slices of 20, 20 and 10, and a timeout of 0 a single poll. The
        // minimum keeps waited from passing timeoutMs, so the subtraction cannot wrap. waited adds
        // up requested slices, not measured time.
        const uint32_t slice = std::min(timeoutMs - waited, kWaitSliceMs);
        if (m_calls.getImage(m_stream, slice, &address, &status, &block) != 0) {
            if (timeoutMs == 0) {
                RefreshStatsLocked();
            }
            break;
        }
        // timedOut speaks of this thread's latest getImage, so no other getImage may come between
        // the two. A failure of another kind ends the wait at once, however much time is left.
        if (!m_calls.timedOut()) {
            return TRACE_RETURN(GC_ERR_NO_DATA, Name("WaitForBuffer"));
        }
        waited += slice;
        if (waited >= timeoutMs) {
            return GC_ERR_TIMEOUT;
        }
    }

    // Set before the status is judged: a block that is incomplete or too large for its buffer
    // still occupies one, so the error code is returned along with that buffer.
    out.delivered = 1;
    int result = GC_ERR_SUCCESS;
    if (status == svpath::kBlockBufferTooSmall) {
        result = TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, Name("WaitForBuffer"));
    } else if (status == svpath::kBlockIncomplete) {
        result = TRACE_RETURN(GC_ERR_ERROR, Name("WaitForBuffer"));
    }

    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(reinterpret_cast<uintptr_t>(address));
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, Name("WaitForBuffer"));
    }
    BUFFER_RECORD& entry = it->second;
    // From here on QueueBuffer accepts this buffer again, whether the block was good or not.
    entry.delivered = true;
    out.buffer = entry.record.info;
    {
        std::lock_guard<std::mutex> stats(m_statsLock);
        out.SetImagesDelivered(m_stats.imagesDelivered.Get());
        out.SetBlocksLostNoBuffer(m_stats.blocksLostNoBuffer.Get());
        // One operand is widened first so that the sum is formed in 64 bits: 0xFFFFFFFF plus 1
        // gives 0x100000000 instead of 0.
        out.SetBlocksSkippedOrIncomplete(uint64_t{m_stats.blockIdsSkipped.Get()} +
                                         m_stats.incompleteImages.Get());
    }
    entry.record.info.info = block;
    const uint64_t format = block.PixelFormat();
    // Only the height in the kept record changes, for example from 1000 to 949; the local block
    // keeps the value the stream reported.
    if (format == kShortenedFormats[0] || format == kShortenedFormats[1]) {
        entry.record.info.info.SetSizeY(block.SizeY() - kShortenedLines);
    }
    return result;
}

// ---- Status -----------------------------------------------------------------------

uint64_t CDriverStreamBuffers::StatsValue(size_t offset, size_t width) {
    // When idle, the last copy is used as it stands, so counters of a finished acquisition remain
    // readable until the next Start clears them.
    if (m_acquiring.load() != 0) {
        bool stale;
        {
            // Held just for the comparison: RefreshStatsLocked takes this mutex itself, and the
            // stream lock has to come before it. A copy 10 ms old is still used, one of 11 ms is
            // refreshed.
            std::lock_guard<std::mutex> guard(m_statsLock);
            stale = platform::Clock().GetTickCount() - m_statsTick > kStatsMaxAgeMs;
        }
        if (stale) {
            std::shared_lock<std::shared_mutex> lock(m_streamLock);
            RefreshStatsLocked();
        }
    }
    std::lock_guard<std::mutex> guard(m_statsLock);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m_stats);
    return width == 8 ? wire::LoadLE<uint64_t>(bytes + offset)
                      : wire::LoadLE<uint32_t>(bytes + offset);
}

int CDriverStreamBuffers::GetStatus(int command, void* data, uint32_t* size, bool traceIdle) {
    const bool acquiring = m_acquiring.load() != 0;
    // For the counters, an idle call returns an error code but still fills size and data from the
    // last copy.
    int result = acquiring ? GC_ERR_SUCCESS : GC_ERR_ERROR;
    if (!acquiring && traceIdle) {
        TRACE_RETURN(GC_ERR_ERROR, Name("GetStatus"));
    }
    uint64_t value = 0;
    size_t width = 0;
    // Answers through the return code alone; size and data stay untouched.
    if (command == STREAM_INFO_STATE) {
        return result;
    }
    if (command == STREAM_INFO_IS_GRABBING) {
        value = static_cast<uint32_t>(m_acquiring.load());
        width = 4;
        result = GC_ERR_SUCCESS;
    } else if (command == STREAM_INFO_IMAGES_PER_SECOND) {
        width = 8;
        const double images = static_cast<double>(StatsValue(0, 4));
        const double seconds =
            static_cast<double>(StatsValue(offsetof(SVPATH_STREAM_STATS, elapsedMs), 4)) / 1000.0;
        // 150 images in 2500 ms give 60, and 100 images in 3000 ms give 33, as the fraction is
        // dropped. Up to and including one second the result is an error with value 0, which also
        // rules out a division by zero.
        if (seconds > 1.0) {
            value = static_cast<uint64_t>(images / seconds);
        } else {
            result = GC_ERR_ERROR;
            if (traceIdle) {
                TRACE_RETURN(GC_ERR_ERROR, Name("GetStatus"));
            }
        }
    } else {
        const auto field =
            std::find_if(std::begin(kStatusFields), std::end(kStatusFields),
                         [&](const STATUS_FIELD& f) { return f.command == command; });
        // An unknown command returns before either output is written.
        if (field == std::end(kStatusFields)) {
            return TRACE_RETURN(GC_ERR_ERROR, Name("GetStatus"));
        }
        width = field->width;
        value = StatsValue(field->offset, field->width);
        // A duration of 0 gives an error code, though the 0 and its width are still written below.
        if (command == STREAM_INFO_BLOCK_DURATION_US && value == 0) {
            result = TRACE_RETURN(GC_ERR_ERROR, Name("GetStatus"));
        }
    }
    // size is output only and is not read as a capacity, so data must have room for the command's
    // width, up to 8 bytes. Passing null data is a way to learn that width first.
    if (size != nullptr) {
        *size = static_cast<uint32_t>(width);
    }
    if (data != nullptr) {
        std::memcpy(data, &value, width);  // little-endian: the low bytes for a 4-byte value
    }
    return result;
}
