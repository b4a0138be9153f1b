// The shared library as clients load it: GCInfo names its own file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "portix/api/Portix.h"

TEST(CapiLibrary, PathNameIsTheLoadedSharedLibrary) {
    char path[4096] = {};
    uint32_t size = sizeof path;
    int32_t type = 0;
    ASSERT_EQ(GCInfo(nullptr, TL_INFO_PATHNAME, &type, path, &size), GC_ERR_SUCCESS);
    const std::filesystem::path file(path);
    EXPECT_EQ(file.filename().string().rfind("libportix.so.", 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << path;
}
