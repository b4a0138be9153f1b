// The legacy entry points: the older layer through which the flat functions reach the
// objects, and where their handle checks and traces are made. Each does what the flat
// function of the same name does; the custom-feature entry has behaviour of its own: it
// carries the message-channel and device-event requests that the event objects use.
//
// Handles arrive already checked for kind by the flat layer; a null one is refused here.
// Threads: as the flat functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portix/protocol/AcquisitionRecords.h"

class CDevice;
class CImageStream;

namespace _OldGenTL {

// Legacy custom-feature request codes.
enum : uint32_t {
    CV_OPEN_MESSAGE_CHANNEL = 4096,
    CV_CLOSE_MESSAGE_CHANNEL = 4097,
    CV_GET_EVENT = 4098,
    CV_SEND_EVENT_ACK = 4099,
};

#pragma pack(push, 1)
// Code and one of the device's message-channel records.
struct CV_CUSTOM_REQUEST {
    uint32_t code;
    uint8_t payload[14];
};
#pragma pack(pop)
static_assert(sizeof(CV_CUSTOM_REQUEST) == 18);

// GCReadData / GCWriteData on a device: registers in the camera's byte order; partial words
// through the register around them. GC status codes.
int __GCReadData(CDevice* device, uint64_t address, void* buffer, uint32_t size);
int __GCWriteData(CDevice* device, uint64_t address, const void* buffer, uint32_t size);
// The GVCP status (held, byte-swapped form) of the calling thread's last __GCReadData or
// __GCWriteData on a device: 0 after a success, 0x0B80 when the camera did not answer.
uint16_t LastPortStatus();

// requestSize must be 18; the result buffer is a 559-byte device event for CV_GET_EVENT.
int __DevQueryCustomFeature(CDevice* device, const void* request, uint32_t requestSize,
                            void* result, uint32_t* resultSize);

int __DSAnnounceBuffer(CImageStream* stream, void* buffer, uint32_t size, void* userPointer,
                       uintptr_t* id);
int __DSRevokeBuffer(CImageStream* stream, uintptr_t id, void** buffer, void** userPointer);
int __DSQueueBuffer(CImageStream* stream, uintptr_t id);
int __DSFlushQueue(CImageStream* stream, int queueType);
int __DSStartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count);
int __DSStopAcquisition(CImageStream* stream, uint32_t flags);
int __DSWaitForBuffer(CImageStream* stream, uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                      void** buffer);
int __DSGetStatus(CImageStream* stream, int command, void* data, uint32_t* size);
int __DSGetBufferInfo(CImageStream* stream, uintptr_t id, BUF_INFO* info, uint32_t* size);

}  // namespace _OldGenTL
