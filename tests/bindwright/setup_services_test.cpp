// The wizard's services over a temporary network configuration store: the installed test
// that looks at the store's component, and binding queries sized from the library's count.
#include <gtest/gtest.h>

#include <fstream>

#include "bindwright/Services.h"
#include "platform/Adapters.h"
#include "svpath/Svpath.h"
#include "tests/bindwright/FakeServices.h"
#include "tests/support/TestSupport.h"

using namespace bindwright;
using namespace bindwrighttest;

namespace {

// The setup services and the adapter table are driven here through a replaceable adapter provider,
// so the tests do not depend on the machine's own interfaces. The fixture plugs in three Ethernet
// adapters, tst0 to tst2, and its Install helper puts the filter into the store before bindings
// are applied or queried. The provider is a global pointer, so each user sets it back to null
// before its fake goes away.
platform::ADAPTER_INFO Adapter(const std::string& name, uint32_t index) {
    platform::ADAPTER_INFO adapter;
    adapter.name = name;
    adapter.description = name + " - test adapter";
    adapter.index = index;
    adapter.ethernet = true;
    return adapter;
}

class SetupServicesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetAdapterProvider(&m_adapters); }
    void TearDown() override { platform::SetAdapterProvider(nullptr); }
    void Install() {
        const std::string inf = m_dir.Path() + "/svpathd.inf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Install gets its path. The next line widens byte by byte, which is right for
        // ASCII paths.
        std::ofstream(inf) << "[Version]\n";
        const std::u16string path(inf.begin(), inf.end());
        ASSERT_EQ(m_services.Install(path, path), SVPATHSETUP_SUCCESS);
    }

    // Declared first, the store is set up before m_services and outlives it.
    testsupport::CTempRegistry m_registry;
    testsupport::CTempDir m_dir;
    platform::CFakeAdapterProvider m_adapters{
        {Adapter("tst0", 900), Adapter("tst1", 901), Adapter("tst2", 902)}};
    CSvpathSetupServices m_services;
};

TEST_F(SetupServicesTest, AFilterBoundToNothingIsStillInstalled) {
    EXPECT_FALSE(m_services.IsDriverInstalled());
    Install();
    EXPECT_TRUE(m_services.IsDriverInstalled());

    std::vector<SVPATH_BINDING_INFO> records = {Record("tst0", false), Record("tst1", false),
                                                Record("tst2", false)};
    ASSERT_EQ(m_services.ApplyBindings(records), SVPATHSETUP_SUCCESS);
    // The engine, bound to nothing, publishes no control device: asking it alone would
    // take the filter for absent, and the next run would offer to install it again.
    EXPECT_EQ(SVPATHIsDriverInstalled(), 0);
    EXPECT_TRUE(m_services.IsDriverInstalled());

    ASSERT_EQ(m_services.Uninstall(), SVPATHSETUP_SUCCESS);
    EXPECT_FALSE(m_services.IsDriverInstalled());
}

TEST_F(SetupServicesTest, BindingQueriesHoldEveryAdapter) {
    // Five stale records go in to show that a failed query empties the vector instead of leaving
    // old content.
    std::vector<SVPATH_BINDING_INFO> records(5);
    EXPECT_EQ(m_services.QueryBindings(records), SVPATHSETUP_ERR_NOT_FOUND);
    EXPECT_TRUE(records.empty());
    Install();
    // One record is applied, yet the query returns three: tst0, which was not named, comes back
    // enabled, and tst1 comes back disabled.
    std::vector<SVPATH_BINDING_INFO> one = {Record("tst1", false)};
    ASSERT_EQ(m_services.ApplyBindings(one), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(m_services.QueryBindings(records), SVPATHSETUP_SUCCESS);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(RecordName(records[0]), "tst0");
    EXPECT_EQ(records[0].enabled, 1u);
    EXPECT_EQ(RecordName(records[1]), "tst1");
    EXPECT_EQ(records[1].enabled, 0u);
}

TEST(PlatformAdapterTable, ListsEthernetAdaptersButNotLoopback) {
    platform::ADAPTER_INFO loopback = Adapter("lo", 1);
    // Adapter() sets ethernet, so this one can be dropped for its loopback flag alone, and the
    // tunnel for its missing ethernet flag.
    loopback.loopback = true;
    platform::ADAPTER_INFO tunnel = Adapter("tun0", 3);
    tunnel.ethernet = false;
    platform::CFakeAdapterProvider adapters({loopback, Adapter("eth0", 2), tunnel});
    platform::SetAdapterProvider(&adapters);
    std::vector<std::string> descriptions;
    CPlatformAdapterTable table;
    EXPECT_TRUE(table.Read(descriptions));
    platform::SetAdapterProvider(nullptr);
    EXPECT_EQ(descriptions, std::vector<std::string>{"eth0 - test adapter"});
}

}  // namespace
