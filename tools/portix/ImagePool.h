// The memory of a grab's image buffers: one anonymous mapping cut into equal buffers, each
// starting on a page, locked and faulted in as a whole before the stream sees it. The
// mapping starts on a 2 MB boundary and asks for transparent huge pages: the engine's
// writes into a pool of many buffers then need few TLB entries, and the pool's first
// touch costs a fault per 2 MB instead of per 4 KB (in a virtual machine with shadow
// paging each fault costs microseconds; the first writes into a 64-buffer pool of 4 KB
// pages cost a grab 0.1 to 0.2 s).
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
