#include "setup/svpathsetup/SVPATHSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/netcfg/InfStore.h"
#include "platform/netcfg/NetCfg.h"
#include "tests/setup/NetCfgFixture.h"

namespace {

using platform::CNetCfg;
using platform::CRegistryKey;
using platform::Hive;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a query returns, in a form that prints.
struct BINDING {
    std::u16string name;
    uint32_t enabled;
    bool operator==(const BINDING&) const = default;
};

void PrintTo(const BINDING& binding, std::ostream* out) {
    *out << "{";
    for (char16_t unit : binding.name) {
        *out << (unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    *out << " (" << binding.name.size() << " units), " << binding.enabled << "}";
}

SVPATH_BINDING_INFO Record(const std::u16string& name, uint32_t enabled) {
    SVPATH_BINDING_INFO record{};
    name.copy(record.name, std::min<size_t>(name.size(), SVPATHSETUP_NAME_CHARS));
    record.enabled = enabled;
    return record;
}

std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

const std::u16string kIntel = u"Intel(R) PRO/1000 MT Network Connection";

class SvpathSetupTest : public setuptest::CNetCfgTestBase {
protected:
    std::u16string WriteInf(const std::string& name) {
        const std::string path = m_scratch.Path() + "/" + name;
        std::ofstream(path) << "[Version]\n; " << name << "\n";
        return Ascii(path);
    }

    int Install() {
        return SVPATHSetupInstall(WriteInf("svpathd.inf").c_str(),
                                  WriteInf("svpathdm.inf").c_str());
    }

    int Query(std::vector<BINDING>& bindings, uint32_t capacity = 128) {
        std::vector<SVPATH_BINDING_INFO> records(capacity);
        uint32_t count = capacity;
        const int result =
            SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count);
        bindings.clear();
        EXPECT_LE(count, capacity);
        for (uint32_t i = 0; i < count && i < capacity; ++i) {
            const char16_t* name = records[i].name;
            const size_t length = std::find(name, name + SVPATHSETUP_NAME_CHARS, u'\0') - name;
            bindings.push_back(BINDING{std::u16string(name, length), records[i].enabled});
        }
        return result;
    }

    std::vector<BINDING> Bindings() {
        std::vector<BINDING> bindings;
        EXPECT_EQ(Query(bindings), SVPATHSETUP_SUCCESS);
        return bindings;
    }

    int Apply(std::vector<SVPATH_BINDING_INFO> records) {
        uint32_t count = static_cast<uint32_t>(records.size());
        const int result =
            SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, records.data(), &count);
        EXPECT_EQ(count, records.size());
        return result;
    }

    bool FilterInstalled() {
        CNetCfg config;
        EXPECT_EQ(config.Open(CNetCfg::Access::Read, "test"), platform::NetCfgStatus::Ok);
        return config.FindComponent(svpathsetup::kComponentId) == platform::NetCfgStatus::Ok;
    }

    testsupport::CTraceCapture m_trace;
};

TEST_F(SvpathSetupTest, InstallBindsEveryEthernetAdapterAndStoresItsFiles) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));

    std::vector<uint8_t> content;
    std::string source;
    ASSERT_TRUE(platform::QueryInfFile("svpathd.inf", content, source));
    EXPECT_EQ(std::string(content.begin(), content.end()), "[Version]\n; svpathd.inf\n");
    EXPECT_TRUE(platform::QueryInfFile("svpathdm.inf", content, source));
    EXPECT_TRUE(CRegistryKey::Open(Hive::LocalMachine,
                                   CNetCfg::ServiceKeyPath(svpathsetup::kServiceName), false));
}

TEST_F(SvpathSetupTest, InstallWithoutBothFilesInstallsNothing) {
    const std::u16string good = WriteInf("svpathd.inf");
    const std::u16string missing = Ascii(m_scratch.Path() + "/missing.inf");
    const std::u16string unpaired = std::u16string(good) + u'\xD800';
    const struct {
        const char16_t* first;
        const char16_t* second;
    } cases[] = {
        {missing.c_str(), good.c_str()}, {good.c_str(), missing.c_str()},  {good.c_str(), nullptr},
        {nullptr, good.c_str()},         {unpaired.c_str(), good.c_str()},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(SVPATHSetupInstall(test.first, test.second), SVPATHSETUP_ERR_INF_COPY);
    }
    EXPECT_FALSE(FilterInstalled());
    EXPECT_TRUE(m_trace.Contains("SVPATHSetup: SVPATHSetupInstall(): cannot open " +
                                 m_scratch.Path() + "/missing.inf"));
}

TEST_F(SvpathSetupTest, WithoutTheFilterQueriesFindNothingAndUninstallSucceeds) {
    std::vector<SVPATH_BINDING_INFO> records(4);
    uint32_t count = 4;
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count),
              SVPATHSETUP_ERR_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    count = 1;
    records[0] = Record(u"eth0", 0);
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, records.data(), &count),
              SVPATHSETUP_ERR_NOT_FOUND);
    EXPECT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_SUCCESS);
    EXPECT_FALSE(FilterInstalled());
}

TEST_F(SvpathSetupTest, BindingsSwitchOffAndOnOneByOne) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(Apply({Record(kIntel, 0)}), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 0}));
    ASSERT_EQ(Apply({Record(u"eth0", 0), Record(kIntel, 1)}), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 0}, BINDING{kIntel, 1}));
    ASSERT_EQ(Apply({Record(u"eth0", 7)}), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
}

TEST_F(SvpathSetupTest, OnlyTheFirstExactlyEqualRecordDecides) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    std::u16string unterminated(SVPATHSETUP_NAME_CHARS, u'e');
    const struct {
        const char* what;
        std::vector<SVPATH_BINDING_INFO> records;
        uint32_t eth0;
    } cases[] = {
        {"no adapter of that name", {Record(u"eth9", 0)}, 1},
        {"case differs", {Record(u"ETH0", 0)}, 1},
        {"the full description",
         {Record(Ascii(setuptest::MachineAdapters()[2].description), 0)},
         1},
        {"no terminator in the field", {Record(unterminated, 0)}, 1},
        {"first of two", {Record(u"eth0", 0), Record(u"eth0", 1)}, 0},
        {"no records", {}, 1},
    };
    for (const auto& test : cases) {
        ASSERT_EQ(Apply({Record(u"eth0", 1), Record(kIntel, 1)}), SVPATHSETUP_SUCCESS);
        EXPECT_EQ(Apply(test.records), SVPATHSETUP_SUCCESS) << test.what;
        EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", test.eth0}, BINDING{kIntel, 1}))
            << test.what;
    }
}

TEST_F(SvpathSetupTest, AdaptersAppearingAfterInstallAreBound) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_SUCCESS);
    AddAdapter(setuptest::Ethernet("veth3", "camera - left", 7));
    EXPECT_THAT(Bindings(),
                ElementsAre(BINDING{u"eth0", 0}, BINDING{kIntel, 1}, BINDING{u"camera", 1}));
}

TEST_F(SvpathSetupTest, QueriesNeverWritePastTheirCapacity) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    AddAdapter(setuptest::Ethernet("eth2", "eth2", 5));
    for (uint32_t capacity : {0u, 1u, 2u, 3u}) {
        std::vector<SVPATH_BINDING_INFO> records(4);
        std::memset(records.data(), 0xAB, records.size() * sizeof(SVPATH_BINDING_INFO));
        const std::vector<SVPATH_BINDING_INFO> untouched = records;
        uint32_t count = capacity;
        ASSERT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count),
                  SVPATHSETUP_SUCCESS);
        EXPECT_EQ(count, capacity);
        EXPECT_EQ(std::memcmp(records.data() + capacity, untouched.data() + capacity,
                              (records.size() - capacity) * sizeof(SVPATH_BINDING_INFO)),
                  0)
            << capacity;
    }
    uint32_t count = 0;
    ASSERT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, nullptr, &count),
              SVPATHSETUP_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST_F(SvpathSetupTest, NamesAreCutToTheFieldAndKeepTheirCharacters) {
    const std::string longName(1500, 'x');
    const std::string pairAtTheCut = std::string(1022, 'y') + "\xF0\x9F\x93\xB7";
    m_adapters.Set({setuptest::Ethernet("a", longName, 2),
                    setuptest::Ethernet("b", "Kamera \xC3\x9C \xF0\x9F\x93\xB7", 3),
                    setuptest::Ethernet("c", "bad \xFF byte", 4),
                    setuptest::Ethernet("d", pairAtTheCut, 5)});
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    const std::u16string cutLong(SVPATHSETUP_NAME_CHARS - 1, u'x');
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{cutLong, 1}, BINDING{u"Kamera Ü 📷", 1},
                                        BINDING{u"bad \xFFFD byte", 1},
                                        BINDING{std::u16string(1022, u'y'), 1}));

    ASSERT_EQ(Apply({Record(cutLong, 0), Record(u"Kamera Ü 📷", 0)}), SVPATHSETUP_SUCCESS);
    const std::vector<BINDING> bindings = Bindings();
    ASSERT_EQ(bindings.size(), 4u);
    EXPECT_EQ(bindings[0].enabled, 0u);
    EXPECT_EQ(bindings[1].enabled, 0u);
}

TEST_F(SvpathSetupTest, UninstallRemovesTheFilterAndItsBindings) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_SUCCESS);
    std::vector<BINDING> bindings;
    EXPECT_EQ(Query(bindings), SVPATHSETUP_ERR_NOT_FOUND);
    EXPECT_FALSE(CRegistryKey::Open(Hive::LocalMachine,
                                    CNetCfg::ServiceKeyPath(svpathsetup::kServiceName), false));

    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
}

TEST_F(SvpathSetupTest, InstallingAgainKeepsTheBindings) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 0}, BINDING{kIntel, 1}));
}

TEST_F(SvpathSetupTest, AComponentOfAnotherClassIsNotRemoved) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    CRegistryKey::Open(Hive::LocalMachine, CNetCfg::ComponentKeyPath(svpathsetup::kComponentId),
                       false)
        ->SetString("Class", platform::kNetAdapterClassGuid);
    EXPECT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_ERR_COMPONENT_CLASS);
    EXPECT_TRUE(FilterInstalled());
}

TEST_F(SvpathSetupTest, ALockedConfigurationGivesUpAfterFifteenSeconds) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    platform::CManualClock clock;
    platform::CScopedClock scoped(clock);
    CNetCfg holder;
    ASSERT_EQ(holder.Open(CNetCfg::Access::Write, "Other Installer"), platform::NetCfgStatus::Ok);

    const uint32_t start = clock.GetTickCount();
    EXPECT_EQ(Install(), SVPATHSETUP_ERR_OPEN);
    EXPECT_EQ(clock.GetTickCount() - start, 15000u);
    EXPECT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_ERR_OPEN);
    EXPECT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_ERR_OPEN);
    std::vector<BINDING> bindings;
    EXPECT_EQ(Query(bindings), SVPATHSETUP_ERR_OPEN);
    EXPECT_TRUE(m_trace.Contains("locked by Other Installer"));

    holder.Close();
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
}

TEST_F(SvpathSetupTest, AnUnusableStoreFailsCleanly) {
    const std::u16string first = WriteInf("svpathd.inf");
    const std::u16string second = WriteInf("svpathdm.inf");
    MakeRootAFile();
    EXPECT_EQ(SVPATHSetupInstall(first.c_str(), second.c_str()), SVPATHSETUP_ERR_INF_COPY);
    EXPECT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_ERR_OPEN);
    EXPECT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_ERR_OPEN);
    std::vector<SVPATH_BINDING_INFO> records(2);
    uint32_t count = 2;
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count),
              SVPATHSETUP_ERR_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(
        m_trace.Contains("SVPATHSetup: SVPATHSetupUninstall(): cannot create the network "
                         "configuration folder " +
                         m_blocker));
}

TEST_F(SvpathSetupTest, WithoutWriteAccessOnlyQueriesWork) {
    if (setuptest::RunningAsRoot()) {
        GTEST_SKIP() << "root writes to read-only folders";
    }
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    const std::string root = m_registry.SystemRoot();
    setuptest::SetTreeWritable(root, false);
    EXPECT_EQ(Install(), SVPATHSETUP_ERR_INF_COPY);
    EXPECT_EQ(SVPATHSetupUninstall(), SVPATHSETUP_ERR_OPEN);
    EXPECT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_ERR_OPEN);
    EXPECT_TRUE(m_trace.Contains("run as root"));
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
    setuptest::SetTreeWritable(root, true);
}

// Lists the adapters and, the first time, runs a step: a way into the middle of a call.
class CInterruptingProvider final : public platform::IAdapterProvider {
public:
    explicit CInterruptingProvider(std::function<void()> step) : m_step(std::move(step)) {}
    std::vector<platform::ADAPTER_INFO> List() override {
        if (m_step) {
            std::exchange(m_step, nullptr)();
        }
        return setuptest::MachineAdapters();
    }

private:
    std::function<void()> m_step;
};

TEST_F(SvpathSetupTest, AFailedCommitChangesNothing) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    const std::string root = m_registry.SystemRoot();
    const std::string aside = m_scratch.Path() + "/aside";
    CInterruptingProvider provider([&] {
        ASSERT_EQ(rename(root.c_str(), aside.c_str()), 0);
        std::ofstream(root) << "x";
    });
    platform::SetAdapterProvider(&provider);
    EXPECT_EQ(Apply({Record(u"eth0", 0)}), SVPATHSETUP_ERR_APPLY);
    EXPECT_TRUE(m_trace.Contains("SVPATHSetupControlBindings(): cannot write the component"));

    ASSERT_EQ(unlink(root.c_str()), 0);
    ASSERT_EQ(rename(aside.c_str(), root.c_str()), 0);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
}

TEST_F(SvpathSetupTest, MalformedCallsAreRefusedWithoutChange) {
    ASSERT_EQ(Install(), SVPATHSETUP_SUCCESS);
    SVPATH_BINDING_INFO record = Record(u"eth0", 0);
    uint32_t one = 1;
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, &record, nullptr),
              SVPATHSETUP_ERR_BINDINGS);
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, &record, nullptr),
              SVPATHSETUP_ERR_BINDINGS);
    EXPECT_EQ(SVPATHSetupControlBindings(2, &record, &one), SVPATHSETUP_ERR_BINDINGS);
    EXPECT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, nullptr, &one),
              SVPATHSETUP_ERR_BINDINGS);
    EXPECT_EQ(one, 1u);
    EXPECT_THAT(Bindings(), ElementsAre(BINDING{u"eth0", 1}, BINDING{kIntel, 1}));
}

}  // namespace
