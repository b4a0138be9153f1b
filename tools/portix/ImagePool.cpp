#include "tools/portix/ImagePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tools/portix/CliError.h"

namespace portixcli {

namespace {

// MADV_POPULATE_WRITE (Linux 5.14), named here for older headers.
constexpr int kPopulateWrite = 23;

}  // namespace

CImagePool::CImagePool(uint32_t count, size_t bufferSize) : m_count(count) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_stride = (bufferSize + page - 1) / page * page;
    const size_t used = m_stride * count;
    if (count == 0 || bufferSize == 0 || used / count != m_stride || used > SIZE_MAX - kHugePage) {
        throw CCliError("cannot hold " + std::to_string(count) + " buffers of " +
                        std::to_string(bufferSize) + " bytes");
    }
    // Room to move the start to a huge-page boundary, and the end rounded to one, so that
    // the last buffer's pages can be huge too.
    const size_t span = (used + kHugePage - 1) / kHugePage * kHugePage;
    m_mappingSize = span + kHugePage;
    void* mapping =
        mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        m_mappingSize = 0;
        throw CCliError("out of memory for " + std::to_string(count) + " buffers of " +
                        std::to_string(bufferSize) + " bytes");
    }
    m_mapping = static_cast<uint8_t*>(mapping);
    const auto start = reinterpret_cast<uintptr_t>(m_mapping);
    m_first = m_mapping + ((kHugePage - start % kHugePage) % kHugePage);
    // Advice only: without transparent huge pages the pool works with small pages.
    madvise(m_first, span, MADV_HUGEPAGE);
    // Locked and faulted in as a whole, once: the engine locks each buffer again while it
    // holds it, which then finds the pages in place and leaves the mapping in one piece
    // (locking a part of an unlocked mapping splits it, and with it the huge pages at the
    // buffers' edges). Without the right to lock (or where a sanitizer makes mlock do
    // nothing) the pages are still faulted in; for pages already there that costs a walk.
    mlock(m_first, span);
    if (madvise(m_first, span, kPopulateWrite) != 0) {
        for (size_t offset = 0; offset < span; offset += page) {
            m_first[offset] = 0;  // fresh anonymous memory: already zero
        }
    }
}

CImagePool::~CImagePool() {
    if (m_mapping != nullptr) {
        munmap(m_mapping, m_mappingSize);
    }
}

}  // namespace portixcli
