#include "portix/api/OldGenTL.h"

#include <cstring>

#include "platform/Trace.h"
#include "portix/api/EventObject.h"
#include "portix/device/Device.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/Status.h"
#include "portix/protocol/GvcpCommands.h"

namespace _OldGenTL {

namespace {

constexpr uint16_t kHeldAccessDenied = gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED);

// The held status of the calling thread's last port access on a device (0: success).
thread_local uint16_t t_lastPortStatus = 0;

// The first failing GVCP status of a port access (a later one, or'ed in, would name another
// status), as a GC status. A camera that never answered is a timeout; what the camera
// answered stays readable through LastPortStatus.
int MapStatus(uint16_t status, const char* function) {
    t_lastPortStatus = status;
    if (status == 0) {
        return GC_ERR_SUCCESS;
    }
    if (status == kHeldAccessDenied) {
        return TRACE_RETURN(GC_ERR_ACCESS_DENIED, function);
    }
    if (status == GVCP_HELD_NO_MSG) {
        return TRACE_RETURN(GC_ERR_TIMEOUT, function);
    }
    return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, function);
}

void KeepFirstFailure(uint16_t& status, uint16_t next) {
    if (status == 0) {
        status = next;
    }
}

uint16_t ReadRegister(CDeviceRegisterAccess& access, uint32_t address, uint32_t* raw) {
    uint32_t count = 1;
    const uint16_t status = access.ReadRegisters(raw, &address, &count);
    return status == 0 && count != 1 ? GVCP_HELD_ERROR : status;
}

uint16_t WriteRegister(CDeviceRegisterAccess& access, uint32_t address, uint32_t raw) {
    uint32_t count = 1;
    return access.WriteRegisters(&raw, &address, &count);
}

// Replaces the first length bytes of the register at address with bytes, keeping the rest
// as the camera holds it. A register that cannot be read is not written.
uint16_t WritePartialRegister(CDeviceRegisterAccess& access, uint32_t address, const uint8_t* bytes,
                              uint32_t length) {
    uint32_t raw = 0;
    const uint16_t status = ReadRegister(access, address, &raw);
    if (status != 0) {
        return status;
    }
    std::memcpy(&raw, bytes, length);
    return WriteRegister(access, address, raw);
}

// Camera addresses are 32 bits: a range that starts above 0xFFFFFFFF or runs past 4 GiB is
// refused, never cut to 32 bits (0x1_0000_0A00 must not become the privilege register).
bool InAddressSpace(uint64_t address, uint32_t size) {
    return address <= 0xFFFFFFFFull && address + size <= 0x100000000ull;
}

CDeviceRegisterAccess* AccessOf(CDevice* device) {
    return device != nullptr ? device->GetRegisterAccess() : nullptr;
}

}  // namespace

uint16_t LastPortStatus() {
    return t_lastPortStatus;
}

int __GCReadData(CDevice* device, uint64_t address64, void* buffer, uint32_t size) {
    static const char* kFunction = "_OldGenTL::__GCReadData";
    CDeviceRegisterAccess* access = AccessOf(device);
    if (access == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (buffer == nullptr && size != 0) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (!InAddressSpace(address64, size)) {
        return TRACE_RETURN(GC_ERR_INVALID_ADDRESS, kFunction);
    }
    const uint32_t address = static_cast<uint32_t>(address64);
    const uint32_t words = size / 4;
    const uint32_t rest = size % 4;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint16_t status = 0;
    if (size > 4) {
        uint32_t count = words;
        uint16_t read = access->ReadMem(out, address, &count);
        KeepFirstFailure(status, read == 0 && count != words ? GVCP_HELD_ERROR : read);
        if (rest != 0) {
            uint32_t raw = 0;
            read = ReadRegister(*access, address + 4 * words, &raw);
            if (read == 0) {
                std::memcpy(out + 4 * words, &raw, rest);
            }
            KeepFirstFailure(status, read);
        }
    } else {
        uint32_t raw = 0;
        status = ReadRegister(*access, address, &raw);
        if (status == 0 && size != 0) {
            std::memcpy(out, &raw, size);
        }
    }
    return MapStatus(status, kFunction);
}

int __GCWriteData(CDevice* device, uint64_t address64, const void* buffer, uint32_t size) {
    static const char* kFunction = "_OldGenTL::__GCWriteData";
    CDeviceRegisterAccess* access = AccessOf(device);
    if (access == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (!InAddressSpace(address64, size)) {
        return TRACE_RETURN(GC_ERR_INVALID_ADDRESS, kFunction);
    }
    const uint32_t address = static_cast<uint32_t>(address64);
    const uint32_t words = size / 4;
    const uint32_t rest = size % 4;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint16_t status = 0;
    if (size > 4) {
        uint32_t count = words;
        status = access->WriteMem(in, address, &count);
        if (rest != 0) {
            KeepFirstFailure(
                status, WritePartialRegister(*access, address + 4 * words, in + 4 * words, rest));
        }
    } else if (size == 4) {
        uint32_t raw = 0;
        std::memcpy(&raw, in, 4);
        status = WriteRegister(*access, address, raw);
    } else {
        status = WritePartialRegister(*access, address, in, size);
    }
    return MapStatus(status, kFunction);
}

int __DevQueryCustomFeature(CDevice* device, const void* request, uint32_t requestSize,
                            void* result, uint32_t* resultSize) {
    static const char* kFunction = "_OldGenTL::__DevQueryCustomFeature";
    if (device == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    if (request == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (requestSize != sizeof(CV_CUSTOM_REQUEST)) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kFunction);
    }
    CV_CUSTOM_REQUEST r;
    std::memcpy(&r, request, sizeof(r));
    switch (r.code) {
        case CV_OPEN_MESSAGE_CHANNEL: {
            _CV_OPEN_MESSAGE_CHANNEL open;
            std::memcpy(&open, r.payload, sizeof(open));
            return device->OpenMessageChannel(&open);
        }
        case CV_CLOSE_MESSAGE_CHANNEL:
            return device->CloseMessageChannel();
        case CV_SEND_EVENT_ACK: {
            _CV_SEND_EVENT_ACK ack;
            std::memcpy(&ack, r.payload, sizeof(ack));
            return device->SendEventAck(&ack);
        }
        case CV_GET_EVENT: {
            if (resultSize == nullptr) {
                return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
            }
            if (*resultSize == 0) {
                *resultSize = kCvEventSize;
                return GC_ERR_SUCCESS;
            }
            if (*resultSize < kCvEventSize) {
                *resultSize = kCvEventSize;
                return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kFunction);
            }
            if (result == nullptr) {
                return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
            }
            _CV_GET_EVENT get;
            std::memcpy(&get, r.payload, sizeof(get));
            _CV_EVENT event;
            const int status = device->GetEvent(&get, &event);
            std::memcpy(result, &event, sizeof(event));
            return status;
        }
        default:
            return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
}

// ---- Data streams -------------------------------------------------------------------------

#define CHECK_STREAM(stream, function)                              \
    do {                                                            \
        if ((stream) == nullptr) {                                  \
            return TRACE_RETURN(GC_ERR_INVALID_HANDLE, (function)); \
        }                                                           \
    } while (0)

int __DSAnnounceBuffer(CImageStream* stream, void* buffer, uint32_t size, void* userPointer,
                       uintptr_t* id) {
    CHECK_STREAM(stream, "_OldGenTL::__DSAnnounceBuffer");
    if (buffer == nullptr || id == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "_OldGenTL::__DSAnnounceBuffer");
    }
    return stream->StreamAnnounceBuffer(buffer, size, userPointer, id);
}

int __DSRevokeBuffer(CImageStream* stream, uintptr_t id, void** buffer, void** userPointer) {
    CHECK_STREAM(stream, "_OldGenTL::__DSRevokeBuffer");
    return stream->StreamRevokeBuffer(id, buffer, userPointer);
}

int __DSQueueBuffer(CImageStream* stream, uintptr_t id) {
    CHECK_STREAM(stream, "_OldGenTL::__DSQueueBuffer");
    return stream->StreamQueueBuffer(id);
}

int __DSFlushQueue(CImageStream* stream, int queueType) {
    CHECK_STREAM(stream, "_OldGenTL::__DSFlushQueue");
    return stream->StreamFlushQueue(queueType);
}

int __DSStartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) {
    CHECK_STREAM(stream, "_OldGenTL::__DSStartAcquisition");
    const int result = stream->StreamStartAcquisition(flags, count);
    // New-buffer events of this stream that sleep while nothing is acquired wake up now.
    _CVEvent::NotifyAcquisitionStarted(stream);
    return result;
}

int __DSStopAcquisition(CImageStream* stream, uint32_t flags) {
    CHECK_STREAM(stream, "_OldGenTL::__DSStopAcquisition");
    // Buffers filled before the stop stay deliverable through the stream's events.
    _CVEvent::NotifyAcquisitionStopping(stream);
    return stream->StreamStopAcquisition(flags);
}

int __DSWaitForBuffer(CImageStream* stream, uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                      void** buffer) {
    CHECK_STREAM(stream, "_OldGenTL::__DSWaitForBuffer");
    return stream->StreamWaitForBuffer(timeoutMs, flags, info, buffer);
}

int __DSGetStatus(CImageStream* stream, int command, void* data, uint32_t* size) {
    CHECK_STREAM(stream, "_OldGenTL::__DSGetStatus");
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "_OldGenTL::__DSGetStatus");
    }
    return stream->StreamGetStatus(command, data, size);
}

int __DSGetBufferInfo(CImageStream* stream, uintptr_t id, BUF_INFO* info, uint32_t* size) {
    CHECK_STREAM(stream, "_OldGenTL::__DSGetBufferInfo");
    if (info == nullptr || size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "_OldGenTL::__DSGetBufferInfo");
    }
    return stream->StreamGetBufferInfo(id, info, size);
}

}  // namespace _OldGenTL
