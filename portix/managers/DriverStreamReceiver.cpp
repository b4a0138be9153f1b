/*
 * Implements the image stream receiver interface on top of a CDriverStreamBuffers, which keeps the
 * buffers and the engine stream. Calls are forwarded without the arguments that object has no use
 * for, and its result is returned unchanged. Only starting adds a step: the parameters are read
 * from the image stream and bound to the open function given at construction, which Start then
 * uses to get its stream handle.
 */
#include "portix/managers/DriverStreamReceiver.h"

#include <utility>

#include "portix/errors/Status.h"

CDriverStreamReceiver::CDriverStreamReceiver(const DRIVER_STREAM_CALLS& calls, const char* owner,
                                             OPEN_STREAM open)
    : m_owner(owner), m_open(std::move(open)), m_buffers(calls, owner) {}

int CDriverStreamReceiver::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer,
                                          uintptr_t* id) {
    return m_buffers.AnnounceBuffer(buffer, size, userPointer, id);
}

int CDriverStreamReceiver::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    return m_buffers.RevokeBuffer(id, buffer, userPointer);
}

int CDriverStreamReceiver::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                                  uintptr_t* id) {
    return m_buffers.AllocAndAnnounceBuffer(size, userPointer, buffer, id);
}

int CDriverStreamReceiver::QueueBuffer(uintptr_t id) {
    return m_buffers.QueueBuffer(id);
}

int CDriverStreamReceiver::FlushQueue(int) {
    return GC_ERR_SUCCESS;
}

int CDriverStreamReceiver::GetStatus(int command, void* data, uint32_t* size) {
    return m_buffers.GetStatus(command, data, size, false);
}

int CDriverStreamReceiver::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    return m_buffers.GetBufferInfo(id, info, size);
}

int CDriverStreamReceiver::StartAcquisition(CImageStream* stream, uint32_t, uint64_t) {
    if (stream == nullptr) {
        // The name is put together at run time because several managers can share this class; with
        // the owner "CFilterManager" the trace reads "CFilterManager::StartAcquisition".
        const std::string function = m_owner + "::StartAcquisition";
        return TRACE_RETURN(GC_ERR_ERROR, function.c_str());
    }
    return StartStream(StreamParametersOf(*stream));
}

int CDriverStreamReceiver::StartStream(const DRIVER_STREAM_PARAMETERS& parameters) {
    // The lambda refers to parameters without copying them, so it is valid only until this call
    // returns and must not be stored.
    return m_buffers.Start([&]() -> void* { return m_open(parameters); });
}

int CDriverStreamReceiver::StopAcquisition(uint32_t) {
    return m_buffers.Stop();
}

// The flags and the buffer out-pointer are ignored; the caller's pointer stays unwritten and the
// result arrives through info.
int CDriverStreamReceiver::WaitForBuffer(uint32_t timeoutMs, uint32_t, ACQ_INFO* info, void**) {
    return m_buffers.WaitForBuffer(timeoutMs, info);
}

int CDriverStreamReceiver::GetStats(void* stats) {
    return m_buffers.GetStats(stats);
}

bool CDriverStreamReceiver::SetReadyNotify(void (*routine)(void* context), void* context) {
    return m_buffers.SetReadyNotify(routine, context);
}
