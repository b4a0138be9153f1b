#include "platform/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// An installed tree: <root>/bin/program with its data in <root>/share/lumenar/inf.
TEST(DataFolderTest, FindsTheFileWhereItLies) {
    struct CASE {
        const char* name;
        const char* file;  // relative to the tree's root; null: none
        const char* expected;
    };
    const CASE cases[] = {
        {"next to the program (build tree)", "bin/svpathd.inf", "bin"},
        {"installed below share/lumenar", "share/lumenar/inf/svpathd.inf", "share/lumenar/inf"},
        {"nowhere: the program's folder, for the message", nullptr, "bin"},
        {"another file of the same name elsewhere", "share/lumenar/other/svpathd.inf", "bin"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CTempDir root;
        const fs::path tree(root.Path());
        fs::create_directories(tree / "bin");
        if (c.file != nullptr) {
            Touch(tree / c.file);
        }
        const std::string found =
            platform::FindDataFolder((tree / "bin").string(), "inf", "svpathd.inf");
        EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(tree / c.expected));
    }
}

TEST(DataFolderTest, TheProgramsOwnFolderComesFirst) {
    testsupport::CTempDir root;
    const fs::path tree(root.Path());
    Touch(tree / "bin" / "svpathd.inf");
    Touch(tree / "share" / "lumenar" / "inf" / "svpathd.inf");
    EXPECT_EQ(platform::FindDataFolder((tree / "bin").string(), "inf", "svpathd.inf"),
              (tree / "bin").string());
}

TEST(DataFolderTest, ProgramFolderIsTheTestsOwn) {
    EXPECT_EQ(fs::path(platform::ProgramFolder()), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
