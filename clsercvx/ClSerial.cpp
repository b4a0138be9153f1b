// The four exports: the call log, the reference checks and the conversions between the
// caller's bytes and the IUART text; the calls themselves go through CUartProxy.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "clsercvx/SerialReferences.h"
#include "clsercvx/UrtLog.h"
#include "clsercvx/clserCVX.h"
#include "platform/Trace.h"

using namespace clsercvx;

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;
// The most bytes one write sends, as a 16384-byte text with its terminator holds them.
constexpr uint32_t kMaxWriteBytes = 8191;

// Runs call on the reference's IUART, alone; a reference that is not live fails and is
// logged as the function's "no pUART".
template <class Call>
int32_t CallUart(void* serialRef, const char* function, Call call) {
    const std::shared_ptr<SERIAL_REFERENCE> reference = FindReference(serialRef);
    if (!reference) {
        LogText(":%s ERROR - no pUART\n\n", function);
        return kFailed;
    }
    std::lock_guard<std::mutex> guard(reference->callLock);
    if (!reference->uart) {  // closed while this call waited
        LogText(":%s ERROR - no pUART\n\n", function);
        return kFailed;
    }
    return call(*reference->uart);
}

}  // namespace

CLSERCVX_API int32_t clSerialInit(uint32_t serialIndex, void** serialRef) {
    LogEntry(":Init\n\n");
    if (serialRef == nullptr) {
        LogText(":Init ERROR - no place for the serial reference\n\n");
        return kFailed;
    }
    *serialRef = nullptr;
    if (serialIndex != 0) {
        return kFailed;  // one port only, index 0
    }
    // Kept for the log's readers: the local socket needs no runtime of its own.
    LogText("Initialize the COM runtime...\n");
    std::shared_ptr<SERIAL_REFERENCE> reference(new (std::nothrow) SERIAL_REFERENCE);
    if (!reference) {
        return kFailed;
    }
    reference->uart.reset(new (std::nothrow) CUartProxy(CallTimeoutMs()));
    if (!reference->uart) {
        return kFailed;
    }
    LogText("Get the class factory interface for the CVXReg class...\n");
    std::string error;
    if (!reference->uart->Connect(ServerSocketPath(), error)) {
        LogText("Failed!\n");
        platform::TraceLine(platform::TraceCategory::Serial, platform::kTraceFailures, 1024,
                            "clserCVX: %s\n", error.c_str());
        return kFailed;
    }
    LogText("Create the CVXReg object and get back the IUART interface...\n");
    const HRESULT created = reference->uart->CreateInstance();
    if (created != kHrOk) {
        LogText("CreateInstance() UART failed, ret %d\n", created);
        return kFailed;
    }
    *serialRef = AddReference(std::move(reference));
    return kOk;
}

CLSERCVX_API int32_t clSerialWrite(void* serialRef, char* buffer, uint32_t* bufferSize,
                                   uint32_t /*serialTimeout*/) {
    LogEntry(":clSerialWrite entered\n\n");
    if (bufferSize == nullptr || (buffer == nullptr && *bufferSize != 0)) {
        LogText(":clSerialWrite ERROR - no buffer\n\n");
        return kFailed;
    }
    const uint32_t count = std::min(*bufferSize, kMaxWriteBytes);
    const std::u16string text = BytesToLatin1(reinterpret_cast<const uint8_t*>(buffer), count);
    return CallUart(serialRef, "clSerialWrite", [&](CUartProxy& uart) {
        uint32_t status = 0;
        const HRESULT result = uart.WriteUART(count, text, &status);
        if (result != kHrOk) {
            LogText("WriteUART Error, return value is: %d", result);
            return kFailed;
        }
        *bufferSize = count;
        return kOk;
    });
}

CLSERCVX_API int32_t clSerialRead(void* serialRef, char* buffer, uint32_t* bufferSize,
                                  uint32_t /*serialTimeout*/) {
    LogEntry(":clSerialRead\n\n");
    if (buffer == nullptr || bufferSize == nullptr || *bufferSize == 0) {
        LogText(":clSerialRead ERROR - no buffer\n\n");
        return kFailed;
    }
    const uint32_t capacity = *bufferSize;
    return CallUart(serialRef, "clSerialRead", [&](CUartProxy& uart) {
        uint32_t datalen = std::min(capacity, kMaxWireChars);
        std::u16string text;
        uint32_t status = 0;
        const HRESULT result = uart.ReadUART(&datalen, text, &status);
        if (result != kHrOk) {
            LogText("ReadUART Error, return value is: %d", result);
            return kFailed;
        }
        // The server's count is only a claim: never more than the caller has room for.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(text.size(), capacity));
        Latin1ToBytes(text.data(), count, reinterpret_cast<uint8_t*>(buffer));
        if (count < capacity) {
            buffer[count] = '\0';
        }
        *bufferSize = count;
        return kOk;
    });
}

CLSERCVX_API int32_t clSerialClose(void* serialRef) {
    LogTimeEntry(":Close\n**************************************\n\n");
    const std::shared_ptr<SERIAL_REFERENCE> reference = RemoveReference(serialRef);
    if (!reference) {
        LogText(":Close ERROR - not an open serial reference\n\n");
        return kFailed;
    }
    std::lock_guard<std::mutex> call(reference->callLock);  // after the call in progress
    reference->uart.reset();
    return kOk;
}
