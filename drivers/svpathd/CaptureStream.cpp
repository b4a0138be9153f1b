#include "drivers/svpathd/CaptureStream.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "drivers/svpathd/ResendFrame.h"
#include "gev/GvspBlock.h"
#include "platform/Clock.h"

namespace svpathd {

using platform::kernel::CompleteRequest;
using platform::kernel::CTimer;
using platform::kernel::STATUS_CANCELLED;
using platform::kernel::STATUS_INSUFFICIENT_RESOURCES;
using platform::kernel::STATUS_INVALID_PARAMETER;
using platform::kernel::STATUS_PENDING;
using platform::kernel::STATUS_SUCCESS;
using platform::kernel::STATUS_UNSUCCESSFUL;

namespace {

constexpr int32_t kStatusWithoutLeader = -1;  // started after a lost block without its leader

uint64_t Counter() {
    return platform::Clock().QueryPerformanceCounter();
}

// Milliseconds between two counter values.
uint32_t CounterMilliseconds(uint64_t from, uint64_t to) {
    const uint64_t frequency = platform::Clock().QueryPerformanceFrequency();
    const uint64_t perMs = frequency >= 1000 ? frequency / 1000 : 1;
    return static_cast<uint32_t>((to - from) / perMs);
}

}  // namespace

// One buffer handed over with a put request, and the block it is filling.
struct CCaptureStream::BUFFER_DESCRIPTOR {
    CIrp* putRequest = nullptr;  // pending for as long as the stream holds the buffer
    uint8_t* data = nullptr;     // the locked buffer
    uint64_t size = 0;
    uint32_t token = 0;  // names the buffer in image results and free requests
    bool delivered = false;
    bool inUse = false;  // assigned to blockId
    uint16_t blockId = 0;
    uint64_t timerGeneration = 0;  // the arming whose expiry may act on the block
    uint64_t armedAtMs = 0;
    uint64_t armedDueMs = CResendPlanner::kNever;  // when the armed timer expires
    uint64_t deadlineMs = 0;                       // the end of the current chance
    uint64_t tailDueMs = CResendPlanner::kNever;   // the reorder window at its end runs out
    uint32_t expectedCount = 0;
    bool firstChanceOver = false;
    bool trailerSeen = false;
    bool leaderSeen = false;  // packet id 0 belongs to the block as much as the others
    int32_t status = svpath::kBlockComplete;
    void* binding = nullptr;  // delivered the block's first frame
    SVPATH_BLOCK_INFO info;
    CPacketBitmap arrived;
    uint32_t arrivedPastBitmap = 0;  // ids too far out to be placed in the buffer at all
    uint32_t recovered = 0;          // declared missing, then arrived
    CResendPlanner resend;
    // Destroyed first: its destructor waits for a running expiry, which reads the above.
    std::unique_ptr<CTimer> timer;
};

CCaptureStream::CCaptureStream(ICaptureHost& host, const platform::kernel::CDebugLog& log,
                               COPY_ROUTINE copy, CAPTURE_OPTIONS options, const void* instance)
    : m_host(host),
      m_log(log),
      m_copy(copy),
      m_options(options),
      m_instance(instance),
      m_createdCounter(Counter()) {}

CCaptureStream::~CCaptureStream() {
    CancelAll();
}

void CCaptureStream::Note(uint32_t classBits, const char* format, ...) const {
    if (!m_options.messages) {
        return;
    }
    va_list args;
    va_start(args, format);
    m_log.PrintV(classBits, format, args);
    va_end(args);
}

NTSTATUS CCaptureStream::Configure(const CAPTURE_CONFIG& config) {
    // The payload share of a packet is frame size - 50: nothing less can be placed.
    if (config.frameSize <= svpath::kFrameOverhead) {
        Note(kLogErrors, "SVPATHD: SVPATHDConfigStream(): Invalid frame size %u\n",
             config.frameSize);
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_config = config;
    m_configured = true;
    m_matchKey.store(MatchKey(config.cameraAddress, config.port), std::memory_order_release);
    return STATUS_SUCCESS;
}

namespace {

uint32_t PacketSize(const CAPTURE_CONFIG& config) {
    return gvsp::PacketSizeFromFrameSize(config.frameSize);
}

// Payload packets that can start inside a buffer of size bytes.
uint32_t BitmapCapacity(const CAPTURE_CONFIG& config, uint64_t size) {
    const uint64_t share = gvsp::PayloadBytesPerPacket(PacketSize(config));
    if (share == 0) {
        return 0;
    }
    return static_cast<uint32_t>(
        std::min<uint64_t>((size + share - 1) / share, gvsp::kMaxPacketId));
}

}  // namespace

bool CCaptureStream::ProcessPacket(uint32_t sourceAddress, uint16_t destinationPort,
                                   const uint8_t* gvsp, size_t gvspLength, size_t frameLength,
                                   void* binding) {
    const STREAM_FRAME frame{sourceAddress, destinationPort, gvsp, gvspLength, frameLength};
    return ProcessPackets(&frame, 1, binding) != 0;
}

uint64_t CCaptureStream::ProcessPackets(const STREAM_FRAME* frames, size_t count, void* binding) {
    count = std::min(count, kMaxBatch);
    // Sorted out without the lock: a batch of another camera's frames costs nothing here.
    const uint64_t key = m_matchKey.load(std::memory_order_acquire);
    uint64_t matching = 0;
    for (size_t i = 0; i < count; ++i) {
        if (MatchKey(frames[i].sourceAddress, frames[i].destinationPort) == key) {
            matching |= uint64_t{1} << i;
        }
    }
    if (matching == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_configured) {
        return 0;
    }
    ReadClock();
    m_tracePackets = m_log.Enabled(kLogPackets);
    uint64_t claimed = 0;
    for (size_t i = 0; i < count; ++i) {
        const STREAM_FRAME& frame = frames[i];
        // Configured anew since the match: the frame is no longer the stream's.
        if ((matching >> i & 1) != 0 && m_config.cameraAddress == frame.sourceAddress &&
            m_config.port == frame.destinationPort) {
            m_frameAgeNs = frame.ageNs;
            ProcessLocked(frame, binding);
            claimed |= uint64_t{1} << i;
        }
    }
    if (claimed != 0) {
        CopyFence();  // the batch's streaming stores reach memory before the lock is let go
        SampleElapsed();
        PublishOutlookLocked();
    }
    return claimed;
}

void CCaptureStream::PublishOutlookLocked() {
    // Every block in use but the latest has had its first chance ended by its successor, so
    // it waits for resends; the latest does once it has seen its end, or while packets it
    // declared missing have not come, unless it gave resends up.
    bool awaited = m_blocksInUse > 1;
    const BUFFER_DESCRIPTOR* block = m_current;
    if (!awaited && block != nullptr && block->inUse && block->status != kStatusWithoutLeader &&
        !block->resend.GaveUp()) {
        awaited = block->trailerSeen || block->firstChanceOver ||
                  block->resend.Declared() > block->recovered;
    }
    m_packetsAwaited.store(awaited, std::memory_order_release);
}

uint64_t CCaptureStream::FrameArrivalCounter() const {
    // 128-bit: an age of hours times a GHz counter still fits.
    const unsigned __int128 ticks =
        static_cast<unsigned __int128>(m_frameAgeNs) * m_frequency / 1000000000u;
    const uint64_t since = m_nowCounter - m_createdCounter;
    return m_nowCounter - static_cast<uint64_t>(std::min<unsigned __int128>(ticks, since));
}

void CCaptureStream::ReadClock() {
    platform::IClock& clock = platform::Clock();
    const uint64_t frequency = clock.QueryPerformanceFrequency();
    m_nowCounter = clock.QueryPerformanceCounter();
    m_frequency = frequency != 0 ? frequency : 1;
    m_frameAgeNs = 0;
    // As platform::kernel::NowMilliseconds reckons, which the timers run by.
    m_nowMs = frequency >= 1000 ? m_nowCounter / (frequency / 1000)
                                : m_nowCounter * 1000 / (frequency != 0 ? frequency : 1);
}

void CCaptureStream::ProcessLocked(const STREAM_FRAME& frame, void* binding) {
    const uint8_t* gvsp = frame.gvsp;
    const size_t gvspLength = frame.gvspLength;
    if (gvspLength < gvsp::kHeaderSize) {
        Note(kLogErrors, "SVPATHD: Packet size too small: %u\n", static_cast<unsigned>(gvspLength));
        return;
    }
    const gvsp::PACKET_INFO packet = gvsp::ClassifyPacket(gvsp, gvspLength);
    if (m_tracePackets) {
        Note(kLogPackets, "[%u][%u]\n", packet.blockId, packet.packetId);
    }

    COUNTERS& c = m_counters;
    c.missingMinusLate = c.packetsMissing - c.latePackets;
    ++c.packetsReceived;
    c.bytesReceived += frame.frameLength;

    if (packet.kind == gvsp::EPacketKind::Invalid) {
        // A leader or trailer too short for its fields, or a packet id of 0 where only the
        // leader may have it: nothing of it can be read or placed.
        ++m_diagnostics.droppedPackets;
        Note(kLogBlockErrors, "SVPATHD: Malformed packet dropped: BID=%u PID=%u format %u\n",
             packet.blockId, packet.packetId, packet.packetFormat);
        return;
    }

    if (!m_lastBlockIdSet) {
        m_lastBlockId = 0x10000;  // no 16-bit id: the first block counts no gap
        m_lastBlockIdSet = true;
    } else if (m_lastBlockId <= 0xFFFF) {
        const gvsp::BLOCK_STEP step =
            gvsp::CompareBlockIds(static_cast<uint16_t>(m_lastBlockId), packet.blockId);
        if (step.order == gvsp::EBlockOrder::Gap) {
            c.blockIdsSkipped += step.skipped;
            Note(kLogLoss, "SVPATHD: Missing Block Ids [(prev)%u - (curr)%u]\n", m_lastBlockId,
                 packet.blockId);
        }
    }

    BUFFER_DESCRIPTOR* block = FindBlock(packet.blockId);
    if (block == nullptr) {
        if (RecentlyFinished(packet.blockId)) {
            // A resend answered after its block ended, or a duplicate: it must not start
            // the block again.
            ++m_diagnostics.stalePackets;
            return;
        }
        block = StartBlock(packet.blockId, packet.kind == gvsp::EPacketKind::Leader, binding);
        if (block == nullptr) {
            return;
        }
    }

    switch (packet.kind) {
        case gvsp::EPacketKind::Leader:
            HandleLeader(*block, packet, gvsp, gvspLength);
            break;
        case gvsp::EPacketKind::Trailer:
            HandleTrailer(*block, packet, gvsp, gvspLength);
            break;
        default:
            HandlePayload(*block, packet, binding);
            break;
    }
}

CCaptureStream::BUFFER_DESCRIPTOR* CCaptureStream::FindBlock(uint16_t blockId) {
    if (m_current != nullptr && m_current->inUse && m_current->blockId == blockId) {
        return m_current;
    }
    for (const auto& descriptor : m_bufferList) {
        if (descriptor->inUse && descriptor->blockId == blockId) {
            return descriptor.get();
        }
    }
    return nullptr;
}

bool CCaptureStream::RecentlyFinished(uint16_t blockId) const {
    const uint64_t now = m_nowMs;
    const uint64_t memory = std::max<uint64_t>(m_config.resendWindowMs, kFinishedMemoryMs);
    for (const FINISHED_BLOCK& finished : m_finished) {
        if (finished.valid && finished.blockId == blockId && now - finished.atMs < memory) {
            return true;
        }
    }
    return false;
}

void CCaptureStream::RememberFinished(uint16_t blockId) {
    m_finished[m_finishedNext] = {blockId, true, m_nowMs};
    m_finishedNext = (m_finishedNext + 1) % m_finished.size();
}

CCaptureStream::BUFFER_DESCRIPTOR* CCaptureStream::StartBlock(uint16_t blockId, bool isLeader,
                                                              void* binding) {
    // A new block ends its predecessor's first chance at once: its missing packets are
    // certain now, also when the new block finds no buffer.
    if (m_current != nullptr && m_current->inUse) {
        BUFFER_DESCRIPTOR& previous = *m_current;
        if (previous.status == kStatusWithoutLeader) {
            CompleteBlock(previous);  // discarded: its buffer is free for this block
        } else if (!previous.firstChanceOver) {
            EndFirstChance(previous, true);
        } else if (previous.tailDueMs != CResendPlanner::kNever) {
            previous.tailDueMs = CResendPlanner::kNever;
            Declare(previous, true, previous.binding);
            Rearm(previous);
        }
    }
    BUFFER_DESCRIPTOR* free = nullptr;
    const auto isFree = [](const std::unique_ptr<BUFFER_DESCRIPTOR>& d) { return !d->inUse; };
    if (m_options.takeNewestBuffer) {
        const auto it = std::find_if(m_bufferList.rbegin(), m_bufferList.rend(), isFree);
        free = it != m_bufferList.rend() ? it->get() : nullptr;
    } else {
        const auto it = std::find_if(m_bufferList.begin(), m_bufferList.end(), isFree);
        free = it != m_bufferList.end() ? it->get() : nullptr;
    }
    if (free == nullptr) {
        if (blockId != m_lastBlockId) {
            Note(kLogErrors, "SVPATHD: No free buffers\n");
            ++m_counters.blocksLostNoBuffer;
            m_lastBlockId = blockId;
        }
        m_previousBlockLost = true;
        return nullptr;
    }
    m_current = free;
    m_lastBlockId = blockId;

    BUFFER_DESCRIPTOR& block = *free;
    block.inUse = true;
    ++m_blocksInUse;
    block.blockId = blockId;
    block.expectedCount = 0;
    block.firstChanceOver = false;
    block.trailerSeen = false;
    block.leaderSeen = false;
    block.status = svpath::kBlockComplete;
    block.binding = binding;
    block.info = SVPATH_BLOCK_INFO{};
    const uint32_t capacity = BitmapCapacity(m_config, block.size);
    block.arrived.Reset(capacity);
    block.arrivedPastBitmap = 0;
    block.recovered = 0;
    block.resend.Reset(m_options.resend, capacity);
    block.tailDueMs = CResendPlanner::kNever;
    m_blockStartCounter = FrameArrivalCounter();
    SampleElapsed();
    if (m_previousBlockLost && !isLeader) {
        block.status = kStatusWithoutLeader;
    }
    m_previousBlockLost = false;
    // 64-bit: the two 32-bit times cannot overflow their sum.
    block.deadlineMs = m_nowMs + m_config.imageTimeMs + m_config.resendWindowMs;
    block.armedDueMs = CResendPlanner::kNever;
    Rearm(block);
    return free;
}

void CCaptureStream::HandleLeader(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet,
                                  const uint8_t* gvsp, size_t length) {
    if (block.leaderSeen) {
        ++m_diagnostics.duplicatePackets;
        return;
    }
    // Decoded into locals: the frame itself stays as received, for every stream to read.
    gvsp::LEADER_FIELDS leader;
    if (!gvsp::ReadLeader(gvsp, length, leader)) {
        return;
    }
    block.info = gvsp::MakeBlockInfo(packet.blockId, leader);
    Note(kLogPackets, "SVPATHD: Image size (leader): %u X %u\n", leader.sizeX, leader.sizeY);
    const bool sizeWasUnknown = block.expectedCount == 0;
    uint32_t count = 0;
    if (!block.trailerSeen) {
        block.expectedCount =
            gvsp::ExpectedPacketCount(PacketSize(m_config), leader, count) ? count : 0;
        block.resend.SetLastId(block.expectedCount);
    }
    block.leaderSeen = true;
    if (block.status == kStatusWithoutLeader) {
        return;
    }
    if (block.resend.Arrived(packet.packetId)) {
        CountRecovered(block, packet.packetId);
    }
    if (sizeWasUnknown && block.firstChanceOver) {
        DeclareLearnedTail(block);
    }
    // A leader asked for again may be the last piece: the block is whole now.
    if ((block.trailerSeen || block.firstChanceOver) && AllArrived(block)) {
        CompleteBlock(block);
    }
}

void CCaptureStream::HandleTrailer(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet,
                                   const uint8_t* gvsp, size_t length) {
    if (block.trailerSeen) {
        ++m_diagnostics.duplicatePackets;
        return;
    }
    if (block.resend.Next() == 0 && !block.leaderSeen && gvsp::IsDataOverrunTrailer(packet)) {
        m_log.Print(kLogLoss, "Device memory overrun\n");
        StopBlock(block);  // dropped: the buffer is free again, nothing is delivered
        return;
    }
    gvsp::TRAILER_FIELDS trailer;
    if (!gvsp::ReadTrailer(gvsp, length, trailer)) {
        return;
    }
    gvsp::ApplyTrailer(block.info, trailer);
    const bool sizeWasUnknown = block.expectedCount == 0;
    block.trailerSeen = true;
    block.expectedCount = packet.packetId - 1;  // the trailer carries n + 1, never 0
    block.resend.SetLastId(block.expectedCount);
    Note(kLogPackets, "SVPATHD: Image height (trailer): %u\n", trailer.sizeY);
    m_counters.payloadBytesCurrentBlock = 0;
    RecordBlockDuration();
    SampleElapsed();
    if (block.status == kStatusWithoutLeader) {
        CompleteBlock(block);  // discarded: the buffer is free again
        return;
    }
    if (!block.firstChanceOver) {
        // Packets just before the trailer may still be on their way: the gaps at the end
        // are given the reorder window.
        EndFirstChance(block, false);
        return;
    }
    // A trailer that came after a later block began, or after the first-chance timer.
    if (sizeWasUnknown) {
        DeclareLearnedTail(block);
    }
    if (AllArrived(block)) {
        CompleteBlock(block);
    }
}

void CCaptureStream::HandlePayload(BUFFER_DESCRIPTOR& block, const gvsp::PACKET_INFO& packet,
                                   void* binding) {
    if (block.status == kStatusWithoutLeader) {
        return;
    }
    const uint32_t id = packet.packetId;
    const gvsp::PLACEMENT placement = gvsp::PlacePayload(
        PacketSize(m_config), id, packet.payloadLength, block.size, block.expectedCount);
    const auto markArrived = [&] {
        if (id <= block.arrived.Capacity()) {
            return block.arrived.Set(id);
        }
        ++block.arrivedPastBitmap;
        return true;
    };
    switch (placement.result) {
        case gvsp::EPlacement::Placed:
            if (!markArrived()) {
                ++m_diagnostics.duplicatePackets;  // not copied again, not counted
                return;
            }
            {
                const size_t length = packet.payloadLength;
                uint8_t* destination = block.data + placement.offset;
                if (length > kCopyRoutineThreshold) {
                    m_copy(destination, packet.payload, length);
                } else if (length != 0) {
                    std::memcpy(destination, packet.payload, length);
                }
                m_counters.payloadBytesCurrentBlock += length;
            }
            break;
        case gvsp::EPlacement::BeyondBuffer:
            Note(kLogBlockErrors, "SVPATHD: Buffer too small for the image\n");
            if (block.status == svpath::kBlockComplete) {
                block.status = svpath::kBlockBufferTooSmall;
            }
            if (!markArrived()) {
                ++m_diagnostics.duplicatePackets;
                return;
            }
            break;
        default:
            // Beyond the block's last packet or longer than one packet's share: not part
            // of the image, so it neither fills nor opens a gap.
            ++m_diagnostics.droppedPackets;
            Note(kLogBlockErrors, "SVPATHD: Packet dropped: BID=%u PID=%u (%u bytes)\n",
                 packet.blockId, id, static_cast<unsigned>(packet.payloadLength));
            return;
    }

    CResendPlanner& resend = block.resend;
    if (!block.firstChanceOver) {
        const gvsp::PACKET_STEP step = gvsp::ComparePacketIds(resend.Next(), id);
        if (step.order == gvsp::EPacketOrder::Gap) {
            Note(kLogLoss,
                 "SVPATHD: SVPATHProcessStreamPacket(): Packed ID gap detected: BID=%u "
                 "[%u-%u](%u packets)\n",
                 block.blockId, step.missing.first, step.missing.last, step.missing.count);
        }
    }
    if (resend.Arrived(id)) {
        CountRecovered(block, id);
    }
    if (block.firstChanceOver || block.trailerSeen) {
        if (AllArrived(block)) {
            CompleteBlock(block);
        }
        return;
    }
    if (resend.DeclarationDue()) {
        Declare(block, false, binding);
        Rearm(block);
    }
}

void CCaptureStream::CountRecovered(BUFFER_DESCRIPTOR& block, uint32_t id) {
    ++block.recovered;
    COUNTERS& c = m_counters;
    ++c.latePackets;
    if (c.missingOutstanding > 0) {
        --c.missingOutstanding;
    }
    Note(kLogResend, "SVPATHD: Received retransmitted packet: BID=%u PID=%u\n", block.blockId, id);
}

// Hands a block's ranges to the camera through one binding.
class CCaptureStream::CRequestSink final : public IResendSink {
public:
    CRequestSink(CCaptureStream& stream, const BUFFER_DESCRIPTOR& block, void* binding)
        : m_stream(stream), m_block(block), m_binding(binding) {}
    void RequestPackets(uint32_t first, uint32_t last) override {
        m_stream.RequestResend(m_block, first, last, m_binding);
    }

private:
    CCaptureStream& m_stream;
    const BUFFER_DESCRIPTOR& m_block;
    void* m_binding;
};

void CCaptureStream::Declare(BUFFER_DESCRIPTOR& block, bool all, void* binding) {
    CRequestSink sink(*this, block, binding);
    CResendPlanner& resend = block.resend;
    const bool gaveUp = resend.GaveUp();
    const BLOCK_ARRIVALS arrivals{block.arrived, block.leaderSeen};
    const uint64_t now = m_nowMs;
    const uint32_t n = all ? resend.DeclareAll(arrivals, now, sink, m_config.resendEnabled)
                           : resend.DeclareCertain(arrivals, now, sink, m_config.resendEnabled);
    if (n == 0) {
        return;
    }
    COUNTERS& c = m_counters;
    c.packetsMissing += n;
    c.missingOutstanding += n;
    if (!gaveUp && resend.GaveUp()) {
        Note(kLogBlockErrors, "SVPATHD: Image has too many missing packets\n");
    }
}

void CCaptureStream::EndFirstChance(BUFFER_DESCRIPTOR& block, bool lossCertain) {
    block.firstChanceOver = true;
    OpenTail(block);
    if (AllArrived(block)) {
        CompleteBlock(block);
        return;
    }
    const uint64_t now = m_nowMs;
    block.deadlineMs = now + m_config.resendWindowMs;  // the second chance
    if (lossCertain || m_options.resend.reorderWindowMs == 0) {
        Declare(block, true, block.binding);
    } else if (block.resend.GapOpen()) {
        block.tailDueMs = now + m_options.resend.reorderWindowMs;
    }
    Rearm(block);
}

void CCaptureStream::OpenTail(BUFFER_DESCRIPTOR& block) {
    const gvsp::PACKET_RANGE tail = gvsp::MissingAtEnd(block.resend.Next(), block.expectedCount);
    if (tail.count != 0) {
        Note(kLogLoss,
             "SVPATHD: SVPATHImageTimerDpc(): Packed ID gap detected: [%u-%u](%u packets)\n",
             tail.first, tail.last, tail.count);
    }
    block.resend.EndAt(block.expectedCount);
}

void CCaptureStream::DeclareLearnedTail(BUFFER_DESCRIPTOR& block) {
    if (block.expectedCount == 0) {
        return;  // still unknown (a leader whose size could not be reckoned)
    }
    // The first chance ended because a later block began or the block's time ran out: the
    // tail is as certain as the gaps declared then, and the second chance is running.
    OpenTail(block);
    Declare(block, true, block.binding);
    Rearm(block);
}

bool CCaptureStream::AllArrived(const BUFFER_DESCRIPTOR& block) const {
    const uint32_t expected = block.expectedCount;
    if (expected == 0 || !block.leaderSeen) {
        return false;
    }
    const uint32_t capacity = block.arrived.Capacity();
    if (expected <= capacity) {
        return block.arrived.AllUpTo(expected);
    }
    // Packets past the buffer cannot be told apart, only counted; they are not in the
    // image anyway (the block has status 1).
    return block.arrived.AllUpTo(capacity) && block.arrivedPastBitmap >= expected - capacity;
}

void CCaptureStream::CompleteBlock(BUFFER_DESCRIPTOR& block) {
    CopyFence();  // the copies into the buffer are visible before it is handed on
    StopBlock(block);
    RememberFinished(block.blockId);
    if (block.status == kStatusWithoutLeader) {
        return;  // discarded: the buffer stays free
    }
    if (!AllArrived(block)) {
        if (block.status == svpath::kBlockComplete) {
            block.status = svpath::kBlockIncomplete;
        }
        m_counters.missingOutstanding = 0;
    }
    const auto it = std::find_if(m_bufferList.begin(), m_bufferList.end(),
                                 [&](const auto& d) { return d.get() == &block; });
    if (it != m_bufferList.end()) {
        m_readyList.splice(m_readyList.end(), m_bufferList, it);
    }
    if (m_getImageList.empty()) {
        Note(kLogWarnings, "SVPATHD: GetImageList empty, Stream %x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_instance)));
        return;
    }
    CIrp* request = m_getImageList.front();
    m_getImageList.pop_front();
    request->SetCancelRoutine(nullptr);  // unlinked under the lock: this completion is ours
    Deliver(block, *request);
    Note(kLogLife, "SVPATHD: Stream 0x%08X completed GetImage request.\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_instance)));
    CompleteRequest(*request, STATUS_SUCCESS, sizeof(SVPATH_IMAGE_RESULT));
    Note(kLogLife, "SVPATHD: Completed request for BID %u\n", block.blockId);
    Note(kLogLife, "SVPATHD: Freed buffer BID=%u\n", block.blockId);
}

void CCaptureStream::Deliver(BUFFER_DESCRIPTOR& block, CIrp& irp) {
    SVPATH_IMAGE_RESULT result{};
    result.userAddress.Set(block.token);
    result.status.Set(static_cast<uint32_t>(block.status));
    result.info = block.info;
    std::memcpy(irp.SystemBuffer(), &result, sizeof result);
    block.delivered = true;
    COUNTERS& c = m_counters;
    ++c.imagesDelivered;
    if (c.elapsedMs != 0) {
        c.imagesPerTime = c.imagesDelivered / c.elapsedMs;
    }
    if (block.status == svpath::kBlockBufferTooSmall || block.status == svpath::kBlockIncomplete) {
        ++c.incompleteImages;
    }
}

void CCaptureStream::Rearm(BUFFER_DESCRIPTOR& block) {
    uint64_t due = std::min(block.deadlineMs, block.tailDueMs);
    if (m_config.resendEnabled) {
        due = std::min(due, block.resend.RetryDueMs());
    }
    if (due >= block.armedDueMs) {
        return;  // the armed timer comes first; its expiry arms the next
    }
    const uint64_t now = m_nowMs;
    block.armedAtMs = now;
    block.armedDueMs = due;
    block.timer->Set(due > now ? due - now : 0, ++block.timerGeneration);
}

void CCaptureStream::StopBlock(BUFFER_DESCRIPTOR& block) {
    if (block.inUse) {
        --m_blocksInUse;
    }
    block.inUse = false;
    block.timer->Cancel();
    block.armedDueMs = CResendPlanner::kNever;
    ++block.timerGeneration;  // an expiry already queued finds the block gone
}

void CCaptureStream::OnTimer(BUFFER_DESCRIPTOR& block, uint64_t generation) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation != block.timerGeneration || !block.inUse) {
        return;  // stopped, completed or reused since this expiry was queued
    }
    ReadClock();
    const uint64_t now = m_nowMs;
    block.armedDueMs = CResendPlanner::kNever;
    if (now >= block.deadlineMs) {
        const unsigned elapsed = static_cast<unsigned>(now - block.armedAtMs);
        if (block.firstChanceOver) {
            Note(kLogResend,
                 "SVPATHD: SVPATHImageTimerDpc(): Second-chance timer (%u ms) for BID %u\n",
                 elapsed, block.blockId);
        } else {
            Note(kLogResend,
                 "SVPATHD: SVPATHImageTimerDpc(): First-chance timer (%u ms) for BID %u\n", elapsed,
                 block.blockId);
        }
        if (block.firstChanceOver || block.status == kStatusWithoutLeader) {
            CompleteBlock(block);
        } else {
            EndFirstChance(block, true);
        }
        PublishOutlookLocked();
        return;
    }
    if (block.tailDueMs <= now) {
        block.tailDueMs = CResendPlanner::kNever;
        Declare(block, true, block.binding);
    }
    if (m_config.resendEnabled && block.resend.RetryDueMs() <= now) {
        Retry(block, now);
    }
    Rearm(block);
    PublishOutlookLocked();
}

void CCaptureStream::Retry(BUFFER_DESCRIPTOR& block, uint64_t now) {
    CRequestSink sink(*this, block, block.binding);
    block.resend.Retry(BLOCK_ARRIVALS{block.arrived, block.leaderSeen}, now, sink);
}

void CCaptureStream::RequestResend(const BUFFER_DESCRIPTOR& block, uint32_t first, uint32_t last,
                                   void* binding) {
    const uint16_t requestId = m_host.NextRequestId(m_config.cameraAddress);
    if (requestId == 0) {
        return;  // no id to be had: this request is lost
    }
    uint8_t frame[svpath::kResendFrameSize];
    std::memcpy(frame, m_config.resendTemplate, sizeof frame);
    FillResendRequest(frame, requestId, block.blockId, first, last);
    Note(kLogPackets, "===> [%u][%u-%u]\n", block.blockId, first, last);
    ++m_diagnostics.resendRequests;
    m_host.SendResend(binding, frame);
}

void CCaptureStream::RecordBlockDuration() {
    // From the arrival of the block's first packet to that of its trailer (none when the
    // receive times disagree with the order the packets came in).
    const uint64_t end = FrameArrivalCounter();
    const unsigned __int128 ticks = end > m_blockStartCounter ? end - m_blockStartCounter : 0;
    const uint64_t t = static_cast<uint64_t>(ticks * 1000000 / m_frequency);
    COUNTERS& c = m_counters;
    c.latestDurationUs = t;
    if (c.blockTimeFlag == 0) {
        c.shortestDurationUs = t;
        c.blockTimeFlag = 1;
        return;
    }
    ++c.durationCount;
    c.durationSumUs += t;
    c.latestDurationFromSecondUs = t;
    c.longestDurationUs = std::max(c.longestDurationUs, t);
    c.shortestDurationUs = std::min(c.shortestDurationUs, t);
}

void CCaptureStream::UpdateElapsed() {
    m_counters.elapsedMs = CounterMilliseconds(m_createdCounter, Counter());
}

void CCaptureStream::SampleElapsed() {
    m_counters.elapsedMs = CounterMilliseconds(m_createdCounter, m_nowCounter);
    m_counters.elapsedAtLastPacketMs = m_counters.elapsedMs;
}

NTSTATUS CCaptureStream::PutBuffer(CIrp& irp, PCANCEL_ROUTINE cancel, void* cancelContext) {
    platform::kernel::CLockedBuffer* mdl = irp.MdlAddress();
    if (mdl == nullptr) {
        Note(kLogErrors, "SVPATHD: SVPATHDCPutBuffer(): Irp->MdlAddress NULL\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (mdl->SystemAddress() == nullptr) {
        Note(kLogErrors, "SVPATHD: SVPATHDCPutBuffer(): Failed to lock down image buffer\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::unique_ptr<BUFFER_DESCRIPTOR> descriptor(new (std::nothrow) BUFFER_DESCRIPTOR);
    if (!descriptor) {
        Note(kLogErrors, "SVPATHD: SVPATHDCPutBuffer(): Failed to allocate buffer descriptor\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    descriptor->putRequest = &irp;
    descriptor->data = mdl->SystemAddress();
    descriptor->size = mdl->Length();
    descriptor->token = mdl->Token();
    BUFFER_DESCRIPTOR* raw = descriptor.get();
    descriptor->timer =
        std::make_unique<CTimer>([this, raw](uint64_t generation) { OnTimer(*raw, generation); });

    std::lock_guard<std::mutex> guard(m_lock);
    if (m_configured) {
        descriptor->arrived.Reset(BitmapCapacity(m_config, descriptor->size));
    }
    irp.MarkPending();
    if (!irp.ArmCancelRoutine(cancel, cancelContext)) {
        return STATUS_CANCELLED;
    }
    m_bufferList.push_back(std::move(descriptor));
    Note(kLogLife, "SVPATHD: Put buffer with user address: 0x%08X\n", raw->token);
    return STATUS_PENDING;
}

NTSTATUS CCaptureStream::GetImage(CIrp& irp, PCANCEL_ROUTINE cancel, void* cancelContext) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& descriptor : m_readyList) {
        if (!descriptor->delivered) {
            UpdateElapsed();
            Deliver(*descriptor, irp);
            irp.SetInformation(sizeof(SVPATH_IMAGE_RESULT));
            Note(kLogLife, "SVPATHD: Completed request for BID %u\n", descriptor->blockId);
            Note(kLogLife, "SVPATHD: Completed request for buffer 0x%08X\n", descriptor->token);
            return STATUS_SUCCESS;
        }
    }
    // Queued under the same lock that block completion takes: a block finishing now
    // either is found above or finds this request.
    irp.MarkPending();
    if (!irp.ArmCancelRoutine(cancel, cancelContext)) {
        return STATUS_CANCELLED;
    }
    m_getImageList.push_back(&irp);
    Note(kLogLife, "SVPATHD: Inserted to GetImageList Stream %x\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_instance)));
    return STATUS_PENDING;
}

NTSTATUS CCaptureStream::FreeBuffer(uint32_t token) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_readyList.begin(); it != m_readyList.end(); ++it) {
        BUFFER_DESCRIPTOR& descriptor = **it;
        if (descriptor.delivered && descriptor.token == token) {
            descriptor.delivered = false;
            m_bufferList.splice(m_bufferList.end(), m_readyList, it);
            Note(kLogLife,
                 "SVPATHD: SVPATHDCFreeBuffer(): Moved Buffer form ReadyList to BufferList user "
                 "add %x\n",
                 token);
            Note(kLogLife, "SVPATHD: Freed buffer BID=%u\n", descriptor.blockId);
            return STATUS_SUCCESS;
        }
    }
    Note(kLogErrors, "SVPATHD: SVPATHDCFreeBuffer(): Invalid buffer\n");
    return STATUS_UNSUCCESSFUL;
}

void CCaptureStream::ReadStatistics(SVPATH_STREAM_STATS& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    const COUNTERS& c = m_counters;
    out = SVPATH_STREAM_STATS{};
    out.imagesDelivered.Set(c.imagesDelivered);
    out.imagesPerTime.Set(c.imagesPerTime);
    out.packetsReceived.Set(c.packetsReceived);
    out.packetsMissing.Set(c.packetsMissing);
    out.missingMinusLate.Set(c.missingMinusLate);
    out.latePackets.Set(c.latePackets);
    out.bytesReceived.Set(c.bytesReceived);
    if (c.elapsedAtLastPacketMs != 0) {
        out.packetsPerMs.Set(c.packetsReceived / c.elapsedAtLastPacketMs);
        out.bytesPerMs.Set(static_cast<uint32_t>(c.bytesReceived / c.elapsedAtLastPacketMs));
    }
    out.incompleteImages.Set(c.incompleteImages);
    out.blocksLostNoBuffer.Set(c.blocksLostNoBuffer);
    out.blockIdsSkipped.Set(c.blockIdsSkipped);
    out.elapsedMs.Set(c.elapsedMs);
    out.blockTimeFlag = c.blockTimeFlag;
    out.missingOutstanding.Set(c.missingOutstanding);
    out.latestBlockDurationUs.Set(c.latestDurationUs);
    out.payloadBytesCurrentBlock.Set(c.payloadBytesCurrentBlock);
    out.durationSumUs.Set(c.durationSumUs);
    out.durationCount.Set(c.durationCount);
    out.latestDurationFromSecondUs.Set(c.latestDurationFromSecondUs);
    out.shortestDurationUs.Set(c.shortestDurationUs);
    out.longestDurationUs.Set(c.longestDurationUs);
}

void CCaptureStream::ResetStatistics() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_counters = COUNTERS{};
}

void CCaptureStream::CancelAll() {
    DescriptorList released;
    std::deque<CIrp*> requests;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& descriptor : m_bufferList) {
            StopBlock(*descriptor);
        }
        for (const auto& descriptor : m_readyList) {
            StopBlock(*descriptor);
        }
        released.splice(released.end(), m_bufferList);
        released.splice(released.end(), m_readyList);
        requests.swap(m_getImageList);
        m_current = nullptr;
        PublishOutlookLocked();
    }
    // Unlinked under the lock: a cancel routine running now finds nothing and leaves the
    // completion to us.
    for (const auto& descriptor : released) {
        descriptor->putRequest->SetCancelRoutine(nullptr);
        CompleteRequest(*descriptor->putRequest, STATUS_CANCELLED, 0);
    }
    for (CIrp* request : requests) {
        request->SetCancelRoutine(nullptr);
        CompleteRequest(*request, STATUS_CANCELLED, 0);
    }
    // Timers are destroyed outside the lock: their destructors wait for a running expiry.
    released.clear();
}

CCaptureStream::DescriptorList::iterator CCaptureStream::FindInList(DescriptorList& list,
                                                                    const CIrp& irp) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& d) { return d->putRequest == &irp; });
}

bool CCaptureStream::CancelRequest(CIrp& irp) {
    std::unique_ptr<BUFFER_DESCRIPTOR> released;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto request = std::find(m_getImageList.begin(), m_getImageList.end(), &irp);
        if (request != m_getImageList.end()) {
            m_getImageList.erase(request);
            found = true;
        } else {
            for (DescriptorList* list : {&m_bufferList, &m_readyList}) {
                const auto it = FindInList(*list, irp);
                if (it != list->end()) {
                    released = std::move(*it);
                    list->erase(it);
                    StopBlock(*released);
                    if (m_current == released.get()) {
                        m_current = nullptr;
                    }
                    PublishOutlookLocked();
                    found = true;
                    break;
                }
            }
        }
    }
    if (found) {
        CompleteRequest(irp, STATUS_CANCELLED, 0);
    }
    return found;
}

CAPTURE_DIAGNOSTICS CCaptureStream::Diagnostics() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_diagnostics;
}

}  // namespace svpathd
