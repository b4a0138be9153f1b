/*
 * Manages one mapping through two maps keyed by offset, one of free pieces and one of live ones.
 * Allocate moves a piece from free to used, Free moves it back and merges it with its neighbours,
 * and Translate consults the used map. Bus and host addresses differ by a constant, so an offset
 * serves both.
 */
#include "drivers/nicmodel/DmaArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace nicmodel {

CDmaArena::CDmaArena(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    // Leaves m_base null, which IsValid reports; the limit keeps bus addresses below 4 GiB.
    if (size == 0 || size > (uint64_t{1} << 32) - kBusBase) {
        return;
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    m_base = static_cast<uint8_t*>(base);
    m_size = size;
    m_free.emplace(0, size);
}

CDmaArena::~CDmaArena() {
    if (m_base != nullptr) {
        munmap(m_base, m_size);
    }
}

bool CDmaArena::Allocate(size_t length, nic8254x::COMMON_BUFFER& out) {
    if (length == 0 || length > m_size) {
        return false;
    }
    // Rounding each length keeps offsets aligned: 20 bytes take 32.
    const size_t rounded = (length + kAlignment - 1) / kAlignment * kAlignment;
    std::lock_guard<std::mutex> guard(m_lock);
    // First fit, from the lowest offset.
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < rounded) {
            continue;
        }
        const size_t offset = it->first;
        const size_t rest = it->second - rounded;
        m_free.erase(it);
        if (rest != 0) {
            m_free.emplace(offset + rounded, rest);
        }
        m_used.emplace(offset, rounded);
        // A reused piece may hold old data.
        std::memset(m_base + offset, 0, rounded);
        out.busAddress = kBusBase + offset;
        out.hostAddress = m_base + offset;
        out.length = length;
        return true;
    }
    return false;
}

void CDmaArena::Free(const nic8254x::COMMON_BUFFER& buffer) {
    if (buffer.busAddress < kBusBase) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Matches only the start of a live piece.
    const auto used = m_used.find(static_cast<size_t>(buffer.busAddress - kBusBase));
    if (used == m_used.end()) {
        return;
    }
    size_t offset = used->first;
    size_t length = used->second;
    m_used.erase(used);
    // Joins free neighbours: freeing 32..48 between free 0..32 and 48..64 leaves one piece, 0..64.
    auto next = m_free.lower_bound(offset);
    if (next != m_free.end() && offset + length == next->first) {
        length += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset) {
            offset = previous->first;
            length += previous->second;
            m_free.erase(previous);
        }
    }
    m_free.emplace(offset, length);
}

uint8_t* CDmaArena::Translate(uint64_t bus, size_t length) {
    if (m_base == nullptr || bus < kBusBase || length > m_size) {
        return nullptr;
    }
    const uint64_t offset = bus - kBusBase;
    // Subtracting from m_size avoids overflow in offset + length.
    if (offset > m_size - length) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Stepping back from the first piece beyond the offset gives the only one that can contain it.
    auto it = m_used.upper_bound(static_cast<size_t>(offset));
    if (it == m_used.begin()) {
        return nullptr;
    }
    --it;
    // Both bounds were checked against m_size above, so these sums cannot overflow.
    if (offset + length > it->first + it->second) {
        return nullptr;
    }
    return m_base + offset;
}

size_t CDmaArena::BytesInUse() {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t total = 0;
    for (const auto& [offset, length] : m_used) {
        // Sums rounded lengths, not requested ones.
        total += length;
    }
    return total;
}

}  // namespace nicmodel
