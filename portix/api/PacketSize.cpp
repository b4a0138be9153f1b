// The packet-size functions of the flat interface, beyond the transport-layer interface:
// negotiation of the largest packet size a path carries, and the result of the set-up's
// packet-size test, so that a client can say why creating a data stream failed.
#include "portix/api/HandleTable.h"
#include "portix/api/Portix.h"
#include "portix/device/Device.h"
#include "portix/errors/Status.h"
#include "portix/protocol/GvcpCommands.h"
#include "portix/device/ImageStream.h"

namespace {

#define FN(name) "GenICam::Client::" name

CImageStream* StreamOf(DEV_HANDLE hDevice, int32_t index) {
    if (!handles::Is(hDevice, handles::Kind::Device)) {
        return nullptr;
    }
    CDevice* device = CDevice::CheckCDevice(hDevice);
    return device != nullptr ? device->GetImageStream(index) : nullptr;
}

}  // namespace

GC_ERROR Portix_NegotiatePacketSize(DEV_HANDLE hDevice, int32_t index, uint32_t maxSize,
                                    uint32_t* packetSize, int32_t* testPackets) {
    static const char* kFunction = FN("Portix_NegotiatePacketSize");
    if (!handles::Is(hDevice, handles::Kind::Device)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    CImageStream* stream = StreamOf(hDevice, index);
    if (stream == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    CImageStream::PACKET_SIZE_NEGOTIATION result;
    const uint16_t status = stream->NegotiatePacketSize(maxSize, result);
    if (status == gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED)) {
        return TRACE_RETURN(GC_ERR_ACCESS_DENIED, kFunction);
    }
    if (status == GVCP_HELD_NO_MSG) {
        return TRACE_RETURN(GC_ERR_TIMEOUT, kFunction);
    }
    if (status != 0) {
        return TRACE_RETURN(GC_ERR_ERROR, kFunction);
    }
    if (packetSize != nullptr) {
        *packetSize = result.packetSize;
    }
    if (testPackets != nullptr) {
        *testPackets = result.testPackets ? 1 : 0;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR Portix_GetPacketSizeTest(DEV_HANDLE hDevice, int32_t index, uint32_t* packetSize,
                                  uint32_t* received) {
    static const char* kFunction = FN("Portix_GetPacketSizeTest");
    if (!handles::Is(hDevice, handles::Kind::Device)) {
        return TRACE_RETURN(GC_ERR_INVALID_HANDLE, kFunction);
    }
    CImageStream* stream = StreamOf(hDevice, index);
    if (stream == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kFunction);
    }
    if (packetSize != nullptr) {
        *packetSize = stream->GetPacketSize();
    }
    if (received != nullptr) {
        *received = stream->GetTestResult();
    }
    return GC_ERR_SUCCESS;
}
