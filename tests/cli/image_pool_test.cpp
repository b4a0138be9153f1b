#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "tools/portix/CliError.h"
#include "tools/portix/ImagePool.h"

namespace portixcli {
namespace {

// Every buffer takes its whole size, starts on a page, and no two share a byte; the pool
// starts on a huge-page boundary whatever the size.
TEST(ImagePoolTest, BuffersArePageAlignedAndApart) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (const size_t size : {size_t{1}, size_t{4096}, size_t{1048576}, size_t{1000001}}) {
        CImagePool pool(5, size);
        ASSERT_EQ(pool.Count(), 5u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.Buffer(0)) % CImagePool::kHugePage, 0u);
        EXPECT_GE(pool.Stride(), size);
        EXPECT_EQ(pool.Stride() % page, 0u);
        for (uint32_t i = 0; i < pool.Count(); ++i) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.Buffer(i)) % page, 0u);
            std::memset(pool.Buffer(i), static_cast<int>(i + 1), size);
        }
        for (uint32_t i = 0; i < pool.Count(); ++i) {
            EXPECT_EQ(pool.Buffer(i)[0], i + 1) << size;
            EXPECT_EQ(pool.Buffer(i)[size - 1], i + 1) << size;
        }
    }
}

// The pages are there before the engine writes: none is faulted in by the first write.
TEST(ImagePoolTest, PagesAreResidentBeforeTheFirstWrite) {
    CImagePool pool(3, 3 * 4096 + 17);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = pool.Stride() * pool.Count();
    std::vector<unsigned char> resident((length + page - 1) / page);
    ASSERT_EQ(mincore(pool.Buffer(0), length, resident.data()), 0);
    for (size_t i = 0; i < resident.size(); ++i) {
        EXPECT_NE(resident[i] & 1, 0) << "page " << i;
    }
}

TEST(ImagePoolTest, ImpossiblePoolsAreRefused) {
    EXPECT_THROW(CImagePool(0, 4096), CCliError);
    EXPECT_THROW(CImagePool(4, 0), CCliError);
    EXPECT_THROW(CImagePool(UINT32_MAX, SIZE_MAX / 2), CCliError);
}

}  // namespace
}  // namespace portixcli
