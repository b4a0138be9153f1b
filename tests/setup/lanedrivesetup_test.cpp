// LanedriveSetup over the network configuration store's devices: a fake PCI bus in a
// temporary folder and adapter models declared in a temporary store.
#include "setup/lanedrivesetup/LanedriveSetup.h"

#include <sys/stat.h>

#include <fstream>

#include "gtest/gtest.h"
#include "platform/Registry.h"
#include "platform/netcfg/NetDevices.h"
#include "tests/support/TestSupport.h"

namespace {

class CLanedriveSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetPciDeviceRoot(m_pci.Path());
        m_inf = m_files.Path() + "/lanedrive.inf";
        std::ofstream(m_inf) << "[Version]\nClass = Net ; adapters\n[Install]\nService=x\n";
    }
    void TearDown() override { platform::SetPciDeviceRoot(""); }

    // A PCI function as sysfs shows it.
    void AddPci(const std::string& slot, uint32_t vendor, uint32_t device, uint32_t cls,
                uint32_t subsystemDevice = 0x1234) {
        const std::string base = m_pci.Path() + "/" + slot;
        mkdir(base.c_str(), 0755);
        auto write = [&](const char* name, uint32_t value) {
            std::ofstream(base + "/" + name) << "0x" << std::hex << value << "\n";
        };
        write("vendor", vendor);
        write("device", device);
        write("class", cls);
        write("subsystem_vendor", 0x8086);
        write("subsystem_device", subsystemDevice);
        write("revision", 2);
    }

    std::vector<platform::NET_DEVICE> Devices() { return platform::ListNetDevices(); }

    testsupport::CTempRegistry m_registry;
    testsupport::CTempDir m_pci;
    testsupport::CTempDir m_files;
    std::string m_inf;
};

TEST_F(CLanedriveSetupTest, PciAdaptersCarryWindowsStyleHardwareIds) {
    AddPci("0000:03:00.0", 0x8086, 0x107C, 0x020000, 0x1376);
    AddPci("0000:04:00.0", 0x10EC, 0x8168, 0x020000);
    AddPci("0000:00:1f.3", 0x8086, 0x2668, 0x040300);  // audio: not a network device
    const std::vector<platform::NET_DEVICE> devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].hardwareIds.front(), "PCI\\VEN_8086&DEV_107C&SUBSYS_13768086&REV_02");
    EXPECT_EQ(devices[0].hardwareIds.back(), "PCI\\VEN_8086&DEV_107C");
    EXPECT_FALSE(devices[0].modelled);
    EXPECT_EQ(LanedriveSetupIsAvailable(u"PCI\\VEN_8086&DEV_107C"),
              LANEDRIVESETUP_HARDWARE_PRESENT);
    EXPECT_EQ(LanedriveSetupIsAvailable(u"pci\\ven_8086&dev_107c&subsys"),
              LANEDRIVESETUP_HARDWARE_PRESENT);
    EXPECT_EQ(LanedriveSetupIsAvailable(u"PCI\\VEN_8086&DEV_100E"), LANEDRIVESETUP_HARDWARE_ABSENT);
    EXPECT_EQ(LanedriveSetupIsAvailable(u""), LANEDRIVESETUP_HARDWARE_ABSENT);
}

TEST_F(CLanedriveSetupTest, InstallAndUninstallGoByIdAndPrefix) {
    AddPci("0000:03:00.0", 0x8086, 0x100E, 0x020000);
    std::string error;
    ASSERT_TRUE(platform::AddModelledAdapter("veth-a", nullptr, error)) << error;
    EXPECT_FALSE(platform::AddModelledAdapter("veth-a", nullptr, error));
    EXPECT_EQ(LanedriveSetupInstall(u"/nonexistent.inf", u"PCI\\VEN_8086&DEV_100E"),
              LANEDRIVESETUP_ERR_INF_CLASS);
    const std::u16string inf(m_inf.begin(), m_inf.end());
    EXPECT_EQ(LanedriveSetupInstall(inf.c_str(), u"PCI\\VEN_8086&DEV_1079"),
              LANEDRIVESETUP_ERR_UPDATE);
    ASSERT_EQ(LanedriveSetupInstall(inf.c_str(), u"PCI\\VEN_8086&DEV_100E"),
              LANEDRIVESETUP_SUCCESS);
    for (const platform::NET_DEVICE& device : Devices()) {
        EXPECT_EQ(device.service, "Lanedrive") << device.instanceId;
    }
    // An empty prefix matches no device, rather than every one.
    EXPECT_EQ(LanedriveSetupUninstall(u""), LANEDRIVESETUP_ERR_NOT_FOUND);
    EXPECT_EQ(Devices()[0].service, "Lanedrive");
    // A prefix also takes ids that continue with a subsystem part.
    EXPECT_EQ(LanedriveSetupUninstall(u"PCI\\VEN_8086&DEV_100E&SUBSYS"), LANEDRIVESETUP_SUCCESS);
    for (const platform::NET_DEVICE& device : Devices()) {
        EXPECT_EQ(device.service, "") << device.instanceId;
    }
    EXPECT_EQ(LanedriveSetupUninstall(u"PCI\\VEN_8086&DEV_10B9"), LANEDRIVESETUP_ERR_NOT_FOUND);
}

TEST_F(CLanedriveSetupTest, DescriptionsAndRemoveAll) {
    std::string error;
    platform::NET_DEVICE added;
    ASSERT_TRUE(platform::AddModelledAdapter("veth-b", &added, error));
    EXPECT_EQ(added.mac[0] & 0x03, 0x02);  // locally administered unicast
    EXPECT_EQ(LanedriveSetupIsInstalled(u"Intel(R) PRO/1000 MT Adapter (model)"),
              LANEDRIVESETUP_DESCRIPTION_PRESENT);
    EXPECT_EQ(LanedriveSetupIsInstalled(u"Intel(R) PRO/1000 MT Adapter"),
              LANEDRIVESETUP_DESCRIPTION_ABSENT);
    const std::u16string inf(m_inf.begin(), m_inf.end());
    ASSERT_EQ(LanedriveSetupInstall(inf.c_str(), u"PCI\\VEN_8086&DEV_100E"),
              LANEDRIVESETUP_SUCCESS);
    auto memory = platform::CRegistryKey::Open(platform::Hive::CurrentUser,
                                               "Software\\Corvane\\Portix\\Memory", true);
    ASSERT_TRUE(memory.has_value());
    memory->SetDword("MemSize", 1);
    memory->SetDword("MemStart", 2);
    memory->SetDword("Other", 3);
    EXPECT_EQ(LanedriveSetupRemoveAll(), LANEDRIVESETUP_SUCCESS);
    EXPECT_EQ(Devices().at(0).service, "");
    uint32_t value = 0;
    EXPECT_FALSE(memory->QueryDword("MemSize", value));
    EXPECT_FALSE(memory->QueryDword("MemStart", value));
    EXPECT_TRUE(memory->QueryDword("Other", value));
    EXPECT_TRUE(platform::RemoveModelledAdapter("veth-b"));
    EXPECT_TRUE(Devices().empty());
    EXPECT_FALSE(platform::RemoveModelledAdapter("veth-b"));
}

}  // namespace
