#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/kernel/LockedBuffer.h"

namespace platform::kernel {
namespace {

// Kilobytes this process has locked, from /proc/self/status.
long LockedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(LockedBufferTest, RefusesEmptyBuffers) {
    uint8_t byte = 0;
    EXPECT_EQ(CLockedBuffer::Lock(nullptr, 16), nullptr);
    EXPECT_EQ(CLockedBuffer::Lock(&byte, 0), nullptr);
}

TEST(LockedBufferTest, TokensAreNonZeroAndDistinctAmongLiveBuffers) {
    std::vector<uint8_t> memory(64);
    std::vector<std::unique_ptr<CLockedBuffer>> buffers;
    std::set<uint32_t> tokens;
    for (int i = 0; i < 32; ++i) {
        buffers.push_back(CLockedBuffer::Lock(memory.data() + i, 16));
        ASSERT_NE(buffers.back(), nullptr);
        EXPECT_NE(buffers.back()->Token(), 0u);
        tokens.insert(buffers.back()->Token());
        EXPECT_EQ(buffers.back()->SystemAddress(), memory.data() + i);
    }
    EXPECT_EQ(tokens.size(), buffers.size());
    EXPECT_EQ(LockedBufferCount(), buffers.size());
    buffers.clear();
    EXPECT_EQ(LockedBufferCount(), 0u);
}

// Two buffers share one page. Releasing the first must keep the shared page locked for
// the second, which a plain munlock would not.
TEST(LockedBufferTest, ReleasingABufferKeepsPagesItSharesWithAnotherLocked) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pages = 5;
    void* mapping =
        mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mapping);
    const long before = LockedKilobytes();
    auto first = CLockedBuffer::Lock(base, 2 * page + 10);               // pages 0..2
    auto second = CLockedBuffer::Lock(base + 2 * page + 100, 2 * page);  // pages 2..4
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    if (!first->IsResident() || !second->IsResident()) {
        munmap(mapping, pages * page);
        GTEST_SKIP() << "this process may not lock memory";
    }
    if (LockedKilobytes() == before) {
        munmap(mapping, pages * page);
        GTEST_SKIP() << "mlock does nothing here (AddressSanitizer intercepts it)";
    }
    const long kilobytesPerPage = page / 1024;
    EXPECT_EQ(LockedKilobytes() - before, 5 * kilobytesPerPage);
    first.reset();
    EXPECT_EQ(LockedKilobytes() - before, 3 * kilobytesPerPage) << "pages 2..4 stay locked";
    second.reset();
    EXPECT_EQ(LockedKilobytes(), before);
    munmap(mapping, pages * page);
}

}  // namespace
}  // namespace platform::kernel
