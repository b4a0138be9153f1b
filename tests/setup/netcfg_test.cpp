#include "platform/netcfg/NetCfg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/netcfg/InfStore.h"
#include "tests/setup/NetCfgFixture.h"

namespace platform {

void PrintTo(const NETCFG_BINDING_PATH& path, std::ostream* out) {
    *out << "{" << path.adapter << ", \"" << path.displayName << "\", " << path.enabled << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kFilter[] = "cv_Filter";
constexpr char kService[] = "FILTERD";
constexpr char kClient[] = "Test Installer";

NETCFG_COMPONENT Filter() {
    return NETCFG_COMPONENT{kFilter, kNetServiceClassGuid, kService, {"a.inf", "b.inf"}, true};
}

class NetCfgTest : public setuptest::CNetCfgTestBase {
protected:
    void Install() {
        CNetCfg config;
        ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
        ASSERT_EQ(config.InstallComponent(Filter()), NetCfgStatus::Ok);
        ASSERT_EQ(config.Apply(), NetCfgStatus::Ok);
    }

    void SetEnabled(const std::string& adapter, bool enabled) {
        CNetCfg config;
        ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
        ASSERT_EQ(config.SetBindingEnabled(kFilter, adapter, enabled), NetCfgStatus::Ok);
        ASSERT_EQ(config.Apply(), NetCfgStatus::Ok);
    }

    std::vector<NETCFG_BINDING_PATH> Paths() {
        CNetCfg config;
        std::vector<NETCFG_BINDING_PATH> paths;
        EXPECT_EQ(config.Open(CNetCfg::Access::Read, kClient), NetCfgStatus::Ok);
        EXPECT_EQ(config.GetBindingPaths(kFilter, paths), NetCfgStatus::Ok);
        return paths;
    }

    NetCfgStatus Find(NETCFG_COMPONENT* component = nullptr) {
        CNetCfg config;
        EXPECT_EQ(config.Open(CNetCfg::Access::Read, kClient), NetCfgStatus::Ok);
        return config.FindComponent(kFilter, component);
    }
};

const NETCFG_BINDING_PATH kEth0{"eth0", "eth0", true};
const NETCFG_BINDING_PATH kEth1{"eth1", "Intel(R) PRO/1000 MT Network Connection", true};

TEST_F(NetCfgTest, InstalledComponentIsStoredOnlyByApply) {
    {
        CNetCfg config;
        ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
        ASSERT_EQ(config.InstallComponent(Filter()), NetCfgStatus::Ok);
        EXPECT_EQ(config.FindComponent("CV_FILTER"), NetCfgStatus::Ok);
    }
    EXPECT_EQ(Find(), NetCfgStatus::NotFound);

    Install();
    NETCFG_COMPONENT stored;
    ASSERT_EQ(Find(&stored), NetCfgStatus::Ok);
    EXPECT_EQ(stored.id, kFilter);
    EXPECT_EQ(stored.classGuid, kNetServiceClassGuid);
    EXPECT_EQ(stored.service, kService);
    EXPECT_THAT(stored.infFiles, ElementsAre("a.inf", "b.inf"));
    EXPECT_TRUE(stored.bindNewAdapters);
    EXPECT_TRUE(CRegistryKey::Open(Hive::LocalMachine, CNetCfg::ServiceKeyPath(kService), false));
}

TEST_F(NetCfgTest, PathsLeadToEveryEthernetAdapterInProviderOrder) {
    Install();
    EXPECT_THAT(Paths(), ElementsAre(kEth0, kEth1));
}

TEST_F(NetCfgTest, BindingsSwitchOffAndOnOneByOne) {
    Install();
    SetEnabled("eth1", false);
    EXPECT_THAT(Paths(), ElementsAre(kEth0, NETCFG_BINDING_PATH{"eth1", kEth1.displayName, false}));
    SetEnabled("eth0", false);
    SetEnabled("eth1", true);
    EXPECT_THAT(Paths(), ElementsAre(NETCFG_BINDING_PATH{"eth0", "eth0", false}, kEth1));
}

TEST_F(NetCfgTest, AdaptersAppearingLaterAreBoundAndSettingsOutliveAbsence) {
    Install();
    SetEnabled("eth1", false);
    AddAdapter(setuptest::Ethernet("veth7", "camera port", 9));
    EXPECT_THAT(Paths(), ElementsAre(kEth0, NETCFG_BINDING_PATH{"eth1", kEth1.displayName, false},
                                     NETCFG_BINDING_PATH{"veth7", "camera port", true}));
    m_adapters.Set({setuptest::Ethernet("veth7", "camera port", 9),
                    setuptest::Ethernet("eth1", "renamed - x", 10)});
    EXPECT_THAT(Paths(), ElementsAre(NETCFG_BINDING_PATH{"veth7", "camera port", true},
                                     NETCFG_BINDING_PATH{"eth1", "renamed", false}));
}

TEST_F(NetCfgTest, SettingsAreCaseSensitiveAdapterNames) {
    Install();
    SetEnabled("ETH0", false);
    EXPECT_THAT(Paths(), ElementsAre(kEth0, kEth1));
}

TEST_F(NetCfgTest, RemovalTakesBindingsAndServiceKeyAlong) {
    Install();
    SetEnabled("eth0", false);
    CRegistryKey::Open(Hive::LocalMachine, CNetCfg::ServiceKeyPath(kService), false)
        ->SetDword("LogMask", 7);
    {
        CNetCfg config;
        ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
        ASSERT_EQ(config.RemoveComponent(kFilter), NetCfgStatus::Ok);
        EXPECT_EQ(config.FindComponent(kFilter), NetCfgStatus::NotFound);
        ASSERT_EQ(config.Apply(), NetCfgStatus::Ok);
        EXPECT_EQ(config.RemoveComponent(kFilter), NetCfgStatus::NotFound);
    }
    EXPECT_EQ(Find(), NetCfgStatus::NotFound);
    EXPECT_FALSE(CRegistryKey::Open(Hive::LocalMachine, CNetCfg::ComponentKeyPath(kFilter), false));
    EXPECT_FALSE(CRegistryKey::Open(Hive::LocalMachine, CNetCfg::ServiceKeyPath(kService), false));

    Install();
    EXPECT_THAT(Paths(), ElementsAre(kEth0, kEth1));
}

TEST_F(NetCfgTest, InstallingAgainKeepsTheComponentAsItIs) {
    Install();
    SetEnabled("eth0", false);
    Install();
    EXPECT_FALSE(Paths()[0].enabled);
}

TEST_F(NetCfgTest, OperationsOnAMissingComponentReportNotFound) {
    CNetCfg config;
    std::vector<NETCFG_BINDING_PATH> paths{kEth0};
    ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
    EXPECT_EQ(config.GetBindingPaths(kFilter, paths), NetCfgStatus::NotFound);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(config.SetBindingEnabled(kFilter, "eth0", true), NetCfgStatus::NotFound);
    EXPECT_EQ(config.FindComponent("a\\b"), NetCfgStatus::NotFound);
    EXPECT_EQ(config.FindComponent(".."), NetCfgStatus::NotFound);
    EXPECT_EQ(config.InstallComponent(NETCFG_COMPONENT{"x\\y", kNetServiceClassGuid, "", {}, true}),
              NetCfgStatus::Failed);
}

TEST_F(NetCfgTest, ReadSessionsChangeNothing) {
    Install();
    CNetCfg config;
    ASSERT_EQ(config.Open(CNetCfg::Access::Read, kClient), NetCfgStatus::Ok);
    EXPECT_EQ(config.SetBindingEnabled(kFilter, "eth0", false), NetCfgStatus::ReadOnly);
    EXPECT_EQ(config.RemoveComponent(kFilter), NetCfgStatus::ReadOnly);
    EXPECT_EQ(config.InstallComponent(Filter()), NetCfgStatus::ReadOnly);
    EXPECT_EQ(config.Apply(), NetCfgStatus::ReadOnly);
}

TEST_F(NetCfgTest, AClosedSessionRefusesWork) {
    CNetCfg config;
    EXPECT_EQ(config.FindComponent(kFilter), NetCfgStatus::Failed);
    ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
    config.Close();
    EXPECT_EQ(config.Apply(), NetCfgStatus::Failed);
}

TEST_F(NetCfgTest, ReadingAFreshStoreCreatesNothing) {
    CNetCfg config;
    ASSERT_EQ(config.Open(CNetCfg::Access::Read, kClient), NetCfgStatus::Ok);
    EXPECT_EQ(config.FindComponent(kFilter), NetCfgStatus::NotFound);
    EXPECT_EQ(access(CNetCfgLock::LockPath(m_registry.SystemRoot()).c_str(), F_OK), -1);
}

TEST_F(NetCfgTest, AWriterKeepsOthersOutUntilItCloses) {
    CManualClock clock;
    CScopedClock scoped(clock);
    CNetCfg holder;
    ASSERT_EQ(holder.Open(CNetCfg::Access::Write, "Holder Program"), NetCfgStatus::Ok);

    CNetCfg writer;
    const uint32_t start = clock.GetTickCount();
    EXPECT_EQ(writer.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Busy);
    EXPECT_EQ(clock.GetTickCount() - start, CNetCfg::kDefaultLockTimeoutMs);
    EXPECT_THAT(writer.LastError(), HasSubstr("Holder Program"));
    CNetCfg reader;
    EXPECT_EQ(reader.Open(CNetCfg::Access::Read, kClient, 100), NetCfgStatus::Busy);

    holder.Close();
    EXPECT_EQ(writer.Open(CNetCfg::Access::Write, kClient, 100), NetCfgStatus::Ok);
    writer.Close();
    EXPECT_EQ(reader.Open(CNetCfg::Access::Read, kClient, 100), NetCfgStatus::Ok);
    EXPECT_EQ(writer.Open(CNetCfg::Access::Write, kClient, 100), NetCfgStatus::Busy);
    EXPECT_THAT(writer.LastError(), HasSubstr("a reader"));
}

TEST_F(NetCfgTest, ReadersShareTheStore) {
    Install();
    CNetCfg first;
    CNetCfg second;
    ASSERT_EQ(first.Open(CNetCfg::Access::Read, kClient, 0), NetCfgStatus::Ok);
    EXPECT_EQ(second.Open(CNetCfg::Access::Read, kClient, 0), NetCfgStatus::Ok);
}

TEST_F(NetCfgTest, AnUnusableRootFailsWithItsPath) {
    MakeRootAFile();
    CNetCfg config;
    EXPECT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Failed);
    EXPECT_THAT(config.LastError(), HasSubstr(m_blocker));
    EXPECT_THAT(config.LastError(), HasSubstr("Not a directory"));
}

TEST_F(NetCfgTest, WritingWithoutPermissionIsRefusedWithAdvice) {
    if (setuptest::RunningAsRoot()) {
        GTEST_SKIP() << "root writes to read-only folders";
    }
    ASSERT_EQ(chmod(m_registry.SystemRoot().c_str(), 0555), 0);
    CNetCfg config;
    EXPECT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::NoAccess);
    EXPECT_THAT(config.LastError(), HasSubstr(m_registry.SystemRoot()));
    EXPECT_THAT(config.LastError(), HasSubstr("run as root"));
    EXPECT_EQ(config.Open(CNetCfg::Access::Read, kClient), NetCfgStatus::Ok);
    chmod(m_registry.SystemRoot().c_str(), 0755);
}

TEST_F(NetCfgTest, AFailedApplyKeepsTheChangesPending) {
    Install();
    CNetCfg config;
    ASSERT_EQ(config.Open(CNetCfg::Access::Write, kClient), NetCfgStatus::Ok);
    ASSERT_EQ(config.SetBindingEnabled(kFilter, "eth0", false), NetCfgStatus::Ok);
    const std::string root = m_registry.SystemRoot();
    const std::string aside = m_scratch.Path() + "/aside";
    ASSERT_EQ(rename(root.c_str(), aside.c_str()), 0);
    std::ofstream(root) << "x";

    EXPECT_EQ(config.Apply(), NetCfgStatus::Failed);
    EXPECT_THAT(config.LastError(), HasSubstr(root));

    ASSERT_EQ(unlink(root.c_str()), 0);
    ASSERT_EQ(rename(aside.c_str(), root.c_str()), 0);
    EXPECT_EQ(config.Apply(), NetCfgStatus::Ok);
    config.Close();
    EXPECT_FALSE(Paths()[0].enabled);
}

class InfStoreTest : public setuptest::CNetCfgTestBase {
protected:
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = m_scratch.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(InfStoreTest, CopiesAreKeptUnderTheirFileName) {
    const std::string path = WriteFile("svpathd.inf", std::string("[Version]\0x", 11));
    std::string name;
    std::string error;
    ASSERT_TRUE(CopyInfFile(path, name, error)) << error;
    EXPECT_EQ(name, "svpathd.inf");
    std::vector<uint8_t> content;
    std::string source;
    ASSERT_TRUE(QueryInfFile("SVPATHD.INF", content, source));
    EXPECT_EQ(std::string(content.begin(), content.end()), std::string("[Version]\0x", 11));
    EXPECT_EQ(source, path);

    WriteFile("svpathd.inf", "new");
    ASSERT_TRUE(CopyInfFile(path, name, error)) << error;
    ASSERT_TRUE(QueryInfFile("svpathd.inf", content, source));
    EXPECT_EQ(std::string(content.begin(), content.end()), "new");
}

TEST_F(InfStoreTest, RefusesWhatIsNotASmallRegularFile) {
    const std::string fifo = m_scratch.Path() + "/pipe.inf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {m_scratch.Path() + "/missing.inf", "No such file"},
        {m_scratch.Path(), "not a regular file"},
        {fifo, "not a regular file"},
        {WriteFile("big.inf", std::string(kMaxInfFileSize + 1, 'x')), "larger than"},
        {WriteFile("a\\b.inf", "x"), "can be stored"},
        {"", "can be stored"},
    };
    for (const auto& test : cases) {
        std::string name;
        std::string error;
        EXPECT_FALSE(CopyInfFile(test.path, name, error)) << test.path;
        EXPECT_THAT(error, HasSubstr(test.why)) << test.path;
    }
    std::vector<uint8_t> content;
    std::string source;
    EXPECT_FALSE(QueryInfFile("big.inf", content, source));
}

TEST_F(InfStoreTest, AnUnusableStoreFailsWithAdvice) {
    const std::string path = WriteFile("svpathd.inf", "x");
    MakeRootAFile();
    std::string name;
    std::string error;
    EXPECT_FALSE(CopyInfFile(path, name, error));
    EXPECT_THAT(error, HasSubstr(m_blocker));
}

}  // namespace
}  // namespace platform
