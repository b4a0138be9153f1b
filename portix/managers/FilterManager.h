// CFilterManager: the adapter manager of a bus on which the filter capture engine is bound
// ("Filter\" + the adapter's description). GVCP traffic goes through the inherited socket
// slots of CSocketManager; the image stream goes through the engine instead: the manager
// opens an engine stream through SVPATH at each acquisition start, hands the client's
// buffers to it and turns its filled buffers into buffer-wait results.
//
// The buffer id a client sees is the buffer's address. A buffer is in the engine's hands
// from the put that hands it over until the acquisition stops; the manager keeps track of
// that, and of which of those buffers the engine has delivered, so that a buffer is never
// handed over twice, nor revoked or freed while the engine may still write into it.
//
// Ownership: created with new and shared through AddRef/Release like every manager. It owns
// its engine stream and the memory of buffers it allocated itself (which outlives the
// manager, as alloc-and-announce buffers belong to the transport layer).
//
// Threads: QueueBuffer, GetStatus and GetStats may run on the client's thread while
// WaitForBuffer runs on an event thread. Announce, alloc-and-announce and revoke must not
// run while another thread waits on or queues to the same manager. Locks, in order: the
// stream lock (shared by the buffer operations, exclusive to start and stop), the record
// lock, the statistics lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "portix/managers/AcquisitionRecords.h"
#include "portix/protocol/SocketManager.h"
#include "svpath/SvpathControl.h"

// What an acquisition takes from its image stream (all that StartAcquisition reads of it).
struct FILTER_STREAM_PARAMETERS {
    _MAC_ADDR_TAG cameraMac{};
    uint32_t cameraAddress = 0;  // network order
    uint16_t hostPort = 0;       // host order
    uint16_t channel = 0;
    uint32_t packetSize = 0;  // stream channel packet size
    uint32_t imageTimeMs = 0;
    uint32_t resendWindowMs = 0;
    uint32_t resendEnable = 0;
};

class CFilterManager : public CSocketManager {
public:
    static constexpr const char* kNamePrefix = "Filter\\";
    static constexpr size_t kNamePrefixLength = 7;
    static constexpr int kNicType = 4;
    // Binding records asked of the setup library when buses are listed.
    static constexpr uint32_t kMaxBindings = 100;
    // A long buffer wait is split into slices of this length, so that a stop need not wait
    // for the whole of it.
    static constexpr uint32_t kWaitSliceMs = 20;
    // Pixel formats whose delivered height is stored 51 lines shorter.
    static constexpr uint64_t kShortenedFormats[2] = {0x02100001, 0x02100002};
    static constexpr uint64_t kShortenedLines = 51;

    // Appends "Filter\" + display name for every adapter whose filter binding is enabled,
    // after clearing the list; returns the number of adapters in the system. Without the
    // engine returns 0 and leaves the list alone.
    static int GetAdaptersList(std::vector<std::string>& names);

    // Valid when the engine is there; the adapter's address is looked up (GetIPAddress).
    explicit CFilterManager(const char* busName);
    // Closes the engine stream if one is still open; buffers the manager allocated stay.
    ~CFilterManager() override;

    int GetNICType() override { return kNicType; }
    int ConfigChannel(int streamIndex, uint8_t controlSlot, uint32_t deviceIp, uint16_t streamPort,
                      CDeviceRegisterAccess* access) override {
        return 1;
    }
    // Copies the engine stream's statistics (SVPATH_STREAM_STATS) to stats; 1 on success.
    int GetStats(int index, short kind, void* stats) override;
    int UnlockImage(int slot) override;
    int AllocateMemory(int count, int width, int height, uint32_t flags) override { return 1; }

    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) override;
    int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) override;
    int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                               uintptr_t* id) override;
    int QueueBuffer(uintptr_t id) override;
    int FlushQueue(int queueType) override;
    int GetStatus(int command, void* data, uint32_t* size) override;
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) override;
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override;
    int StopAcquisition(uint32_t flags) override;
    int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer) override;
    int GetIPAddress() override;
    uint16_t GetNextReqId(uint32_t ip) override;

    // StartAcquisition with the parameters of an image stream.
    int StartStream(const FILTER_STREAM_PARAMETERS& stream);
    static FILTER_STREAM_PARAMETERS ParametersOf(const CImageStream& stream);

    int IsAcquiring() const { return m_acquiring.load(); }
    // The configuration of the latest start (tests).
    const SVPATH_STREAM_CONFIG& StreamConfig() const { return m_config; }

private:
    struct BUFFER_RECORD {
        BUF_INFO_EX record{};
        bool allocated = false;  // the manager's own memory
        bool inEngine = false;   // handed over since the acquisition started
        bool delivered = false;  // given back by a wait and not queued again since
    };

    // Builds the engine stream's configuration for an acquisition of stream.
    void BuildConfig(const FILTER_STREAM_PARAMETERS& stream);
    // Hands every queued buffer to the new engine stream, in address order; false (and
    // every buffer of this start queued again) when one is refused.
    bool HandOverQueued();
    uint64_t StatsValue(size_t offset, size_t width);

    std::atomic<int> m_acquiring{0};
    SVPATH_STREAM_CONFIG m_config{};

    std::shared_mutex m_streamLock;  // guards m_stream
    void* m_stream = nullptr;

    std::mutex m_recordLock;  // guards m_buffers and m_slotBuffers
    std::map<uintptr_t, BUFFER_RECORD> m_buffers;
    void* m_slotBuffers[kNumImages] = {};

    std::mutex m_statsLock;  // guards m_stats
    SVPATH_STREAM_STATS m_stats{};
};
