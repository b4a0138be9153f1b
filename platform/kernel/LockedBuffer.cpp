#include "platform/kernel/LockedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform::kernel {
namespace {

struct REGION {
    uintptr_t pageStart;
    uintptr_t pageEnd;
    bool resident;
};

// Live buffers by token. mlock does not count: unlocking one buffer unlocks every page it
// touches, also pages that a neighbour still needs. So a buffer being released unlocks
// only the pages that no other resident buffer covers.
class CLockTable {
public:
    uint32_t Add(const REGION& region) {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t token = 0;
        do {
            token = ++m_nextToken;
        } while (token == 0 || m_regions.count(token) != 0);
        m_regions.emplace(token, region);
        return token;
    }

    void Remove(uint32_t token) {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_regions.find(token);
        if (it == m_regions.end()) {
            return;
        }
        const REGION region = it->second;
        m_regions.erase(it);
        if (region.resident) {
            UnlockUncoveredLocked(region);
        }
    }

    size_t Count() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_regions.size();
    }

private:
    void UnlockUncoveredLocked(const REGION& region) const {
        std::vector<std::pair<uintptr_t, uintptr_t>> covered;
        for (const auto& [token, other] : m_regions) {
            const uintptr_t start = std::max(region.pageStart, other.pageStart);
            const uintptr_t end = std::min(region.pageEnd, other.pageEnd);
            if (other.resident && start < end) {
                covered.emplace_back(start, end);
            }
        }
        std::sort(covered.begin(), covered.end());
        uintptr_t cursor = region.pageStart;
        for (const auto& [start, end] : covered) {
            if (start > cursor) {
                munlock(reinterpret_cast<void*>(cursor), start - cursor);
            }
            cursor = std::max(cursor, end);
        }
        if (cursor < region.pageEnd) {
            munlock(reinterpret_cast<void*>(cursor), region.pageEnd - cursor);
        }
    }

    mutable std::mutex m_lock;
    std::map<uint32_t, REGION> m_regions;
    uint32_t m_nextToken = 0;
};

CLockTable& LockTable() {
    static CLockTable table;
    return table;
}

uintptr_t PageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Faults the pages in for writing without changing a byte. Reading each page is the
// fallback for kernels without MADV_POPULATE_WRITE.
void Prefault(uint8_t* address, size_t length, uintptr_t pageStart, uintptr_t pageEnd) {
    if (madvise(reinterpret_cast<void*>(pageStart), pageEnd - pageStart, MADV_POPULATE_WRITE) ==
        0) {
        return;
    }
    const uintptr_t page = PageSize();
    volatile const uint8_t* bytes = address;
    for (size_t offset = 0; offset < length; offset += page) {
        (void)bytes[offset];
    }
}

}  // namespace

std::unique_ptr<CLockedBuffer> CLockedBuffer::Lock(void* address, size_t length) {
    if (address == nullptr || length == 0) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(address);
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    if (start + length < start) {
        return nullptr;
    }
    const uintptr_t page = PageSize();
    REGION region{start & ~(page - 1), (start + length + page - 1) & ~(page - 1), false};
    // On a private writable mapping mlock also faults every page in for writing.
    region.resident = mlock(bytes, length) == 0;
    if (!region.resident) {
        Prefault(bytes, length, region.pageStart, region.pageEnd);
    }
    const uint32_t token = LockTable().Add(region);
    return std::unique_ptr<CLockedBuffer>(new CLockedBuffer(bytes, length, token, region.resident));
}

CLockedBuffer::CLockedBuffer(uint8_t* address, size_t length, uint32_t token, bool resident)
    : m_address(address), m_length(length), m_token(token), m_resident(resident) {}

CLockedBuffer::~CLockedBuffer() {
    LockTable().Remove(m_token);
}

size_t LockedBufferCount() {
    return LockTable().Count();
}

}  // namespace platform::kernel
