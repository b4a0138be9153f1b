#include "tools/vcam/RegisterSpace.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "gev/GvcpWire.h"

namespace vcam {

using gvcp::GEV_STATUS_BAD_ALIGNMENT;
using gvcp::GEV_STATUS_INVALID_ADDRESS;
using gvcp::GEV_STATUS_INVALID_PARAMETER;
using gvcp::GEV_STATUS_SUCCESS;
using gvcp::GEV_STATUS_WRITE_PROTECT;

bool CRegisterSpace::Insert(REGION region) {
    const uint64_t end = uint64_t{region.base} + region.size;
    if (region.base % 4 != 0 || region.size == 0 || end > (uint64_t{1} << 32)) {
        return false;
    }
    auto next = m_regions.lower_bound(region.base);
    if (next != m_regions.end() && next->first < end) {
        return false;
    }
    if (next != m_regions.begin()) {
        const REGION& previous = std::prev(next)->second;
        if (uint64_t{previous.base} + previous.size > region.base) {
            return false;
        }
    }
    m_regions.emplace(region.base, std::move(region));
    return true;
}

bool CRegisterSpace::AddRegister(uint32_t address, uint32_t initial, EAccess access,
                                 WriteHook onWrite, ReadHook onRead) {
    REGION region;
    region.base = address;
    region.size = 4;
    region.access = access;
    region.bytes.resize(4);
    wire::StoreBE32(region.bytes.data(), initial);
    region.onWrite = std::move(onWrite);
    region.onRead = std::move(onRead);
    region.isRegister = true;
    return Insert(std::move(region));
}

bool CRegisterSpace::AddBlock(uint32_t base, size_t size, EAccess access, BlockWriteHook onWrite) {
    if (size == 0 || size > 0xFFFFFFF0u) {
        return false;
    }
    REGION region;
    region.base = base;
    region.size = static_cast<uint32_t>((size + 3) / 4 * 4);
    region.access = access;
    region.bytes.assign(region.size, 0);
    region.onBlockWrite = std::move(onWrite);
    return Insert(std::move(region));
}

const CRegisterSpace::REGION* CRegisterSpace::Find(uint32_t address) const {
    auto it = m_regions.upper_bound(address);
    if (it == m_regions.begin()) {
        return nullptr;
    }
    const REGION& region = std::prev(it)->second;
    return uint64_t{address} + 4 <= uint64_t{region.base} + region.size ? &region : nullptr;
}

CRegisterSpace::REGION* CRegisterSpace::Find(uint32_t address) {
    return const_cast<REGION*>(std::as_const(*this).Find(address));
}

uint16_t CRegisterSpace::CheckRange(uint32_t address, const void* buffer, size_t size,
                                    bool forWrite) const {
    if (address % 4 != 0) {
        return GEV_STATUS_BAD_ALIGNMENT;
    }
    if (size == 0 || size % 4 != 0 || buffer == nullptr) {
        return GEV_STATUS_INVALID_PARAMETER;
    }
    if (uint64_t{address} + size > (uint64_t{1} << 32)) {
        return GEV_STATUS_INVALID_ADDRESS;
    }
    for (size_t offset = 0; offset < size; offset += 4) {
        const REGION* region = Find(static_cast<uint32_t>(address + offset));
        if (region == nullptr) {
            return GEV_STATUS_INVALID_ADDRESS;
        }
        if (forWrite && region->access != EAccess::ReadWrite) {
            return GEV_STATUS_WRITE_PROTECT;
        }
    }
    return GEV_STATUS_SUCCESS;
}

uint16_t CRegisterSpace::Read(uint32_t address, uint8_t* out, size_t size) const {
    const uint16_t check = CheckRange(address, out, size, false);
    if (check != GEV_STATUS_SUCCESS) {
        return check;
    }
    for (size_t offset = 0; offset < size; offset += 4) {
        const uint32_t word = static_cast<uint32_t>(address + offset);
        const REGION* region = Find(word);
        const uint8_t* stored = region->bytes.data() + (word - region->base);
        if (region->onRead) {
            wire::StoreBE32(out + offset, region->onRead(word, wire::LoadBE32(stored)));
        } else {
            std::memcpy(out + offset, stored, 4);
        }
    }
    return GEV_STATUS_SUCCESS;
}

uint16_t CRegisterSpace::Write(uint32_t address, const uint8_t* data, size_t size,
                               size_t* wordsWritten) {
    size_t done = 0;
    if (wordsWritten != nullptr) {
        *wordsWritten = 0;
    }
    const uint16_t check = CheckRange(address, data, size, true);
    if (check != GEV_STATUS_SUCCESS) {
        return check;
    }
    uint16_t status = GEV_STATUS_SUCCESS;
    REGION* pending = nullptr;  // block whose stored run is not yet reported
    uint32_t pendingOffset = 0;
    size_t pendingSize = 0;
    auto flush = [&]() {
        if (pending != nullptr && pending->onBlockWrite) {
            pending->onBlockWrite(pendingOffset, pendingSize);
        }
        pending = nullptr;
    };
    for (size_t offset = 0; offset < size; offset += 4) {
        const uint32_t word = static_cast<uint32_t>(address + offset);
        REGION* region = Find(word);
        uint8_t* stored = region->bytes.data() + (word - region->base);
        if (region->isRegister) {
            flush();
            uint32_t value = wire::LoadBE32(data + offset);
            if (region->onWrite) {
                status = region->onWrite(word, value);
                if (status != GEV_STATUS_SUCCESS) {
                    break;
                }
            }
            wire::StoreBE32(stored, value);
        } else {
            if (region != pending) {
                flush();
                pending = region;
                pendingOffset = word - region->base;
                pendingSize = 0;
            }
            std::memcpy(stored, data + offset, 4);
            pendingSize += 4;
        }
        ++done;
    }
    flush();
    if (wordsWritten != nullptr) {
        *wordsWritten = done;
    }
    return status;
}

uint32_t CRegisterSpace::Get(uint32_t address) const {
    const REGION* region = address % 4 == 0 ? Find(address) : nullptr;
    return region != nullptr ? wire::LoadBE32(region->bytes.data() + (address - region->base)) : 0;
}

void CRegisterSpace::Set(uint32_t address, uint32_t value) {
    REGION* region = address % 4 == 0 ? Find(address) : nullptr;
    if (region != nullptr) {
        wire::StoreBE32(region->bytes.data() + (address - region->base), value);
    }
}

bool CRegisterSpace::SetBytes(uint32_t address, const uint8_t* data, size_t size) {
    REGION* region = address % 4 == 0 ? Find(address) : nullptr;
    if (region == nullptr || size > uint64_t{region->base} + region->size - address ||
        (size != 0 && data == nullptr)) {
        return false;
    }
    if (size != 0) {
        std::memcpy(region->bytes.data() + (address - region->base), data, size);
    }
    return true;
}

void CRegisterSpace::SetText(uint32_t address, size_t fieldSize, std::string_view text) {
    std::vector<uint8_t> field(fieldSize, 0);
    std::memcpy(field.data(), text.data(), std::min(fieldSize, text.size()));
    SetBytes(address, field.data(), field.size());
}

std::vector<uint8_t> CRegisterSpace::GetBytes(uint32_t address, size_t size) const {
    const REGION* region = address % 4 == 0 ? Find(address) : nullptr;
    if (region == nullptr || size > uint64_t{region->base} + region->size - address) {
        return {};
    }
    const uint8_t* begin = region->bytes.data() + (address - region->base);
    return std::vector<uint8_t>(begin, begin + size);
}

}  // namespace vcam
