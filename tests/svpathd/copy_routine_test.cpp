#include <cstring>
#include <vector>

#include "drivers/svpathd/CopyRoutine.h"
#include "gtest/gtest.h"
#include "tests/svpathd/GvspFrames.h"

namespace svpathd {
namespace {

TEST(CopyRoutineTest, VendorChoosesTheRoutine) {
    EXPECT_EQ(SelectCopyRoutine("GenuineIntel").routine, &CopyStreaming);
    EXPECT_EQ(SelectCopyRoutine("AuthenticAMD").routine, &CopyAmd);
    EXPECT_EQ(SelectCopyRoutine("HygonGenuine").routine, &CopyPlain);
    EXPECT_EQ(SelectCopyRoutine("").routine, &CopyPlain);
    EXPECT_EQ(SelectCopyRoutine("GenuineIntel").unfenced, &CopyStreamingUnfenced);
    EXPECT_EQ(SelectCopyRoutine("AuthenticAMD").unfenced, &CopyAmdUnfenced);
    EXPECT_EQ(SelectCopyRoutine("").unfenced, &CopyPlain);
}

// Every routine copies exactly the bytes asked for, whatever the alignment of either
// side, and nothing around them.
TEST(CopyRoutineTest, RoutinesCopyExactlyAtAnyAlignmentAndLength) {
    const std::vector<uint8_t> source = gvspframes::Pattern(300000 + 64, 7);
    const size_t lengths[] = {0,    1,    15,    16,    17,    63,     64,     65,     257,
                              1464, 8964, 65535, 65536, 65537, 201727, 201728, 201729, 300000};
    for (COPY_ROUTINE routine :
         {&CopyPlain, &CopyStreaming, &CopyAmd, &CopyStreamingUnfenced, &CopyAmdUnfenced}) {
        for (size_t length : lengths) {
            for (size_t shift : {0u, 1u, 8u, 15u}) {
                std::vector<uint8_t> out(length + 64, 0xEE);
                routine(out.data() + shift, source.data() + (shift * 3) % 16, length);
                CopyFence();
                ASSERT_EQ(std::memcmp(out.data() + shift, source.data() + (shift * 3) % 16, length),
                          0)
                    << length << " at " << shift;
                for (size_t i = 0; i < shift; ++i) {
                    ASSERT_EQ(out[i], 0xEE);
                }
                for (size_t i = shift + length; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], 0xEE) << length << " at " << shift;
                }
            }
        }
    }
}

}  // namespace
}  // namespace svpathd
