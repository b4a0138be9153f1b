// The serial references that clSerialInit handed out and clSerialClose has not ended yet.
// A caller's reference is looked up here before use, so a null, foreign, closed or twice
// closed one is refused instead of followed. A reference's calls hold its lock for the
// whole call, so the answers of concurrent calls cannot cross; ending a reference waits for
// the call in progress.
//
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>

#include "clsercvx/UartProxy.h"

namespace clsercvx {

struct SERIAL_REFERENCE {
    std::mutex callLock;
    std::unique_ptr<CUartProxy> uart;  // guarded by callLock; null once closed
};

// Registers a new reference and returns its handle.
void* AddReference(std::shared_ptr<SERIAL_REFERENCE> reference);
// The live reference behind handle, or null.
std::shared_ptr<SERIAL_REFERENCE> FindReference(void* handle);
// Takes the reference out of the set; null when it was not in it.
std::shared_ptr<SERIAL_REFERENCE> RemoveReference(void* handle);

}  // namespace clsercvx
