// The flat interface's system, interface, device and port functions over fake buses: the info
// protocol, handle checks, bus and device listing, opening with each access, register access
// through ports with partial words, and the lifetime of buses' managers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Adapters.h"
#include "portix/api/OldGenTL.h"
#include "portix/api/Portix.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "tests/portix/api/flat_fixture.h"

using namespace flattest;

namespace {

std::string InfoText(GC_ERROR (*fn)(TL_HANDLE, int32_t, int32_t*, void*, uint32_t*), void* h,
                     int32_t cmd) {
    char text[512] = {};
    uint32_t size = sizeof(text);
    int32_t type = 0;
    EXPECT_EQ(fn(h, cmd, &type, text, &size), GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
    EXPECT_EQ(size, std::strlen(text) + 1) << cmd;
    return text;
}

TEST(FlatModule, GCInfoAnswersItsTexts) {
    const std::pair<int32_t, const char*> cases[] = {
        {TL_INFO_VENDOR, "Corvane"},  {TL_INFO_MODEL, "CVX Portix"},
        {TL_INFO_VERSION, "4.0"},     {TL_INFO_TLTYPE, "GenTL"},
        {TL_INFO_NAME, "portix.dll"}, {TL_INFO_DISPLAYNAME, "CVX Portix Frame Grabber"},
    };
    for (const auto& [cmd, text] : cases) {
        EXPECT_EQ(InfoText(GCInfo, nullptr, cmd), text);
        EXPECT_EQ(InfoText(TLInfo, nullptr, cmd), text);
    }
    // The module that holds the library's code: this test links it statically
    // (tests/capi checks the shared library's own path).
    EXPECT_EQ(std::filesystem::canonical(InfoText(GCInfo, nullptr, TL_INFO_PATHNAME)),
              std::filesystem::canonical("/proc/self/exe"));
}

TEST(FlatModule, InfoProtocolReportsSizesAndNeverWritesPastTheCapacity) {
    uint32_t size = 0;
    int32_t type = -1;
    EXPECT_EQ(GCInfo(nullptr, TL_INFO_MODEL, &type, nullptr, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, -1);  // nothing but the size on failure
    EXPECT_EQ(GCInfo(nullptr, TL_INFO_MODEL, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);

    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    size = 10;  // one short
    EXPECT_EQ(GCInfo(nullptr, TL_INFO_MODEL, nullptr, buffer, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(16, 'x'));
    size = 11;
    EXPECT_EQ(GCInfo(nullptr, TL_INFO_MODEL, nullptr, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(buffer), "CVX Portix");
    EXPECT_EQ(buffer[11], 'x');

    EXPECT_EQ(GCInfo(nullptr, 7, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCInfo(nullptr, TL_INFO_MODEL, nullptr, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetLastError(nullptr, nullptr, nullptr), GC_ERR_ERROR);
}

// ---- Handles -------------------------------------------------------------------------------

TEST_F(FlatTest, NullStaleAndForeignHandlesAreRefused) {
    int local = 0;
    for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&local)}) {
        uint32_t count = 0;
        uint32_t size = 4;
        char buffer[8];
        EXPECT_EQ(TLGetNumInterfaces(bad, &count), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(TLGetNumDevices(bad, &count), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(TLOpenDevice(bad, kCameraName, 1, &bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(TLCloseInterface(bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DevClose(bad), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DevGetInfo(bad, 0, nullptr, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCReadData(bad, 0, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCWriteData(bad, 0, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCGetURL(bad, buffer, &size, 1), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCGetPortInfo(bad, 0, nullptr, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSQueueBuffer(bad, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCGetEventData(bad, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCUnregisterEvent(bad, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCRegisterEvent(bad, EVENT_NEW_BUFFER, nullptr, &bad), GC_ERR_INVALID_HANDLE);
    }
    // A handle of the wrong kind: the transport layer is no device.
    uint32_t size = 4;
    EXPECT_EQ(DevGetInfo(m_tl, 0, nullptr, nullptr, &size), GC_ERR_INVALID_HANDLE);
}

TEST_F(FlatTest, ClosingTwiceIsAnErrorNotADoubleFree) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(device), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(TLCloseInterface(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(TLCloseInterface(iface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(TLClose(m_tl), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(m_tl), GC_ERR_INVALID_HANDLE);
    m_tl = nullptr;
}

// ---- Transport layer and its port ------------------------------------------------------------

TEST_F(FlatTest, TransportLayerPortReadsRegistersAndGivesItsUrl) {
    float timeout = 0;
    uint32_t size = 4;
    EXPECT_EQ(GCReadData(m_tl, 0, &timeout, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(timeout, 500.0f);
    size = 8;
    EXPECT_EQ(GCReadData(m_tl, 0, &timeout, &size), GC_ERR_ERROR);

    char url[64] = {};
    size = 26;
    EXPECT_EQ(GCGetURL(m_tl, url, &size, 1), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 27u);
    EXPECT_EQ(GCGetURL(m_tl, url, &size, 1), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "file:TLCGigE_VORN_v1_0.xml");
}

TEST_F(FlatTest, OpeningADeviceRecordsItsManagersKind) {
    uint32_t kind = 99;
    uint32_t size = 4;
    ASSERT_EQ(GCReadData(m_tl, 264, &kind, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(kind, 0u);
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(GCReadData(m_tl, 264, &kind, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(kind, 4u) << "the fake bus's GetNICType";
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(FlatTest, PortInfoTellsTheTransportLayerFromADevice) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    struct CASE {
        int32_t cmd;
        const char* tl;
        const char* dev;
    };
    const CASE texts[] = {{PORT_INFO_VENDOR, "Corvane", "Corvane"},
                          {PORT_INFO_MODEL, "Portix", "Nexar"},
                          {PORT_INFO_VERSION, "3.0", "1.0"},
                          {PORT_INFO_PORTNAME, "GrabberPort", "CameraPort"}};
    for (const CASE& c : texts) {
        EXPECT_EQ(InfoText(GCGetPortInfo, m_tl, c.cmd), c.tl);
        EXPECT_EQ(InfoText(GCGetPortInfo, device, c.cmd), c.dev);
    }
    for (int32_t cmd : {0, 1, 2, 3, 10, 11}) {
        uint8_t value = 0xEE;
        uint32_t size = 1;
        int32_t type = 0;
        EXPECT_EQ(GCGetPortInfo(device, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(value, (cmd == 0 || cmd == 1 || cmd == 10) ? 1 : 0) << cmd;
    }
    uint32_t size = 0;
    EXPECT_EQ(GCGetPortInfo(m_tl, 0, nullptr, nullptr, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 1u);
    for (int32_t cmd : {4, 7, 12}) {
        size = 16;
        char buffer[16];
        EXPECT_EQ(GCGetPortInfo(device, cmd, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    }
    DevClose(device);
}

// ---- Interfaces and devices ------------------------------------------------------------------

TEST_F(FlatTest, ListsBusesAndNamesThemWithinTheCallersSize) {
    m_provider.filterBuses = {kBus, "Filter\\Second"};
    m_provider.mpBuses = {"Hyperlane I\\Adapter 0"};
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(m_tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    char name[64] = {};
    uint32_t size = sizeof(name);
    EXPECT_EQ(TLGetInterfaceName(m_tl, 2, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "Hyperlane I\\Adapter 0");
    EXPECT_EQ(size, sizeof(name));  // read, never written
    EXPECT_EQ(TLGetInterfaceName(m_tl, 3, name, &size), GC_ERR_ERROR);
    size = static_cast<uint32_t>(std::strlen(kBus));  // no room for the terminator
    EXPECT_EQ(TLGetInterfaceName(m_tl, 0, name, &size), GC_ERR_INVALID_BUFFER_SIZE);

    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(m_tl, "Hyperlane I\\Adapter 0", &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(TLGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(InfoText(TLGetInterfaceInfo, iface, INTERFACE_INFO_ID), "Hyperlane I\\Adapter 0");
    // The dedicated-NIC bus sits after the two filter buses.
    EXPECT_EQ(CSystemFactory::m_pNIC.size(), 3u);
    EXPECT_NE(CSystemFactory::m_pNIC[2], nullptr);
    TLCloseInterface(iface);
}

TEST_F(FlatTest, InterfaceMacComesFromTheAdapterOfTheNameOrOfTheBus) {
    platform::ADAPTER_INFO adapter;
    adapter.name = "eth7";
    adapter.description = "Fake Adapter - Port 1";
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(adapter.mac, mac, 6);
    platform::CFakeAdapterProvider adapters({adapter});
    platform::SetAdapterProvider(&adapters);
    for (const char* name : {"eth7", kBus}) {
        IF_HANDLE iface = nullptr;
        ASSERT_EQ(TLOpenInterface(m_tl, name, &iface), GC_ERR_SUCCESS);
        uint8_t bytes[6] = {};
        uint32_t size = 6;
        int32_t type = 0;
        ASSERT_EQ(TLGetInterfaceInfo(iface, INTERFACE_INFO_MAC, &type, bytes, &size),
                  GC_ERR_SUCCESS)
            << name;
        EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
        EXPECT_EQ(std::memcmp(bytes, mac, 6), 0);
        EXPECT_EQ(InfoText(TLGetInterfaceInfo, iface, INTERFACE_INFO_MAC_TEXT),
                  "02:11:22:33:44:55");
        TLCloseInterface(iface);
    }
    IF_HANDLE other = nullptr;
    ASSERT_EQ(TLOpenInterface(m_tl, "Filter\\Elsewhere", &other), GC_ERR_SUCCESS);
    uint8_t bytes[6];
    uint32_t size = 6;
    EXPECT_EQ(TLGetInterfaceInfo(other, INTERFACE_INFO_MAC, nullptr, bytes, &size), GC_ERR_ERROR);
    EXPECT_EQ(TLGetInterfaceInfo(other, 4, nullptr, bytes, &size), GC_ERR_INVALID_PARAMETER);
    TLCloseInterface(other);
    platform::SetAdapterProvider(nullptr);
}

TEST_F(FlatTest, DeviceNamesComeInByteOrderWhateverOrderTheyAnswerIn) {
    FAKE_CAMERA b;
    b.manufacturer = "B";
    b.mac.bytes[5] = 1;
    b.ip += 1;
    FAKE_CAMERA a;
    a.manufacturer = "A";
    a.mac.bytes[5] = 2;
    a.ip += 2;
    m_provider.cameras = {b, a};
    IF_HANDLE iface = OpenInterface();
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    char name[128];
    uint32_t size = sizeof(name);
    ASSERT_EQ(TLGetDeviceName(iface, 0, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "A::X1::MAC00:30:53:0A:0B:02");
    ASSERT_EQ(TLGetDeviceName(iface, 1, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "B::X1::MAC00:30:53:0A:0B:01");
    EXPECT_EQ(TLGetDeviceName(iface, 2, name, &size), GC_ERR_INVALID_PARAMETER);
    TLCloseInterface(iface);
}

TEST_F(FlatTest, UnknownAndInvalidBusesFailAsDocumented) {
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(m_tl, "Filter\\Nowhere", &iface), GC_ERR_SUCCESS);  // accepted
    uint32_t count = 7;
    EXPECT_EQ(TLGetNumDevices(iface, &count), GC_ERR_ERROR);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(TLOpenDevice(iface, kCameraName, 1, &device), GC_ERR_INVALID_PARAMETER);
    TLCloseInterface(iface);

    m_provider.invalidManagers = true;
    iface = OpenInterface();
    EXPECT_EQ(TLGetNumDevices(iface, &count), GC_ERR_ERROR);
    EXPECT_EQ(TLOpenDevice(iface, kCameraName, 1, &device), GC_ERR_INVALID_PARAMETER);
    TLCloseInterface(iface);
}

TEST_F(FlatTest, OpeningWritesThePrivilegeOfTheAccessAsked) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface, DEVICE_ACCESS_NONE);
    const size_t claimWrites = BusOf(device).Camera().WritesTo(gvcp::bootstrap::CCP).size();
    DevClose(device);
    const std::pair<int32_t, uint32_t> cases[] = {{DEVICE_ACCESS_UNKNOWN, 0},
                                                  {DEVICE_ACCESS_READONLY, 4},
                                                  {DEVICE_ACCESS_CONTROL, 2},
                                                  {DEVICE_ACCESS_EXCLUSIVE, 1},
                                                  {9, 0xFFFFFFFFu}};
    for (const auto& [access, privilege] : cases) {
        device = OpenDevice(iface, access);
        const std::vector<uint32_t> writes = BusOf(device).Camera().WritesTo(gvcp::bootstrap::CCP);
        ASSERT_EQ(writes.size(), claimWrites + 1) << access;
        EXPECT_EQ(writes.back(), privilege) << access;
        DevClose(device);
    }
    TLCloseInterface(iface);
}

TEST_F(FlatTest, DeviceInfoAnswersIdentityAddressesAndAccess) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_VERSION), "1.0");
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_VENDOR), "Acme");
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_MODEL), "X1");
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_TLTYPE), "GigEVision");
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_IP_TEXT), "127.0.0.200");
    EXPECT_EQ(InfoText(DevGetInfo, device, DEVICE_INFO_MAC_TEXT), "00:30:53:0A:0B:0C");

    uint8_t ip[4] = {};
    uint32_t size = 4;
    int32_t type = 0;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_IP, &type, ip, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT);
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + 4), (std::vector<uint8_t>{127, 0, 0, 200}));

    const uint8_t* mac = nullptr;
    size = 0;
    EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_MAC_PTR, &type, &mac, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, sizeof(void*));
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_MAC_PTR, &type, &mac, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(std::memcmp(mac, devicetest::kCameraMac.bytes, 6), 0);

    const std::pair<uint32_t, uint32_t> access[] = {{0, 1}, {1, 4}, {2, 3}, {4, 2}, {3, 0}};
    for (const auto& [privilege, expected] : access) {
        BusOf(device).Camera().registers[gvcp::bootstrap::CCP] = privilege;
        uint32_t value = 99;
        size = 4;
        ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &value, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(value, expected) << privilege;
    }
    size = 64;
    char buffer[64];
    EXPECT_EQ(DevGetInfo(device, 8, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    DevClose(device);
    TLCloseInterface(iface);
}

TEST_F(FlatTest, TemporaryDeviceOfDeviceInfoIsClosedOnEveryPath) {
    IF_HANDLE iface = OpenInterface();
    const uint32_t before = CDeviceRegisterAccess::GetRef();
    char text[64];
    uint32_t size = sizeof(text);
    EXPECT_EQ(TLGetDeviceInfo(iface, kCameraName, DEVICE_INFO_VENDOR, nullptr, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Acme");
    EXPECT_EQ(CDeviceRegisterAccess::GetRef(), before);

    // A camera controlled by another host refuses the privilege write of an open; what its
    // discovery answer says is answered without one.
    m_provider.cameras[0].heldByOther = true;
    CDeviceFactory::ClearDiscoveryCache();
    size = sizeof(text);
    EXPECT_EQ(TLGetDeviceInfo(iface, kCameraName, DEVICE_INFO_VENDOR, nullptr, text, &size),
              GC_ERR_SUCCESS);
    // The MAC's address outlives the call: it is the thread's copy of the discovery answer,
    // not a pointer into a device that the call opened and closed again.
    const uint8_t* mac = nullptr;
    size = sizeof(mac);
    ASSERT_EQ(TLGetDeviceInfo(iface, kCameraName, DEVICE_INFO_MAC_PTR, nullptr, &mac, &size),
              GC_ERR_SUCCESS);
    ASSERT_NE(mac, nullptr);
    size = sizeof(text);
    ASSERT_EQ(TLGetDeviceInfo(iface, kCameraName, DEVICE_INFO_MAC_TEXT, nullptr, text, &size),
              GC_ERR_SUCCESS);
    char macText[18] = {};
    std::snprintf(macText, sizeof(macText), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_STRCASEEQ(macText, text);
    // Items only an open device knows still need the open, which the camera refuses.
    uint32_t held = 0;
    size = sizeof(held);
    EXPECT_EQ(
        TLGetDeviceInfo(iface, kCameraName, DEVICE_INFO_PRIVILEGE_HELD, nullptr, &held, &size),
        GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(CDeviceRegisterAccess::GetRef(), before);
    TLCloseInterface(iface);
}

// ---- Device ports ------------------------------------------------------------------------------

// A client learns what the camera answered: the GigE Vision status of a refusal, and a
// timeout (not a parameter error) when the camera stays silent.
TEST_F(FlatTest, PortFailuresNameTheCamerasStatusAndTimeouts) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    FAKE_CAMERA& camera = BusOf(device).Camera();
    uint8_t buffer[8] = {};
    uint32_t size = 4;
    EXPECT_EQ(GCReadData(device, 0x2000, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Portix_GetLastPortStatus(), 0x8003u);
    camera.registers[0x104] = 1;
    EXPECT_EQ(GCReadData(device, 0x104, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(Portix_GetLastPortStatus(), 0u);
    camera.heldByOther = true;
    EXPECT_EQ(GCWriteData(device, 0x104, buffer, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(Portix_GetLastPortStatus(), 0x8006u);
    camera.silent = true;
    EXPECT_EQ(GCReadData(device, 0x104, buffer, &size), GC_ERR_TIMEOUT);
    EXPECT_EQ(Portix_GetLastPortStatus(), 0x800Bu);
    size = 8;
    EXPECT_EQ(GCReadData(device, 0x100, buffer, &size), GC_ERR_TIMEOUT);
    uint32_t held = 0;
    int32_t type = 0;
    size = sizeof(held);
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_PRIVILEGE_HELD, &type, &held, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(held, static_cast<uint32_t>(DEVICE_ACCESS_CONTROL));
    uint8_t lost = 1;
    size = sizeof(lost);
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_LOST, &type, &lost, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(lost, 0) << "the heartbeat of this fixture does not run";
    DevClose(device);

    // Opened while another host holds control: the device says it holds none.
    m_provider.cameras[0].heldByOther = true;
    CDeviceFactory::ClearDiscoveryCache();
    DEV_HANDLE watcher = OpenDevice(OpenInterface());
    size = sizeof(held);
    ASSERT_EQ(DevGetInfo(watcher, DEVICE_INFO_PRIVILEGE_HELD, &type, &held, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(held, static_cast<uint32_t>(DEVICE_ACCESS_READONLY));
    DevClose(watcher);
}

TEST_F(FlatTest, AddressesBeyondThirtyTwoBitsAreRefusedNeverCut) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    FAKE_CAMERA& camera = BusOf(device).Camera();
    camera.writes.clear();
    camera.reads.clear();
    const uint32_t value = htonl(2);
    uint8_t buffer[8] = {};
    const struct {
        uint64_t address;
        uint32_t size;
    } ranges[] = {
        {0x100000A00ull, 4}, {0xFFFFFFFFFFFFFFFCull, 4}, {0xFFFFFFFCull, 8}, {0xFFFFFFFEull, 4}};
    for (const auto& r : ranges) {
        uint32_t size = r.size;
        EXPECT_EQ(GCWriteData(device, r.address, buffer, &size), GC_ERR_INVALID_ADDRESS);
        size = r.size;
        EXPECT_EQ(GCReadData(device, r.address, buffer, &size), GC_ERR_INVALID_ADDRESS);
        std::memcpy(buffer, &value, sizeof(value));
        EXPECT_EQ(
            _OldGenTL::__GCWriteData(CDevice::CheckCDevice(device), r.address, buffer, r.size),
            GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(_OldGenTL::__GCReadData(CDevice::CheckCDevice(device), r.address, buffer, r.size),
                  GC_ERR_INVALID_ADDRESS);
    }
    EXPECT_TRUE(camera.writes.empty()) << "the privilege register at 0x0A00 was not touched";
    EXPECT_TRUE(camera.reads.empty());
    // The last word of the address space is still a word.
    uint32_t size = 4;
    EXPECT_NE(GCReadData(device, 0xFFFFFFFCull, buffer, &size), GC_ERR_INVALID_ADDRESS);
    // The transport layer's own port: 0x1_0000_0000 is not its register 0.
    size = 4;
    EXPECT_EQ(GCReadData(m_tl, 0x100000000ull, buffer, &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    EXPECT_EQ(GCWriteData(m_tl, 0x100000000ull, buffer, &size), GC_ERR_INVALID_ADDRESS);
    DevClose(device);
}

TEST_F(FlatTest, ReadsOfPartialWordsTakeOnlyTheBytesAsked) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    FAKE_CAMERA& camera = BusOf(device).Camera();
    const uint8_t memory[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(camera.memory.data() + 0x100, memory, 4);
    camera.registers[0x104] = 0x55667788;
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof(buffer));
    uint32_t size = 6;
    ASSERT_EQ(GCReadData(device, 0x100, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE, 0xEE}));

    size = 3;
    std::memset(buffer, 0xEE, sizeof(buffer));
    ASSERT_EQ(GCReadData(device, 0x104, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4),
              (std::vector<uint8_t>{0x55, 0x66, 0x77, 0xEE}));
    size = 4;
    EXPECT_EQ(GCReadData(device, 0x2000, buffer, &size), GC_ERR_INVALID_PARAMETER);
    DevClose(device);
}

TEST_F(FlatTest, PartialWordWritesKeepTheRestAndNeverWriteUnreadBytes) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    FAKE_CAMERA& camera = BusOf(device).Camera();
    camera.registers[0x104] = 0xAABBCCDD;
    const uint8_t bytes[2] = {0x11, 0x22};
    uint32_t size = 2;
    ASSERT_EQ(GCWriteData(device, 0x104, bytes, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(camera.registers[0x104], 0x1122CCDDu);

    // 0x108 cannot be read: nothing may be written there.
    camera.registers.erase(0x108);
    const size_t writes = camera.writes.size();
    EXPECT_EQ(GCWriteData(device, 0x108, bytes, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(camera.writes.size(), writes);

    camera.heldByOther = true;
    const uint32_t value = htonl(7);
    size = 4;
    EXPECT_EQ(GCWriteData(device, 0x104, &value, &size), GC_ERR_ACCESS_DENIED);
    DevClose(device);
}

TEST_F(FlatTest, DeviceUrlComesFromTheChosenRegister) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    char url[600];
    uint32_t size = 0;
    EXPECT_EQ(GCGetURL(device, url, &size, 1), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, std::strlen("Local:camera.xml;100000;2000") + 1);
    ASSERT_EQ(GCGetURL(device, url, &size, 1), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "Local:camera.xml;100000;2000");
    size = sizeof(url);
    ASSERT_EQ(GCGetURL(device, url, &size, 0), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "http://example.invalid/camera.xml");
    DevClose(device);
}

// ---- Buses' managers --------------------------------------------------------------------------

TEST_F(FlatTest, RepeatedBusOpensDoNotPileUpManagers) {
    IF_HANDLE iface = OpenInterface();
    uint32_t count = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(TLGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(m_provider.created, 20);
    EXPECT_EQ(CCountedBus::s_live.load(), 1);  // only the position's latest
    TLCloseInterface(iface);
    EXPECT_EQ(TLClose(m_tl), GC_ERR_SUCCESS);
    m_tl = nullptr;
    EXPECT_EQ(CCountedBus::s_live.load(), 0);
}

TEST_F(FlatTest, AnOpenDeviceKeepsItsManagerAfterTheBusIsReopenedAndClosed) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumDevices(iface, &count), GC_ERR_SUCCESS);  // replaces the position
    TLCloseInterface(iface);
    ASSERT_EQ(TLClose(m_tl), GC_ERR_SUCCESS);  // releases the system factory
    m_tl = nullptr;
    EXPECT_EQ(CCountedBus::s_live.load(), 1);
    BusOf(device).Camera().registers[0x104] = 0x01020304;
    uint8_t bytes[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(GCReadData(device, 0x104, bytes, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(CCountedBus::s_live.load(), 0);
}

TEST_F(FlatTest, BusesPastTheEighthOpen) {
    m_provider.filterBuses.clear();
    for (int i = 0; i < 12; ++i) {
        m_provider.filterBuses.push_back("Filter\\Adapter " + std::to_string(i));
    }
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(m_tl, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 12u);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(m_tl, "Filter\\Adapter 11", &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(TLGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(TLOpenDevice(iface, kCameraName, DEVICE_ACCESS_NONE, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(CSystemFactory::m_pNIC.size(), 12u);
    DevClose(device);
    TLCloseInterface(iface);
}

TEST_F(FlatTest, HeartbeatRunsOnlyWhenManagementIsOn) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    auto* access = static_cast<CDevice*>(device)->GetRegisterAccess();
    EXPECT_FALSE(access->GetHbThread()->IsResumed());
    DevClose(device);
    uint32_t on = 1;
    uint32_t size = 4;
    ASSERT_EQ(GCWriteData(m_tl, 4, &on, &size), GC_ERR_SUCCESS);
    device = OpenDevice(iface);
    EXPECT_TRUE(static_cast<CDevice*>(device)->GetRegisterAccess()->GetHbThread()->IsResumed());
    DevClose(device);
    TLCloseInterface(iface);
}

}  // namespace
