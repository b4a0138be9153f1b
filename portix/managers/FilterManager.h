// CFilterManager: the adapter manager of a bus on which the filter capture engine is bound
// ("Filter\" + the adapter's description). GVCP traffic goes through the inherited socket
// slots of CSocketManager; image streams go through the engine instead: each image stream
// of the bus has a receiver of its own (CreateStreamReceiver), which opens an engine stream
// through SVPATH at each acquisition start, hands the client's buffers to it and turns its
// filled buffers into buffer-wait results (CDriverStreamBuffers, shared with the
// dedicated-NIC manager). So several cameras behind one adapter (a switch) stream at once
// through one manager, each into its own engine stream, and stopping or closing one leaves
// the others streaming. The manager's own buffer operations (the fixed interface) drive
// one more receiver of its own.
//
// Ownership: created with new and shared through AddRef/Release like every manager. It owns
// its own receiver; the streams' receivers belong to their image streams. Each receiver owns
// its engine stream and the memory of buffers it allocated itself (which outlives it, as
// alloc-and-announce buffers belong to the transport layer).
//
// Threads: as CDriverStreamBuffers says, per receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "portix/managers/DriverStreamBuffers.h"
#include "portix/managers/DriverStreamReceiver.h"
#include "portix/protocol/AcquisitionRecords.h"
#include "portix/protocol/SocketManager.h"
#include "svpath/SvpathControl.h"

using FILTER_STREAM_PARAMETERS = DRIVER_STREAM_PARAMETERS;

class CFilterManager : public CSocketManager {
public:
    static constexpr const char* kNamePrefix = "Filter\\";
    static constexpr size_t kNamePrefixLength = 7;
    static constexpr int kNicType = 4;
    // Binding records asked of the setup library when buses are listed.
    static constexpr uint32_t kMaxBindings = 100;
    static constexpr uint32_t kWaitSliceMs = CDriverStreamBuffers::kWaitSliceMs;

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
    // A receiver with an engine stream of its own for each image stream of the bus.
    std::unique_ptr<IImageStreamReceiver> CreateStreamReceiver() override;

    // StartAcquisition of the manager's own receiver with the parameters of an image stream.
    int StartStream(const FILTER_STREAM_PARAMETERS& stream);
    static FILTER_STREAM_PARAMETERS ParametersOf(const CImageStream& stream);

    int IsAcquiring() const { return m_ownStream.Buffers().IsAcquiring(); }
    // The configuration of the latest engine stream opened by any receiver (tests).
    SVPATH_STREAM_CONFIG StreamConfig() const;

private:
    // Opens an engine stream for parameters on this adapter; null when it cannot.
    void* OpenEngineStream(const FILTER_STREAM_PARAMETERS& stream);

    mutable std::mutex m_configLock;  // guards m_config
    SVPATH_STREAM_CONFIG m_config{};
    CDriverStreamReceiver m_ownStream;
    std::mutex m_slotLock;  // guards m_slotBuffers
    void* m_slotBuffers[kNumImages] = {};
};
