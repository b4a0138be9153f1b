// DEVICE arguments: which kind of name each text is, and which listed camera it picks.
#include "tools/portix/DeviceSelector.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace portixcli;

TEST(DeviceSelectorTest, KindsOfArgument) {
    EXPECT_EQ(ParseDeviceSelector("0").kind, ESelectorKind::Index);
    EXPECT_EQ(ParseDeviceSelector("12").index, 12u);
    EXPECT_EQ(ParseDeviceSelector("10.213.0.2").kind, ESelectorKind::Ip);
    EXPECT_EQ(ParseDeviceSelector("10.213.0.2").ip, 0x0AD50002u);
    const DEVICE_SELECTOR mac = ParseDeviceSelector("02-00-0a-D5-00-02");
    EXPECT_EQ(mac.kind, ESelectorKind::Mac);
    EXPECT_EQ(mac.mac[2], 0x0A);
    EXPECT_EQ(mac.mac[5], 0x02);
    // Near misses are names.
    for (const char* name : {"10.213.0", "10.213.0.256", "0x10", "02:00:0a:d5:00", "1.2.3.4.5",
                             "02:00-0a:d5:00:02", "VORN::VirtualCamera::MAC02:00:0A:D5:00:02"}) {
        const DEVICE_SELECTOR selector = ParseDeviceSelector(name);
        EXPECT_EQ(selector.kind, ESelectorKind::Name) << name;
        EXPECT_EQ(selector.name, name);
    }
}

TEST(DeviceSelectorTest, MacComesFromTheEndOfTheName) {
    uint8_t mac[6] = {};
    ASSERT_TRUE(MacFromDeviceName("Acme::X1::MAC00:30:53:0A:0B:0C", mac));
    EXPECT_EQ(mac[0], 0x00);
    EXPECT_EQ(mac[3], 0x0A);
    EXPECT_EQ(mac[5], 0x0C);
    EXPECT_FALSE(MacFromDeviceName("0:30:53:0A:0B:0C", mac));
    EXPECT_FALSE(MacFromDeviceName("Acme::X1::MAC00-30-53-0A-0B-0C", mac));
}

class DeviceSelectTest : public ::testing::Test {
protected:
    std::vector<DEVICE_ENTRY> m_entries{
        {"Filter\\eth0", "Acme::X1::MAC00:30:53:0A:0B:0C"},
        {"Filter\\eth0", "Acme::X2::MAC00:30:53:0A:0B:0D"},
        {"Filter\\eth1", "Vorn::V::MAC02:00:00:00:00:01"},
    };
    std::map<std::string, uint32_t> m_ips{{"Acme::X1::MAC00:30:53:0A:0B:0C", 0x0A000001},
                                          {"Acme::X2::MAC00:30:53:0A:0B:0D", 0x0A000002},
                                          {"Vorn::V::MAC02:00:00:00:00:01", 0x0A000003}};
    int m_lookups = 0;

    int Select(const std::string& text, std::string& error) {
        return SelectDevice(
            ParseDeviceSelector(text), m_entries,
            [&](const DEVICE_ENTRY& entry, uint32_t& ip) {
                ++m_lookups;
                ip = m_ips.at(entry.name);
                return true;
            },
            error);
    }
};

TEST_F(DeviceSelectTest, EachKindPicksItsCamera) {
    std::string error;
    EXPECT_EQ(Select("2", error), 2);
    EXPECT_EQ(Select("Acme::X2::MAC00:30:53:0A:0B:0D", error), 1);
    EXPECT_EQ(Select("00:30:53:0a:0b:0d", error), 1);
    EXPECT_EQ(m_lookups, 0) << "only IP addresses need the camera asked";
    EXPECT_EQ(Select("10.0.0.2", error), 1);
    EXPECT_EQ(m_lookups, 2) << "asks camera by camera until one matches";
}

TEST_F(DeviceSelectTest, MissingCamerasSayWhatWasAskedFor) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"3", "no camera with index 3 (see 'portix list')"},
        {"10.0.0.9", "no camera with IP address 10.0.0.9"},
        {"00:30:53:0A:0B:0E", "no camera with MAC address 00:30:53:0A:0B:0E"},
        {"Acme::X1", "no camera named 'Acme::X1'"},
    };
    for (const auto& test : cases) {
        std::string error;
        EXPECT_EQ(Select(test.text, error), -1) << test.text;
        EXPECT_NE(error.find(test.message), std::string::npos) << error;
    }
    m_entries.clear();
    std::string error;
    EXPECT_EQ(Select("0", error), -1);
    EXPECT_NE(error.find("no camera found on any bus"), std::string::npos) << error;
}

TEST_F(DeviceSelectTest, ACameraWhoseAddressCannotBeReadIsSkipped) {
    std::string error;
    const int index = SelectDevice(
        ParseDeviceSelector("10.0.0.3"), m_entries,
        [&](const DEVICE_ENTRY& entry, uint32_t& ip) {
            ip = m_ips.at(entry.name);
            return entry.name[0] != 'V';
        },
        error);
    EXPECT_EQ(index, -1);
}

}  // namespace
