// Every test program runs on registry roots of its own (tests/support/TestRoots.cpp), so no
// test reads or writes the machine's stores, even where the capture filter is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace platform {
namespace {

TEST(TestRootsTest, BothHivesLiveInATemporaryFolderOfThisProgram) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        const std::string root = RegistryRoot(hive);
        EXPECT_NE(root, "/var/lib/lumenar/registry");
        EXPECT_EQ(root.rfind((temp / "lumenar-roots-").string(), 0), 0u) << root;
        EXPECT_TRUE(std::filesystem::is_directory(root)) << root;
    }
    EXPECT_NE(RegistryRoot(Hive::CurrentUser), RegistryRoot(Hive::LocalMachine));
}

}  // namespace
}  // namespace platform
