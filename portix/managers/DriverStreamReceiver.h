// CDriverStreamReceiver: one image stream of an accelerated receive manager: its buffers and
// the engine or driver stream that CDriverStreamBuffers keeps for it, opened at each
// acquisition start through the manager's open function with the stream's parameters. A
// manager hands one to every image stream of its bus, so that each camera behind the
// adapter has an engine stream of its own, and keeps one for its own buffer operations.
//
// Ownership: owned by its image stream (or by its manager); the open function borrows the
// manager, which outlives the receiver. Threads: as CDriverStreamBuffers says.
#pragma once

#include <functional>

#include "portix/managers/DriverStreamBuffers.h"
#include "portix/protocol/ImageStreamReceiver.h"

class CDriverStreamReceiver final : public IImageStreamReceiver {
public:
    // Opens an engine stream for an acquisition with these parameters; null when it cannot.
    using OPEN_STREAM = std::function<void*(const DRIVER_STREAM_PARAMETERS&)>;

    // owner names the manager class in traces ("CFilterManager").
    CDriverStreamReceiver(const DRIVER_STREAM_CALLS& calls, const char* owner, OPEN_STREAM open);

    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) override;
    int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) override;
    int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                               uintptr_t* id) override;
    int QueueBuffer(uintptr_t id) override;
    // Nothing to flush: buffers stay queued in the engine until the acquisition stops.
    int FlushQueue(int queueType) override;
    int GetStatus(int command, void* data, uint32_t* size) override;
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) override;
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override;
    int StopAcquisition(uint32_t flags) override;
    int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer) override;
    int GetStats(void* stats) override;
    bool SetReadyNotify(void (*routine)(void* context), void* context) override;

    // StartAcquisition with the parameters of an image stream.
    int StartStream(const DRIVER_STREAM_PARAMETERS& parameters);
    CDriverStreamBuffers& Buffers() { return m_buffers; }
    const CDriverStreamBuffers& Buffers() const { return m_buffers; }

private:
    const std::string m_owner;
    const OPEN_STREAM m_open;
    CDriverStreamBuffers m_buffers;
};
