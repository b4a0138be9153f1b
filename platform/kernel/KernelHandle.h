// An owned handle of the kernel stand-in (a device handle or a completion port): closed once,
// by its owner, with CloseHandle; move-only. The kernel-side twin of platform::CFileDescriptor.
// Not shared between threads while it is reset or moved.
#pragma once

#include <utility>

#include "platform/kernel/IoManager.h"

namespace platform::kernel {

class CKernelHandle {
public:
    CKernelHandle() = default;
    explicit CKernelHandle(HANDLE handle) : m_handle(handle) {}
    ~CKernelHandle() { Reset(); }
    CKernelHandle(CKernelHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, kInvalidHandle)) {}
    CKernelHandle& operator=(CKernelHandle&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.m_handle, kInvalidHandle));
        }
        return *this;
    }
    CKernelHandle(const CKernelHandle&) = delete;
    CKernelHandle& operator=(const CKernelHandle&) = delete;

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != kInvalidHandle; }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(m_handle, kInvalidHandle); }
    // Closes the held handle (if any) and holds handle instead. True when a held handle was
    // closed; false when none was held or CloseHandle refused it.
    bool Reset(HANDLE handle = kInvalidHandle) {
        const HANDLE old = std::exchange(m_handle, handle);
        return old != kInvalidHandle && CloseHandle(old);
    }

private:
    HANDLE m_handle = kInvalidHandle;
};

}  // namespace platform::kernel
