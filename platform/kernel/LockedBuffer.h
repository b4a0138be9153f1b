// A caller's buffer handed to an engine with a direct transfer: its pages are locked in
// memory (mlock) and faulted in before the engine sees it, so that the capture path never
// takes a page fault, and it is named by a 32-bit token. The records that engines
// exchange with user mode are 32 bits wide where they carry a buffer, so the token stands
// in for the buffer's address there; an engine writes only through SystemAddress() of a
// buffer that the I/O manager locked for it, never through an address from a record.
//
// Owned by the request that carries it (the I/O manager creates it when the request is
// issued and destroys it when the request completes). Tokens are unique among the live
// buffers of the process and not reused until 2^32 further buffers have been locked.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::kernel {

class CLockedBuffer {
public:
    // Locks length bytes at address; null for a null address or a length of 0. A buffer
    // that the process may not lock (RLIMIT_MEMLOCK) is still faulted in and handed over:
    // it lives in this process, so locking only keeps page faults off the capture path.
    static std::unique_ptr<CLockedBuffer> Lock(void* address, size_t length);
    ~CLockedBuffer();
    CLockedBuffer(const CLockedBuffer&) = delete;
    CLockedBuffer& operator=(const CLockedBuffer&) = delete;

    uint32_t Token() const { return m_token; }
    // Where the engine writes; the buffer's own bytes, valid while the request is pending.
    uint8_t* SystemAddress() const { return m_address; }
    size_t Length() const { return m_length; }
    // Whether mlock succeeded (the pages are then resident until release).
    bool IsResident() const { return m_resident; }

private:
    CLockedBuffer(uint8_t* address, size_t length, uint32_t token, bool resident);

    uint8_t* m_address;
    size_t m_length;
    uint32_t m_token;
    bool m_resident;
};

// Number of buffers locked at the moment (for tests and diagnostics).
size_t LockedBufferCount();

}  // namespace platform::kernel
