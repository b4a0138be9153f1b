// The memory an adapter model reaches by bus address: one anonymous mapping, handed out
// in 16-byte aligned pieces whose bus addresses lie at kBusBase and above, below 4 GiB
// (the driver programs only the low halves of its ring bases). Every access the model
// makes goes through Translate, which refuses what lies outside a live allocation, so a
// wrong descriptor address can never make the model touch other memory.
//
// Thread-safe (one lock, a leaf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "drivers/nicmodel/NicHardware.h"

namespace nicmodel {

class CDmaArena {
public:
    static constexpr uint64_t kBusBase = 0x10000000;
    static constexpr size_t kDefaultSize = size_t{64} << 20;
    static constexpr size_t kAlignment = 16;

    // size is rounded up to a page; at most 4 GiB - kBusBase.
    explicit CDmaArena(size_t size = kDefaultSize);
    ~CDmaArena();
    CDmaArena(const CDmaArena&) = delete;
    CDmaArena& operator=(const CDmaArena&) = delete;

    bool IsValid() const { return m_base != nullptr; }
    bool Allocate(size_t length, nic8254x::COMMON_BUFFER& out);
    // Ignores what it did not hand out.
    void Free(const nic8254x::COMMON_BUFFER& buffer);
    // The host address of [bus, bus + length) when it lies within one live allocation.
    uint8_t* Translate(uint64_t bus, size_t length);
    size_t BytesInUse();

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    std::mutex m_lock;
    std::map<size_t, size_t> m_free;  // offset -> length, coalesced
    std::map<size_t, size_t> m_used;  // offset -> length
};

}  // namespace nicmodel
