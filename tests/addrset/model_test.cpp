// Addrset's decisions without a network: adapter table and conflicts, discovery answers,
// the settings check, AutoConfig's addresses and the user-defined name's encoding.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "addrset/core/AddrsetModel.h"
#include "gev/GvcpWire.h"
#include "tests/addrset/FakeNetwork.h"

namespace {

using addrsettest::Ip;

using addrset::ADAPTER_ENTRY;
using addrset::CAMERA_ENTRY;

ADAPTER_ENTRY Adapter(uint32_t ip, uint32_t prefix) {
    ADAPTER_ENTRY adapter;
    adapter.ip = ip;
    adapter.netmask = addrset::PrefixToMask(prefix);
    adapter.broadcast = ip | ~adapter.netmask;
    adapter.index = 7;
    return adapter;
}

// Imitates what the platform layer reports. Address and mask are swapped to network byte order
// here, so the table test fails if BuildAdapterTable forgets to swap them back.
platform::ADAPTER_INFO Info(const char* name, uint32_t ip, uint32_t mask, bool loopback = false) {
    platform::ADAPTER_INFO info;
    info.name = name;
    // The index comes from the length of the name, so "eth0" gets 4. The table test relies on this
    // to tell a carried-over interface index from a mere position in the table.
    info.index = static_cast<uint32_t>(std::strlen(name));
    info.ip = htonl(ip);
    info.netmask = htonl(mask);
    info.loopback = loopback;
    return info;
}

TEST(AdapterTable, KeepsAdaptersWithAnAddressInHostOrder) {
    // Two of the four must drop out: lo although it has an address, and eth1 because its address
    // is zero. The other two keep their order, so eth0 becomes entry 0 and eth2 entry 1.
    std::vector<platform::ADAPTER_INFO> infos = {
        Info("lo", Ip(127, 0, 0, 1), 0xFF000000, true),
        Info("eth0", Ip(192, 168, 1, 10), 0xFFFFFF00),
        Info("eth1", 0, 0),  // no IPv4 address
        Info("eth2", Ip(10, 0, 0, 5), 0xFFFF0000),
    };
    const std::vector<ADAPTER_ENTRY> table = addrset::BuildAdapterTable(infos);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, "eth0");
    EXPECT_EQ(table[0].ip, Ip(192, 168, 1, 10));
    EXPECT_EQ(table[0].netmask, 0xFFFFFF00u);
    EXPECT_EQ(table[0].broadcast, Ip(192, 168, 1, 255));
    // 4 is the index Info gave eth0; its position in the input is 1 and in the table 0.
    EXPECT_EQ(table[0].index, 4u);
    EXPECT_EQ(table[1].broadcast, Ip(10, 0, 255, 255));

    // The table is cut at kMaxAdapters instead of growing with the input. Copies of one adapter
    // are enough because only the count is compared.
    infos.assign(25, Info("ethX", Ip(10, 1, 0, 1), 0xFFFFFF00));
    EXPECT_EQ(addrset::BuildAdapterTable(infos).size(), addrset::kMaxAdapters);
}

// Each conflicting pair gives one message, so two adapters give one and three give three. The
// whole text is compared, including the line break and the order of the addresses, so a change of
// wording has to be made here too.
TEST(AdapterTable, SameSubnetTwiceIsAConflictNamingTheLaterAdapterFirst) {
    const std::vector<ADAPTER_ENTRY> two = {Adapter(Ip(192, 168, 1, 10), 24),
                                            Adapter(Ip(192, 168, 1, 20), 24)};
    const std::vector<std::string> messages = addrset::AdapterConflictMessages(two);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "NIC IP address conflict! they must have different IP segment.\r\n"
              "[192.168.1.20][192.168.1.10]");

    EXPECT_TRUE(addrset::AdapterConflictMessages(
                    {Adapter(Ip(192, 168, 1, 10), 24), Adapter(Ip(192, 168, 2, 10), 24)})
                    .empty());
    // Three on one subnet: every pair.
    EXPECT_EQ(
        addrset::AdapterConflictMessages(
            {Adapter(Ip(10, 0, 0, 1), 8), Adapter(Ip(10, 1, 0, 1), 8), Adapter(Ip(10, 2, 0, 1), 8)})
            .size(),
        3u);
}

// A whole discovery answer as a camera sends it.
std::vector<uint8_t> Answer(uint16_t ackId, const gvcp::DISCOVERY_ACK& record) {
    // The buffer has exactly the size of header plus record, and the encoder must report that it
    // filled all of it. The refusal cases start from this exact size, so removing a single byte
    // already makes the answer incomplete.
    std::vector<uint8_t> datagram(gvcp::kHeaderSize + sizeof(record));
    EXPECT_EQ(gvcp::EncodeDiscoveryAck(datagram.data(), datagram.size(), ackId, record),
              datagram.size());
    return datagram;
}

// A camera with a link-local address and DHCP switched on. The record starts zeroed, so text
// fields that are not set here read as empty.
gvcp::DISCOVERY_ACK Record() {
    gvcp::DISCOVERY_ACK record{};
    const uint8_t mac[6] = {0x00, 0x30, 0x53, 0x0A, 0x0B, 0x0C};
    record.SetMac(mac);
    // The persistent flag is left out on purpose of the check on persistentIp: the parser has to
    // report DHCP as on and the persistent address as off from the same field.
    record.ipConfigCurrent.Set(gvcp::IP_CONFIG_LLA | gvcp::IP_CONFIG_DHCP);
    record.currentIp.Set(Ip(169, 254, 1, 5));
    record.currentSubnetMask.Set(0xFFFF0000);
    record.defaultGateway.Set(Ip(169, 254, 0, 1));
    gvcp::SetText(record.manufacturerName, 32, "VORN");
    gvcp::SetText(record.modelName, 32, "VC-1");
    gvcp::SetText(record.userDefinedName, 16, "left");
    return record;
}

TEST(DiscoveryAnswer, ReadsEveryFieldOfAWholeAnswer) {
    // The answer carries id 9 and the parser is told to expect 9; the refusal test changes only
    // the id in the datagram to show that the two must agree.
    const std::vector<uint8_t> datagram = Answer(9, Record());
    CAMERA_ENTRY camera;
    ASSERT_TRUE(addrset::ParseDiscoveryAnswer(datagram.data(), datagram.size(), 9, camera));
    EXPECT_EQ(camera.vendor, "VORN");
    EXPECT_EQ(camera.model, "VC-1");
    EXPECT_EQ(camera.userDefinedName, "left");
    EXPECT_EQ(addrset::FormatMac(camera.mac), "00:30:53:0A:0B:0C");
    EXPECT_EQ(addrset::FormatMac(camera.mac, true), "0030530A0B0C");
    EXPECT_TRUE(camera.dhcp);
    EXPECT_FALSE(camera.persistentIp);
    EXPECT_EQ(camera.ip, Ip(169, 254, 1, 5));
    EXPECT_EQ(camera.subnetMask, 0xFFFF0000u);
    EXPECT_EQ(camera.gateway, Ip(169, 254, 0, 1));
}

TEST(DiscoveryAnswer, FullTextFieldsStayWithinTheirSize) {
    gvcp::DISCOVERY_ACK record = Record();
    std::memset(record.manufacturerName, 'V', 32);  // no terminator anywhere
    std::memset(record.modelName, 'M', 32);
    std::memset(record.deviceVersion, 'D', 32);
    std::memset(record.serialNumber, 'S', 16);
    std::memset(record.userDefinedName, 'U', 16);
    std::vector<uint8_t> datagram = Answer(1, record);
    // The user-defined name is the last field of the record, so a read that runs on to a
    // terminator would pick up these bytes. The length field in the header still describes the
    // record alone, and the longer datagram is accepted.
    datagram.resize(300, 'X');  // bytes after the record must not leak into the name either
    CAMERA_ENTRY camera;
    ASSERT_TRUE(addrset::ParseDiscoveryAnswer(datagram.data(), datagram.size(), 1, camera));
    EXPECT_EQ(camera.vendor, std::string(32, 'V'));
    EXPECT_EQ(camera.model, std::string(32, 'M'));
    EXPECT_EQ(camera.userDefinedName, std::string(16, 'U'));
}

TEST(DiscoveryAnswer, RefusesWhatIsNotOurWholeSuccessfulAnswer) {
    struct CASE {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // The header is big-endian: status in bytes 0 and 1, answer code in 2 and 3, length in 4 and
    // 5, id in 6 and 7. Each case spoils one thing in an otherwise good answer. The last one is
    // consistent in itself, since length 256 plus 8 header bytes is 264, yet it is refused because
    // the length is not that of the record.
    const CASE cases[] = {
        {"one byte short", [](std::vector<uint8_t>& d) { d.pop_back(); }},
        {"header only", [](std::vector<uint8_t>& d) { d.resize(8); }},
        {"empty", [](std::vector<uint8_t>& d) { d.clear(); }},
        {"another request's id", [](std::vector<uint8_t>& d) { d[7] = 8; }},
        {"error status", [](std::vector<uint8_t>& d) { d[0] = 0x80, d[1] = 0x06; }},
        {"another answer code", [](std::vector<uint8_t>& d) { d[3] = 0x05; }},
        {"length field 240", [](std::vector<uint8_t>& d) { d[5] = 240; }},
        {"length field 256 padded",
         [](std::vector<uint8_t>& d) { d[4] = 1, d[5] = 0, d.resize(264); }},
    };
    for (const CASE& c : cases) {
        std::vector<uint8_t> datagram = Answer(9, Record());
        c.spoil(datagram);
        CAMERA_ENTRY camera;
        // A marker that must survive: a refused answer may not leave a half-filled entry behind,
        // so the checks have to come before the first write to the vendor.
        camera.vendor = "untouched";
        EXPECT_FALSE(addrset::ParseDiscoveryAnswer(datagram.data(), datagram.size(), 9, camera))
            << c.what;
        EXPECT_EQ(camera.vendor, "untouched") << c.what;
    }
}

CAMERA_ENTRY Camera(uint32_t ip, uint32_t prefix) {
    CAMERA_ENTRY camera;
    camera.ip = ip;
    camera.subnetMask = addrset::PrefixToMask(prefix);
    return camera;
}

TEST(SettingsCheck, ForeignSubnetOwnAddressAndDuplicatesAreNoGood) {
    const ADAPTER_ENTRY adapter = Adapter(Ip(192, 168, 1, 10), 24);
    std::vector<CAMERA_ENTRY> cameras = {
        Camera(Ip(169, 254, 1, 5), 16),    // link-local, another subnet
        Camera(Ip(192, 168, 1, 11), 24),   // fine
        Camera(Ip(192, 168, 1, 10), 24),   // the adapter's own address
        Camera(Ip(192, 168, 1, 30), 24),   // duplicate ...
        Camera(Ip(192, 168, 1, 12), 16),   // its own subnet (mask) differs
        Camera(Ip(192, 168, 1, 30), 24),   // ... of this one
        Camera(Ip(192, 168, 1, 254), 24),  // fine
    };
    addrset::CheckCameras(adapter, cameras);
    const bool expected[] = {false, true, false, false, false, false, true};
    for (size_t i = 0; i < cameras.size(); ++i) {
        EXPECT_EQ(cameras[i].good, expected[i]) << "camera " << i;
    }
}

TEST(AutoConfigPlan, CountsUpWithinTheAdaptersOwnSubnet) {
    // The plan may be shorter than the number of cameras asked for, so a caller cannot assume one
    // address per camera.
    struct CASE {
        uint32_t adapterIp;
        uint32_t prefix;
        size_t cameras;
        std::vector<uint32_t> expected;
    };
    const CASE cases[] = {
        {Ip(192, 168, 1, 10),
         24,
         3,
         {Ip(192, 168, 1, 11), Ip(192, 168, 1, 12), Ip(192, 168, 1, 13)}},
        // After the last host comes the first; the broadcast address is never handed out.
        {Ip(192, 168, 1, 253),
         24,
         3,
         {Ip(192, 168, 1, 254), Ip(192, 168, 1, 1), Ip(192, 168, 1, 2)}},
        // A /28 keeps to .1 .. .14 of its own sixteen.
        {Ip(192, 168, 1, 10),
         28,
         6,
         {Ip(192, 168, 1, 11), Ip(192, 168, 1, 12), Ip(192, 168, 1, 13), Ip(192, 168, 1, 14),
          Ip(192, 168, 1, 1), Ip(192, 168, 1, 2)}},
        {Ip(192, 168, 1, 42), 28, 2, {Ip(192, 168, 1, 43), Ip(192, 168, 1, 44)}},
        {Ip(192, 168, 1, 46), 28, 2, {Ip(192, 168, 1, 33), Ip(192, 168, 1, 34)}},
        // A /30 has one address besides the adapter's.
        {Ip(10, 0, 0, 1), 30, 3, {Ip(10, 0, 0, 2)}},
        {Ip(10, 0, 0, 1), 31, 1, {}},
        {Ip(10, 0, 0, 1), 32, 1, {}},
        {Ip(10, 0, 0, 1), 24, 0, {}},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(addrset::PlanAutoConfig(Adapter(c.adapterIp, c.prefix), c.cameras), c.expected)
            << addrset::FormatIp(c.adapterIp) << "/" << c.prefix;
    }
}

TEST(AutoConfigPlan, MoreCamerasThanAddressesStopBeforeTheAdapter) {
    const ADAPTER_ENTRY adapter = Adapter(Ip(192, 168, 1, 10), 28);
    // The plan runs .11 to .14, then .1 to .9, which is 4 plus 9 addresses. It ends there because
    // the next would be the adapter's own .10.
    const std::vector<uint32_t> plan = addrset::PlanAutoConfig(adapter, 40);
    ASSERT_EQ(plan.size(), 13u);  // 14 hosts less the adapter
    for (uint32_t ip : plan) {
        EXPECT_EQ(ip & 0xFFFFFFF0u, Ip(192, 168, 1, 0));
        EXPECT_NE(ip, adapter.ip);
        // The low four bits are the host part under prefix 28: 0 is the network address and 15 the
        // broadcast address.
        EXPECT_NE(ip & 0xF, 0u);
        EXPECT_NE(ip & 0xF, 0xFu);
    }
    EXPECT_EQ(plan.back(), Ip(192, 168, 1, 9));
}

TEST(UserDefinedName, SixteenBytesCutAtACharacterBoundary) {
    struct CASE {
        std::string name;
        std::string stored;
    };
    const std::string ae = "\xC3\xA4";             // 2 bytes
    const std::string euro = "\xE2\x82\xAC";       // 3 bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
    // The limit counts bytes, not characters. "a" and eight two-byte letters make 17 bytes;
    // cutting at 16 would split the last letter, so 15 are stored. Thirteen digits and letters
    // plus the three-byte sign fill the field exactly, while fourteen plus the same sign would
    // need 17 and lose the whole sign.
    const CASE cases[] = {
        {"", ""},
        {"left", "left"},
        {"exactly16bytes!!", "exactly16bytes!!"},
        {"seventeen bytes!!", "seventeen bytes!"},
        {"a" + ae + ae + ae + ae + ae + ae + ae + ae, "a" + ae + ae + ae + ae + ae + ae + ae},
        {ae + ae + ae + ae + ae + ae + ae + ae, ae + ae + ae + ae + ae + ae + ae + ae},
        {"0123456789abc" + euro, "0123456789abc" + euro},
        {"0123456789abcd" + euro, "0123456789abcd"},
        {"0123456789ab" + smile + "x", "0123456789ab" + smile},
        {"0123456789abc" + smile, "0123456789abc"},
    };
    for (const CASE& c : cases) {
        uint8_t field[16];
        // Filling the field with a non-zero value first exposes bytes the encoder leaves
        // unwritten; the loop below requires zeros up to the end.
        std::memset(field, 0xEE, sizeof(field));
        addrset::EncodeUserDefinedName(c.name, field);
        // A name of 16 bytes leaves no room for a terminator, so the field must be read with its
        // size and not as a C string.
        EXPECT_EQ(gvcp::GetText(reinterpret_cast<const char*>(field), 16), c.stored) << c.name;
        for (size_t i = c.stored.size(); i < 16; ++i) {
            EXPECT_EQ(field[i], 0) << c.name << " byte " << i;
        }
    }
}

TEST(Addresses, ParseAndFormat) {
    uint32_t ip = 0;
    EXPECT_TRUE(addrset::ParseIp("10.213.0.50", ip));
    EXPECT_EQ(ip, Ip(10, 213, 0, 50));
    EXPECT_EQ(addrset::FormatIp(ip), "10.213.0.50");
    // The whole string has to be an address: a trailing space is refused just like a missing part
    // or a part above 255.
    for (const char* bad : {"", "10.213.0", "10.213.0.256", "a.b.c.d", "10.213.0.1 "}) {
        EXPECT_FALSE(addrset::ParseIp(bad, ip)) << bad;
    }
    uint8_t mac[6];
    // Colons, hyphens and no separators are accepted in either letter case, and all three come out
    // in the one colon form.
    for (const char* good : {"00:30:53:0a:0b:0c", "00-30-53-0A-0B-0C", "0030530A0B0C"}) {
        ASSERT_TRUE(addrset::ParseMac(good, mac)) << good;
        EXPECT_EQ(addrset::FormatMac(mac), "00:30:53:0A:0B:0C") << good;
    }
    for (const char* bad : {"", "00:30:53:0a:0b", "00:30:53:0a:0b:0g",
                            "00:30:53:0a:0b:0c:", "0030530A0B0", "00;30;53;0a;0b;0c"}) {
        EXPECT_FALSE(addrset::ParseMac(bad, mac)) << bad;
    }
    // Prefix 0 needs care because shifting a 32-bit value by 32 is undefined in C++; both ends of
    // the range, 0 and 32, are checked.
    EXPECT_EQ(addrset::PrefixToMask(0), 0u);
    EXPECT_EQ(addrset::PrefixToMask(24), 0xFFFFFF00u);
    EXPECT_EQ(addrset::PrefixToMask(28), 0xFFFFFFF0u);
    EXPECT_EQ(addrset::PrefixToMask(32), 0xFFFFFFFFu);
}

}  // namespace
