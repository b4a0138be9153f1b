// The flat interface against the virtual camera program in a private network namespace, on a
// socket bus (control traffic only): listing, device information, the serial bridge through
// the camera's serial registers (its serial device echoes what it is sent) and device events
// through the message channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "portix/api/Portix.h"
#include "portix/factories/DeviceFactory.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Register address of the message channel port. The event test writes the host's UDP port here and
// reads it back as zero once its event registration is gone.
constexpr uint32_t kMessageChannelPort = 0x0B00;
constexpr uint32_t kEventDataTestGenerate = 0x00010074;
constexpr uint16_t kTestEventDataId = 0x9003;
constexpr uint16_t kMessagePort = 5600;

// Opens library, interface and camera in that order for each test. Members are destroyed in
// reverse order of declaration, so the camera process ends before the link it runs on is removed.
class FlatVcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        // The cache is static and outlives a single test, so a camera found earlier could still be
        // listed here without this.
        CDeviceFactory::ClearDiscoveryCache();
        m_link = std::make_unique<CVethLink>();
        ASSERT_TRUE(m_link->IsValid());
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link->Camera(),
            std::vector<std::string>{vcam, "--interface", m_link->CameraInterface()});
        // The camera must be listening on the GVCP port before the device listing below looks for
        // it. The wait lasts up to 5 seconds, and a failure prints what the program wrote.
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), 3956, 5000)) << m_camera->Output();
        // Taken after the camera is started and before the library is opened, so the listing and
        // the sockets below belong to the host's end of the link.
        m_scope = std::make_unique<CNamespaceScope>(m_link->Host());
        // Must be set before TLOpen. TearDown removes it again, because the environment is shared
        // by the tests of one process.
        setenv("PORTIX_SOCKET_BUSES", "1", 1);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        uint32_t buses = 0;
        ASSERT_EQ(TLGetNumInterfaces(m_tl, &buses), GC_ERR_SUCCESS);
        // The name is the bus type, one backslash and the interface: a host interface called veth0
        // gives Socket\veth0.
        const std::string bus = "Socket\\" + m_link->HostInterface();
        ASSERT_EQ(TLOpenInterface(m_tl, bus.c_str(), &m_iface), GC_ERR_SUCCESS);
        uint32_t cameras = 0;
        ASSERT_EQ(TLGetNumDevices(m_iface, &cameras), GC_ERR_SUCCESS);
        // The link is private, so exactly one camera may answer, and index 0 below is certain to
        // be it.
        ASSERT_EQ(cameras, 1u);
        char name[256];
        uint32_t size = sizeof(name);
        ASSERT_EQ(TLGetDeviceName(m_iface, 0, name, &size), GC_ERR_SUCCESS);
        m_name = name;
        ASSERT_EQ(TLOpenDevice(m_iface, name, DEVICE_ACCESS_EXCLUSIVE, &m_device), GC_ERR_SUCCESS);
    }
    // Runs even when an ASSERT ended SetUp early, hence the null checks. Handles are closed in the
    // reverse order of opening.
    void TearDown() override {
        if (m_device != nullptr) {
            DevClose(m_device);
        }
        if (m_iface != nullptr) {
            TLCloseInterface(m_iface);
        }
        if (m_tl != nullptr) {
            TLClose(m_tl);
        }
        unsetenv("PORTIX_SOCKET_BUSES");
        // Given up after the library is closed, so the closing traffic still runs in the host's
        // namespace.
        m_scope.reset();
    }
    // Sends one message over the camera's serial line and returns the reply. The data has to fit
    // the request's data array, and callers check status before they look at the text.
    std::string Uart(const std::string& data, uint8_t prefix, uint8_t suffix, bool hex,
                     GC_ERROR* status) {
        auto request = std::make_unique<CF_SEND_UART>();
        // Fields not set below go out as zero.
        std::memset(request.get(), 0, sizeof(*request));
        request->type = CF_REQUEST_SEND_UART;
        request->prefix = prefix;
        request->suffix = suffix;
        request->hexadecimal = hex ? 1 : 0;
        std::memcpy(request->data, data.data(), data.size());
        request->dataLength = static_cast<uint32_t>(data.size());
        request->replyTimeMs = 100;
        char reply[64] = {};
        uint32_t size = sizeof(reply);
        *status = DevQueryCustomFeature(m_device, request.get(), sizeof(*request), reply, &size);
        // The length comes from size and not from a terminator, so a reply may contain zero bytes.
        return std::string(reply, size);
    }

    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::unique_ptr<CNamespaceScope> m_scope;
    CTempRegistry m_registry;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    std::string m_name;
};

TEST_F(FlatVcamTest, DeviceInformationOfTheOpenedAndOfAnUnopenedCamera) {
    char text[256];
    uint32_t size = sizeof(text);
    ASSERT_EQ(DevGetInfo(m_device, DEVICE_INFO_IP_TEXT, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text, FormatIp(CVethLink::kCameraIp));
    uint32_t access = 0;
    // The size is both input and output: it still holds the length of the previous answer and has
    // to be set again before each call.
    size = 4;
    ASSERT_EQ(DevGetInfo(m_device, DEVICE_INFO_ACCESS_STATUS, nullptr, &access, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(access, static_cast<uint32_t>(DEVICE_ACCESS_EXCLUSIVE));
    // The camera's identity comes from its discovery answer, without an open; its access
    // state is asked of it, and it refuses other hosts while this one holds it exclusively.
    size = sizeof(text);
    EXPECT_EQ(TLGetDeviceInfo(m_iface, m_name.c_str(), DEVICE_INFO_VENDOR, nullptr, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "VORN");
    size = sizeof(text);
    EXPECT_EQ(TLGetDeviceInfo(m_iface, m_name.c_str(), DEVICE_INFO_IP_TEXT, nullptr, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(text, FormatIp(CVethLink::kCameraIp));
    size = 4;
    EXPECT_EQ(TLGetDeviceInfo(m_iface, m_name.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &access,
                              &size),
              GC_ERR_ACCESS_DENIED);
}

TEST_F(FlatVcamTest, SerialBridgeCarriesTextAndHexadecimalMessages) {
    GC_ERROR status = GC_ERR_ERROR;
    // The prefix and suffix frame the text, so the two characters come back as four bytes: 02 41
    // 42 03.
    const std::string echoed = Uart("AB", 0x02, 0x03, false, &status);
    ASSERT_EQ(status, GC_ERR_SUCCESS);
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // written in one piece, \x02AB would be read as a single number.
    EXPECT_EQ(echoed, std::string("\x02"
                                  "AB\x03"));
    // In hexadecimal mode each pair of digits is one byte: 414243 becomes 41 42 43, which is ABC.
    // A prefix and suffix of zero add nothing.
    const std::string bytes = Uart("414243", 0, 0, true, &status);
    ASSERT_EQ(status, GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, "ABC");  // read in whole words, but without the padding
}

TEST_F(FlatVcamTest, DeviceEventsArriveThroughTheMessageChannel) {
    // The write passes raw bytes and the register is big-endian: 5600 is 0x15E0 and travels as 00
    // 00 15 E0.
    const uint32_t port = htonl(kMessagePort);
    uint32_t size = 4;
    ASSERT_EQ(GCWriteData(m_device, kMessageChannelPort, &port, &size), GC_ERR_SUCCESS);
    USER_EVENT_HANDLE wake = Portix_CreateEvent(1, 0);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_device, EVENT_DEVICE_EVENT, wake, &event), GC_ERR_SUCCESS);
    const uint32_t one = htonl(1);
    // Triggered after the registration, so the event cannot arrive before someone listens for it.
    ASSERT_EQ(GCWriteData(m_device, kEventDataTestGenerate, &one, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(Portix_WaitEvent(wake, 5000), GC_ERR_SUCCESS);
    uint8_t record[PORTIX_DEVICE_EVENT_SIZE];
    size = sizeof(record);
    ASSERT_EQ(GCGetEventData(event, record, &size), GC_ERR_SUCCESS);
    uint16_t id = 0;
    uint32_t idSize = 2;
    ASSERT_EQ(GCGetEventDataInfo(event, record, size, EVENT_DATA_ID, nullptr, &id, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(id, kTestEventDataId);
    EXPECT_EQ(GCUnregisterEvent(event, 0), GC_ERR_SUCCESS);
    Portix_CloseEvent(wake);
    // The last event of the device closed the camera's message channel.
    uint32_t channel = 1;
    size = 4;
    ASSERT_EQ(GCReadData(m_device, kMessageChannelPort, &channel, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(channel, 0u);
}

}  // namespace
