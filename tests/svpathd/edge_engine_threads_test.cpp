// The in-process engine binds itself to the adapters that the network configuration names:
// only with the filter installed, only Ethernet adapters whose binding is enabled, and
// adapters that appear later as they come. The control device exists while one is bound.
#include "drivers/svpathd/edge/SvpathEngine.h"
#include "tests/svpathd/edge_rig.h"

namespace {

using namespace edgetest;
using testsupport::CVethLink;

// How long the engine may take to notice an adapter by itself.
constexpr uint32_t kNoticeMs = 5000;

class EngineBindingTest : public CEdgeLinkTest {
protected:
    void StartEngine() {
        m_engine = std::make_unique<svpathd::CSvpathEngine>();
        m_engine->Rescan();
    }

    std::vector<std::string> BoundAdapters() const {
        std::vector<std::string> names;
        for (const svpathd::EDGE_STATUS& edge : m_engine->Edges()) {
            names.push_back(edge.adapter);
        }
        return names;
    }

    static bool DevicePresent() {
        const HANDLE device = CreateFile(kSvpathDeviceName, 0);
        if (device == kInvalidHandle) {
            return false;
        }
        CloseHandle(device);
        return true;
    }
};

TEST_F(EngineBindingTest, WithoutTheFilterInstalledNothingIsBound) {
    ASSERT_TRUE(RemoveFilter());
    StartEngine();
    EXPECT_TRUE(BoundAdapters().empty());
    EXPECT_FALSE(DevicePresent());
}

TEST_F(EngineBindingTest, BindsEnabledEthernetAdaptersOnlyAndFollowsTheirBindings) {
    ASSERT_TRUE(InstallFilter());
    StartEngine();
    // The host namespace holds the loopback adapter and one end of the veth pair.
    EXPECT_EQ(BoundAdapters(), std::vector<std::string>{m_link->HostInterface()});
    EXPECT_TRUE(DevicePresent());

    ASSERT_TRUE(SetBinding(m_link->HostInterface(), false));
    m_engine->Rescan();
    EXPECT_TRUE(BoundAdapters().empty());
    EXPECT_FALSE(DevicePresent()) << "the device goes with the last binding";

    ASSERT_TRUE(SetBinding(m_link->HostInterface(), true));
    m_engine->Rescan();
    EXPECT_EQ(BoundAdapters(), std::vector<std::string>{m_link->HostInterface()});
    EXPECT_TRUE(DevicePresent());

    ASSERT_TRUE(RemoveFilter());
    m_engine->Rescan();
    EXPECT_TRUE(BoundAdapters().empty());
}

TEST_F(EngineBindingTest, AdaptersThatComeLaterAreBoundAndThoseThatGoAreUnbound) {
    ASSERT_TRUE(InstallFilter());
    StartEngine();
    ASSERT_EQ(BoundAdapters().size(), 1u);

    // A second veth pair inside the host namespace: two new Ethernet adapters, no Rescan.
    const std::string first = "flt" + std::to_string(getpid() % 100000) + "a";
    const std::string second = "flt" + std::to_string(getpid() % 100000) + "b";
    ASSERT_TRUE(m_link->Host().Ip({"link", "add", first, "type", "veth", "peer", "name", second}));
    EXPECT_TRUE(WaitUntil([&] { return BoundAdapters().size() == 3; }, kNoticeMs));
    std::vector<std::string> bound = BoundAdapters();
    EXPECT_NE(std::find(bound.begin(), bound.end(), first), bound.end());
    EXPECT_NE(std::find(bound.begin(), bound.end(), second), bound.end());

    ASSERT_TRUE(m_link->Host().Ip({"link", "del", first}));  // takes its peer along
    EXPECT_TRUE(WaitUntil([&] { return BoundAdapters().size() == 1; }, kNoticeMs));
    EXPECT_EQ(BoundAdapters(), std::vector<std::string>{m_link->HostInterface()});
}

}  // namespace
