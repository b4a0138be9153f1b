#include "platform/Registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/TestSupport.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kKey[] = "Software\\Corvane\\Portix\\Parameters";

CRegistryKey MustOpen(Hive hive, const std::string& path) {
    std::optional<CRegistryKey> key = CRegistryKey::Open(hive, path, true);
    if (!key) {
        throw std::runtime_error("cannot create key " + path);
    }
    return *key;
}

std::string ValuesFile(const std::string& root) {
    return root + "/keys/software/keys/corvane/keys/portix/keys/parameters/values";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

class RegistryTest : public ::testing::Test {
protected:
    testsupport::CTempRegistry m_registry;
};

TEST_F(RegistryTest, EveryKindOfValueRoundTripsThroughAFreshOpen) {
    const std::string nul("a\0b", 3);
    std::vector<uint8_t> allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes.push_back(static_cast<uint8_t>(i));
    }
    const std::vector<std::string> names = {"", "Name With Spaces", "back\\slash", "\xc3\xbc", nul};
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        CRegistryKey writer = MustOpen(hive, kKey);
        for (const std::string& name : names) {
            ASSERT_TRUE(writer.SetDword(name + "d", 0xFFFFFFFEu));
            ASSERT_TRUE(writer.SetString(name + "s", "C:\\path with spaces" + nul));
            ASSERT_TRUE(writer.SetString(name + "e", ""));
            ASSERT_TRUE(writer.SetMultiString(name + "m", {"one", "", nul, "last"}));
            ASSERT_TRUE(writer.SetMultiString(name + "z", {}));
            ASSERT_TRUE(writer.SetBinary(name + "b", allBytes));
            ASSERT_TRUE(writer.SetBinary(name + "x", {}));
        }

        std::optional<CRegistryKey> reader = CRegistryKey::Open(hive, kKey, false);
        ASSERT_TRUE(reader.has_value());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            uint32_t dword = 0;
            std::string text = "stale";
            std::vector<std::string> strings = {"stale"};
            std::vector<uint8_t> bytes = {1};
            EXPECT_TRUE(reader->QueryDword(name + "d", dword));
            EXPECT_EQ(dword, 0xFFFFFFFEu);
            EXPECT_TRUE(reader->QueryString(name + "s", text));
            EXPECT_EQ(text, "C:\\path with spaces" + nul);
            EXPECT_TRUE(reader->QueryString(name + "e", text));
            EXPECT_EQ(text, "");
            EXPECT_TRUE(reader->QueryMultiString(name + "m", strings));
            EXPECT_THAT(strings, ElementsAre("one", "", nul, "last"));
            EXPECT_TRUE(reader->QueryMultiString(name + "z", strings));
            EXPECT_THAT(strings, IsEmpty());
            EXPECT_TRUE(reader->QueryBinary(name + "b", bytes));
            EXPECT_EQ(bytes, allBytes);
            EXPECT_TRUE(reader->QueryBinary(name + "x", bytes));
            EXPECT_THAT(bytes, IsEmpty());
            EXPECT_EQ(reader->QueryType(name + "d"), RegType::Dword);
            EXPECT_EQ(reader->QueryType(name + "s"), RegType::String);
            EXPECT_EQ(reader->QueryType(name + "m"), RegType::MultiString);
            EXPECT_EQ(reader->QueryType(name + "b"), RegType::Binary);
        }
        EXPECT_EQ(reader->ValueNames().size(), names.size() * 7);
    }
}

TEST_F(RegistryTest, ManyValuesAreReadInLinearTimeAndRepeatsReplaceInPlace) {
    // A values file of 20000 entries, every name twice (the second spelling in other case):
    // read back whole, each name once with its later value, in a fraction of a second.
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetDword("seed", 1));
    const std::string path = ValuesFile(m_registry.UserRoot());
    std::string bytes = "LRV1";
    const auto put = [&](const std::string& name, uint32_t value) {
        const auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                bytes += static_cast<char>(v >> (8 * i));
            }
        };
        u32(static_cast<uint32_t>(name.size()));
        bytes += name;
        u32(4);
        u32(4);
        u32(value);
    };
    for (uint32_t i = 0; i < 10000; ++i) {
        put("value" + std::to_string(i), i);
    }
    for (uint32_t i = 0; i < 10000; ++i) {
        put("VALUE" + std::to_string(i), i + 1);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> names = key.ValueNames();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(names.size(), 10000u);
    EXPECT_EQ(names[7], "VALUE7");
    uint32_t value = 0;
    ASSERT_TRUE(key.QueryDword("value9999", value));
    EXPECT_EQ(value, 10000u);
}

TEST_F(RegistryTest, SeveralDwordsInOneWriteAndNoneWhenUnchanged) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetString("b", "text"));
    ASSERT_TRUE(key.SetDwords({{"a", 1}, {"B", 2}, {"c", 3}}));
    uint32_t value = 0;
    ASSERT_TRUE(key.QueryDword("b", value));
    EXPECT_EQ(value, 2u) << "the string became a 32-bit value";
    EXPECT_EQ(key.ValueNames(), (std::vector<std::string>{"b", "a", "c"}));
    // Nothing to change: the file is not replaced (a replacement is a new inode).
    const std::string path = ValuesFile(m_registry.UserRoot());
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_TRUE(key.SetDwords({{"a", 1}, {"c", 3}}));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(key.SetDwords({{"a", 5}}));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(RegistryTest, ValuesFilesPastTheirCapAreNeitherReadNorWritten) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetDword("small", 7));
    // One value that would take the file past 16 MiB is refused; what was there stays.
    EXPECT_FALSE(key.SetBinary("huge", std::vector<uint8_t>(16u << 20, 0x5A)));
    uint32_t value = 0;
    EXPECT_TRUE(key.QueryDword("small", value));
    EXPECT_EQ(value, 7u);
    // A file grown past the cap by other means is not read at all.
    {
        std::ofstream file(ValuesFile(m_registry.UserRoot()), std::ios::binary | std::ios::app);
        file << std::string((16u << 20) + 1, '\0');
    }
    EXPECT_FALSE(key.QueryDword("small", value));
}

TEST_F(RegistryTest, HivesAreSeparate) {
    ASSERT_TRUE(MustOpen(Hive::CurrentUser, kKey).SetDword("v", 1));
    EXPECT_FALSE(CRegistryKey::Open(Hive::LocalMachine, kKey, false).has_value());
}

TEST_F(RegistryTest, QueryOfAnotherKindOrAMissingValueFails) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetString("v", "1"));
    uint32_t dword = 7;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(key.QueryDword("v", dword));
    EXPECT_FALSE(key.QueryBinary("v", bytes));
    EXPECT_FALSE(key.QueryDword("absent", dword));
    EXPECT_EQ(dword, 7u);
    EXPECT_EQ(key.QueryType("absent"), RegType::None);

    ASSERT_TRUE(key.SetDword("v", 9));  // a set replaces the kind too
    EXPECT_EQ(key.QueryType("v"), RegType::Dword);
    EXPECT_TRUE(key.QueryDword("v", dword));
    EXPECT_EQ(dword, 9u);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(MustOpen(Hive::CurrentUser, kKey).SetDword("LogMask", 3));
    std::optional<CRegistryKey> other =
        CRegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\corvane\\PORTIX\\parameters", false);
    ASSERT_TRUE(other.has_value());
    uint32_t value = 0;
    EXPECT_TRUE(other->QueryDword("LOGMASK", value));
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(other->SetDword("logmask", 4));
    EXPECT_THAT(other->ValueNames(), ElementsAre("LogMask"));
    EXPECT_TRUE(other->QueryDword("LogMask", value));
    EXPECT_EQ(value, 4u);

    MustOpen(Hive::CurrentUser, "software\\CORVANE\\Other");
    EXPECT_THAT(MustOpen(Hive::CurrentUser, "software").SubkeyNames(), ElementsAre("Corvane"));
    EXPECT_THAT(MustOpen(Hive::CurrentUser, "software\\corvane").SubkeyNames(),
                ElementsAre("Other", "Portix"));
}

TEST_F(RegistryTest, InvalidPathsAreRefusedAndCreateNothing) {
    const std::string withNul("a\0b", 3);
    for (const std::string& path :
         {std::string("a\\\\b"), std::string("\\a"), std::string("a\\"), std::string(".."),
          std::string("a\\..\\b"), std::string("."), std::string("a\\.\\b"), std::string("a/b"),
          std::string("..\\escape"), withNul}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CRegistryKey::Open(Hive::CurrentUser, path, true).has_value());
        EXPECT_FALSE(CRegistryKey::Open(Hive::CurrentUser, path, false).has_value());
        EXPECT_FALSE(CRegistryKey::DeleteKey(Hive::CurrentUser, path));
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_registry.UserRoot()));
    const std::string parent = std::filesystem::path(m_registry.UserRoot()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(parent + "/escape"));
}

TEST_F(RegistryTest, OpenWithoutCreateFindsOnlyExistingKeys) {
    EXPECT_FALSE(CRegistryKey::Open(Hive::CurrentUser, kKey, false).has_value());
    MustOpen(Hive::CurrentUser, kKey);
    EXPECT_TRUE(CRegistryKey::Open(Hive::CurrentUser, "Software\\Corvane", false).has_value());
    EXPECT_TRUE(CRegistryKey::Open(Hive::CurrentUser, kKey, false).has_value());
    EXPECT_EQ(CRegistryKey::Open(Hive::CurrentUser, kKey, false)->Path(), kKey);
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtree) {
    ASSERT_TRUE(MustOpen(Hive::CurrentUser, "Software\\Corvane\\Portix\\Memory").SetDword("a", 1));
    CRegistryKey parameters = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(parameters.SetDword("b", 2));

    EXPECT_TRUE(CRegistryKey::DeleteKey(Hive::CurrentUser, "software\\corvane\\portix"));
    EXPECT_FALSE(CRegistryKey::Open(Hive::CurrentUser, kKey, false).has_value());
    EXPECT_FALSE(CRegistryKey::Open(Hive::CurrentUser, "Software\\Corvane\\Portix", false));
    EXPECT_THAT(MustOpen(Hive::CurrentUser, "Software\\Corvane").SubkeyNames(), IsEmpty());
    EXPECT_FALSE(parameters.SetDword("b", 3)) << "a deleted key takes no writes";
    EXPECT_FALSE(CRegistryKey::DeleteKey(Hive::CurrentUser, "Software\\Corvane\\Portix"));
    EXPECT_FALSE(CRegistryKey::DeleteKey(Hive::CurrentUser, ""));

    // Nothing of the old key survives a re-creation.
    EXPECT_THAT(MustOpen(Hive::CurrentUser, kKey).ValueNames(), IsEmpty());
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetDword("a", 1));
    ASSERT_TRUE(key.SetString("b", "x"));
    EXPECT_TRUE(key.DeleteValue("A"));
    EXPECT_FALSE(key.DeleteValue("a"));
    EXPECT_THAT(key.ValueNames(), ElementsAre("b"));
}

TEST_F(RegistryTest, EnumerationListsValuesInWriteOrderAndSubkeysByName) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        ASSERT_TRUE(key.SetDword(name, 0));
    }
    EXPECT_THAT(key.ValueNames(), ElementsAre("zeta", "Alpha", "mid"));
    EXPECT_THAT(key.SubkeyNames(), IsEmpty());
    for (const char* name : {"b key", "A key", "c"}) {
        MustOpen(Hive::CurrentUser, std::string(kKey) + "\\" + name);
    }
    EXPECT_THAT(key.SubkeyNames(), ElementsAre("A key", "b key", "c"));
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
    constexpr int kPerProcess = 60;
    MustOpen(Hive::CurrentUser, kKey);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::CurrentUser, kKey, false);
            bool ok = key.has_value();
            for (int i = 0; ok && i < kPerProcess; ++i) {
                ok = key->SetDword("p" + std::to_string(p) + "_" + std::to_string(i), i);
            }
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    EXPECT_EQ(key.ValueNames().size(), 2u * kPerProcess);
    uint32_t value = 0;
    EXPECT_TRUE(key.QueryDword("p1_59", value));
    EXPECT_EQ(value, 59u);
}

TEST_F(RegistryTest, DamagedValuesFileNeverCrashesAndKeepsIntactEntries) {
    CRegistryKey key = MustOpen(Hive::CurrentUser, kKey);
    ASSERT_TRUE(key.SetDword("first", 1));
    ASSERT_TRUE(key.SetMultiString("second", {"a", "b"}));
    ASSERT_TRUE(key.SetBinary("third", std::vector<uint8_t>(100, 0xAB)));
    const std::string path = ValuesFile(m_registry.UserRoot());
    const std::vector<uint8_t> intact = ReadFileBytes(path);
    ASSERT_FALSE(intact.empty());

    // Every truncation yields a prefix of the values, never garbage.
    size_t previous = 0;
    for (size_t size = 0; size <= intact.size(); ++size) {
        WriteFileBytes(path, std::vector<uint8_t>(intact.begin(), intact.begin() + size));
        const std::vector<std::string> names = key.ValueNames();
        ASSERT_GE(names.size(), previous) << size;
        previous = names.size();
        uint32_t value = 0;
        if (!names.empty()) {
            ASSERT_TRUE(key.QueryDword("first", value));
            ASSERT_EQ(value, 1u);
        }
    }
    EXPECT_EQ(previous, 3u);

    // Lengths that point past the end of the file are refused, not followed.
    const std::vector<uint8_t> magic(intact.begin(), intact.begin() + 4);
    const std::vector<uint8_t> huge = Concat({magic, {0xFF, 0xFF, 0xFF, 0x7F, 'x'}});
    WriteFileBytes(path, huge);
    EXPECT_THAT(key.ValueNames(), IsEmpty());

    // An entry of unknown kind or with malformed data is skipped; the rest stays.
    const std::vector<uint8_t> badKind = {1, 0, 0, 0, 'k', 99, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> shortDword = {1, 0, 0, 0, 's', 4, 0, 0, 0, 2, 0, 0, 0, 1, 2};
    const std::vector<uint8_t> skipped = Concat(
        {magic, badKind, shortDword, std::vector<uint8_t>(intact.begin() + 4, intact.end())});
    WriteFileBytes(path, skipped);
    EXPECT_THAT(key.ValueNames(), ElementsAre("first", "second", "third"));

    WriteFileBytes(path, {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    EXPECT_THAT(key.ValueNames(), IsEmpty());
    ASSERT_TRUE(key.SetDword("fresh", 5));  // a write over a damaged file starts clean
    EXPECT_THAT(key.ValueNames(), ElementsAre("fresh"));
}

TEST_F(RegistryTest, RootsComeFromTheEnvironmentAtEachCall) {
    EXPECT_EQ(RegistryRoot(Hive::CurrentUser), m_registry.UserRoot());
    EXPECT_EQ(RegistryRoot(Hive::LocalMachine), m_registry.SystemRoot());

    unsetenv("LUMENAR_USER_REGISTRY");
    unsetenv("LUMENAR_SYSTEM_REGISTRY");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(RegistryRoot(Hive::CurrentUser), "/tmp/xdg-test/lumenar/registry");
    setenv("HOME", "/home/someone", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryRoot(Hive::CurrentUser), "/home/someone/.config/lumenar/registry");
    EXPECT_EQ(RegistryRoot(Hive::LocalMachine), "/var/lib/lumenar/registry");
    if (oldXdg != nullptr) {
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    }
    setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(RegistryTest, NewRootsArePrivateForTheUserAndReadableForTheSystem) {
    const mode_t oldMask = umask(022);
    setenv("LUMENAR_USER_REGISTRY", (m_registry.UserRoot() + "/new/user").c_str(), 1);
    setenv("LUMENAR_SYSTEM_REGISTRY", (m_registry.SystemRoot() + "/new/system").c_str(), 1);
    MustOpen(Hive::CurrentUser, "a");
    MustOpen(Hive::LocalMachine, "a");
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat((m_registry.UserRoot() + "/new/user").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((m_registry.SystemRoot() + "/new/system").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace platform
