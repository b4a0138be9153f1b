// The memory of a grab's image buffers: one anonymous mapping cut into equal buffers, each
// starting on a page. The mapping starts on a 2 MB boundary and asks for transparent huge
// pages, so that the engine's writes into a pool of many buffers need few TLB entries:
// with 4 KB pages a pool larger than the TLB's reach made every packet's copy pay for
// page walks, and the grab's processor time grew with its buffer count.
//
// Owned by the grab; not thread-safe (the buffers themselves are the stream's to write).
#pragma once

#include <cstddef>
#include <cstdint>

namespace portixcli {

class CImagePool {
public:
    static constexpr size_t kHugePage = 2u << 20;

    // Throws CCliError when the memory cannot be had.
    CImagePool(uint32_t count, size_t bufferSize);
    ~CImagePool();
    CImagePool(const CImagePool&) = delete;
    CImagePool& operator=(const CImagePool&) = delete;

    uint32_t Count() const { return m_count; }
    // Buffer index (< Count()): bufferSize bytes, page-aligned, apart from every other.
    uint8_t* Buffer(uint32_t index) const { return m_first + size_t{index} * m_stride; }
    // The distance between consecutive buffers: bufferSize rounded up to whole pages.
    size_t Stride() const { return m_stride; }

private:
    uint8_t* m_mapping = nullptr;
    size_t m_mappingSize = 0;
    uint8_t* m_first = nullptr;
    size_t m_stride = 0;
    uint32_t m_count = 0;
};

}  // namespace portixcli
