// IImageStreamReceiver: the receiving side of one image stream, as its adapter manager gives
// it: the stream's announced buffers, its acquisition and its buffer waits. Every image stream
// (CImageStream) asks its manager for one receiver of its own (CNICManager::
// CreateStreamReceiver), so that several streams on one bus (several cameras behind one
// adapter, or several channels of one camera) each keep their own buffers and their own
// engine stream, and one stream's stop or close leaves the others streaming.
//
// A manager that receives one stream at a time answers with CManagerStreamReceiver, which
// forwards to the manager's own buffer operations.
//
// Ownership: owned by its image stream; it borrows the manager, which the stream's device
// keeps alive. Threads: as the manager's buffer operations (QueueBuffer, GetStatus and
// GetStats may run while another thread waits).
#pragma once

#include <cstdint>

class CImageStream;
class CNICManager;
struct BUF_INFO;
struct ACQ_INFO;

class IImageStreamReceiver {
public:
    virtual ~IImageStreamReceiver() = default;

    virtual int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) = 0;
    virtual int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) = 0;
    virtual int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                       uintptr_t* id) = 0;
    virtual int QueueBuffer(uintptr_t id) = 0;
    virtual int FlushQueue(int queueType) = 0;
    // As CNICManager::GetStatus: the value's size to *size, the value to data when not null.
    virtual int GetStatus(int command, void* data, uint32_t* size) = 0;
    virtual int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) = 0;
    virtual int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) = 0;
    virtual int StopAcquisition(uint32_t flags) = 0;
    virtual int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                              void** buffer) = 0;
    // Copies the stream's statistics record (SVPATH_STREAM_STATS for the accelerated
    // managers) to stats; 1 on success, 0 when there are none.
    virtual int GetStats(void* stats) = 0;
    // Tells routine(context), on the receiving thread, when a filled buffer is ready for a
    // WaitForBuffer with timeout 0, so that no thread need block in a wait; null removes it
    // (a removed routine runs no more when this returns). False when the receiver cannot.
    virtual bool SetReadyNotify(void (*)(void* context), void*) { return false; }
};

// The receiver of a manager that keeps one stream: every operation is the manager's own.
class CManagerStreamReceiver final : public IImageStreamReceiver {
public:
    explicit CManagerStreamReceiver(CNICManager& manager) : m_manager(manager) {}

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
    int GetStats(void* stats) override;

private:
    CNICManager& m_manager;
};
