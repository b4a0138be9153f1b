// The custom-feature dispatcher, the serial bridge against a fake camera's serial registers and
// the legacy custom-feature entry.
#include "portix/api/CustomFeatures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portix/api/CustomFeatureImage.h"
#include "portix/api/OldGenTL.h"
#include "portix/device/Device.h"
#include "tests/portix/device/fake_camera_bus.h"

using namespace devicetest;
using namespace CustomFeatures;

namespace {

// Builds a request with zeroed memory, so bytes not set here compare predictably. A prefix or
// suffix of 0 means none is sent. The copy is clamped to the data area, but dataLength keeps the
// full text length, so a text longer than the area would claim more bytes than were copied.
std::unique_ptr<::CF_SEND_UART> Uart(const std::string& data, uint8_t prefix = 0,
                                     uint8_t suffix = 0, bool hex = false, uint32_t replyMs = 0) {
    auto r = std::make_unique<::CF_SEND_UART>();
    std::memset(r.get(), 0, sizeof(*r));
    r->type = CF_REQUEST_SEND_UART;
    r->prefix = prefix;
    r->suffix = suffix;
    r->hexadecimal = hex ? 1 : 0;
    std::memcpy(r->data, data.data(), std::min(data.size(), sizeof(r->data)));
    r->dataLength = static_cast<uint32_t>(data.size());
    r->replyTimeMs = replyMs;
    return r;
}

// Runs BuildUartMessage into a buffer prefilled with 0xEE, so a padding byte left unwritten shows
// up in the comparison instead of passing as zero. On failure the result is empty and the length
// is ignored; the caller gets the code through status.
std::vector<uint8_t> Message(const ::CF_SEND_UART& request, int32_t* status) {
    std::vector<uint8_t> out(kMaxUartMessage, 0xEE);
    uint32_t length = 0;
    *status = BuildUartMessage(request, out.data(), &length);
    out.resize(*status == GC_ERR_SUCCESS ? length : 0);
    return out;
}

TEST(UartMessage, LengthWordPrefixDataSuffixAndPadding) {
    int32_t status = 0;
    // The length word is little-endian and counts prefix, data and suffix: 1 + 2 + 1 = 4. These
    // four bytes already fill a word, so no padding follows.
    EXPECT_EQ(Message(*Uart("AB", 0x02, 0x03), &status),
              (std::vector<uint8_t>{4, 0, 0, 0, 0x02, 'A', 'B', 0x03}));
    // Three bytes need one zero to fill the word, and the length word still says 3: padding is not
    // counted.
    EXPECT_EQ(Message(*Uart("ABC"), &status), (std::vector<uint8_t>{3, 0, 0, 0, 'A', 'B', 'C', 0}));
    // Two digits make one byte. In "x2" the x is no hexadecimal digit and counts as 0, which gives
    // 0x02 instead of an error.
    EXPECT_EQ(Message(*Uart("41x2", 0, 0, true), &status),
              (std::vector<uint8_t>{2, 0, 0, 0, 0x41, 0x02, 0, 0}));
    EXPECT_EQ(Message(*Uart("fF0a", 0, 0, true), &status),
              (std::vector<uint8_t>{2, 0, 0, 0, 0xFF, 0x0A, 0, 0}));
    // Without data the message is the length word alone, which is already a whole word.
    EXPECT_EQ(Message(*Uart(""), &status), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(UartMessage, OddHexAndOversizedDataAreRefused) {
    int32_t status = 0;
    // Three digits leave half a byte over, so the text is refused rather than rounded either way.
    Message(*Uart("414", 0, 0, true), &status);
    EXPECT_EQ(status, GC_ERR_INVALID_BUFFER_SIZE);
    auto tooLong = Uart("x");
    // The length is overwritten in the record itself, which tests the limit without needing a text
    // of that size.
    tooLong->dataLength = CF_UART_DATA_SIZE + 1;
    Message(*tooLong, &status);
    EXPECT_EQ(status, GC_ERR_INVALID_BUFFER_SIZE);
    tooLong->dataLength = CF_UART_DATA_SIZE;  // the whole area is fine
    // Four bytes of length word, the whole data area and three bytes of padding. The three follow
    // from the area's size leaving a remainder of one when divided by four.
    EXPECT_EQ(Message(*tooLong, &status).size(), 4u + CF_UART_DATA_SIZE + 3);
}

TEST(CustomFeatureQuery, DispatchesByTypeAndChecksTheRequest) {
    uint32_t output = 0;
    uint32_t size = 4;
    EXPECT_EQ(Query(nullptr, nullptr, 16, &output, &size), GC_ERR_INVALID_PARAMETER);
    // The request is just its type word here, so the refusal comes from the type and not from a
    // record that is too short.
    const uint32_t unknown = 999;
    EXPECT_EQ(Query(nullptr, &unknown, 4, &output, &size), GC_ERR_INVALID_PARAMETER);

    const ::CF_GET_IMAGE_BUFFER_SIZE sizing{CF_REQUEST_IMAGE_BUFFER_SIZE, 0x01080001, 640, 480};
    EXPECT_EQ(Query(nullptr, &sizing, sizeof(sizing) - 1, &output, &size),
              GC_ERR_INVALID_BUFFER_SIZE);  // the record is cut short
    ASSERT_EQ(Query(nullptr, &sizing, sizeof(sizing), &output, &size), GC_ERR_SUCCESS);
    // 640 x 480 at one byte per pixel.
    EXPECT_EQ(output, 307200u);
    // One byte less than the 32-bit answer needs. The refused call writes the needed size, 4, back
    // into size, so a caller can retry with it.
    size = 3;
    EXPECT_EQ(Query(nullptr, &sizing, sizeof(sizing), &output, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 4u);

    // Two 12-bit pixels share the middle byte. The first is 0x12 followed by the low half of 0x34,
    // giving 0x124; the second is 0x56 followed by the high half, giving 0x563.
    const uint8_t packed[3] = {0x12, 0x34, 0x56};
    const CF_UNPACK_12BIT_REQUEST unpack{CF_REQUEST_UNPACK_12BIT, packed, 3};
    uint16_t pixels[2] = {};
    size = sizeof(pixels);
    ASSERT_EQ(Query(nullptr, &unpack, sizeof(unpack), pixels, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(pixels[0], 0x0124);
    EXPECT_EQ(pixels[1], 0x0563);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(Query(nullptr, &unpack, sizeof(unpack), pixels, nullptr), GC_ERR_INVALID_PARAMETER);

    // The serial bridge needs a device, but an odd hexadecimal text fails before anything.
    auto odd = Uart("414", 0, 0, true);
    uint8_t reply[16];
    size = sizeof(reply);
    EXPECT_EQ(Query(nullptr, odd.get(), sizeof(*odd), reply, &size), GC_ERR_INVALID_BUFFER_SIZE);
    // The same null device with an even text: the message can be built, so now the missing device
    // is what gets reported.
    auto fine = Uart("41", 0, 0, true);
    EXPECT_EQ(Query(nullptr, fine.get(), sizeof(*fine), reply, &size), GC_ERR_INVALID_HANDLE);
    // Only the record length differs from the call above, yet the code changes, so the length is
    // checked before the device handle.
    EXPECT_EQ(Query(nullptr, fine.get(), 4111, reply, &size), GC_ERR_INVALID_BUFFER_SIZE);
}

// ---- Against a fake camera's serial registers ----------------------------------------------

class SerialBridgeTest : public ::testing::Test {
protected:
    // Both serial registers start at zero, meaning no reply is waiting. The memory is extended 64
    // bytes past the start of the receive area, which bounds what Reply can place there.
    void SetUp() override {
        FAKE_CAMERA& camera = m_bus.AddCamera();
        camera.registers[kUartTransmitBuffer] = 0;
        camera.registers[kUartReceiveLength] = 0;
        camera.memory.resize(kUartReceiveData + 64, 0);
        m_device = std::make_unique<CDevice>(&m_bus, htonl(kCameraIp), &kCameraMac, 1);
    }
    FAKE_CAMERA& Camera() { return m_bus.Camera(); }
    // Counts reads of the receive length register; the bridge reads it once per poll, so this is
    // the number of polls.
    size_t LengthReads() {
        return std::count(Camera().reads.begin(), Camera().reads.end(), kUartReceiveLength);
    }
    // Places a reply of at most 64 bytes, the room SetUp made. It stays in place after being read,
    // so a later poll finds it again.
    void Reply(const std::string& bytes) {
        Camera().registers[kUartReceiveLength] = static_cast<uint32_t>(bytes.size());
        std::memcpy(Camera().memory.data() + kUartReceiveData, bytes.data(), bytes.size());
    }

    // The declaration order matters, because members are destroyed in reverse: the device goes
    // before the bus it points to, and the scoped clock before the manual clock it refers to.
    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    CFakeCameraBus m_bus;
    std::unique_ptr<CDevice> m_device;
};

TEST_F(SerialBridgeTest, PollsOncePerFiftyMillisecondsOfReplyTime) {
    // One poll comes at once and one more for each full 50 ms: 49 ms still gives 1, and 120 ms
    // gives 1 + 2 = 3.
    for (const auto& [replyMs, polls] : {std::pair{0u, 1u}, {49u, 1u}, {120u, 3u}}) {
        Camera().reads.clear();
        uint8_t reply[16];
        uint32_t size = sizeof(reply);
        ASSERT_EQ(CFSendUart(m_device.get(), *Uart("", 0, 0, false, replyMs), reply, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(size, 0u);  // nothing came: an empty reply, not an error
        EXPECT_EQ(LengthReads(), polls) << replyMs;
    }
    // An empty request still transmits its length word of zero, one write for each of the three
    // calls.
    EXPECT_EQ(Camera().WritesTo(kUartTransmitBuffer), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(SerialBridgeTest, CollectsWhatArrivesUpToTheCapacity) {
    Reply("hello");
    uint8_t reply[16];
    std::memset(reply, 0xEE, sizeof(reply));
    // Five reply bytes are read as two words, so 8 is the smallest capacity that works.
    uint32_t size = 8;
    ASSERT_EQ(CFSendUart(m_device.get(), *Uart(""), reply, &size), GC_ERR_SUCCESS);
    // Read in whole words, but only the camera's five bytes are the reply.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 5), "hello");
    // The byte just past the capacity must keep its fill value.
    EXPECT_EQ(reply[8], 0xEE);

    size = 7;  // five bytes fit, but not the word-sized read of them
    EXPECT_EQ(CFSendUart(m_device.get(), *Uart(""), reply, &size), GC_ERR_INVALID_BUFFER_SIZE);

    size = 8;  // a second poll would pass the capacity
    EXPECT_EQ(CFSendUart(m_device.get(), *Uart("", 0, 0, false, 50), reply, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(reply[8], 0xEE);
}

TEST_F(SerialBridgeTest, ChunksOfOddLengthFollowEachOtherWithoutPadding) {
    Reply("hello");  // the fake camera offers the same five bytes at every poll
    uint8_t reply[16];
    std::memset(reply, 0xEE, sizeof(reply));
    uint32_t size = sizeof(reply);
    ASSERT_EQ(CFSendUart(m_device.get(), *Uart("", 0, 0, false, 50), reply, &size), GC_ERR_SUCCESS);
    // The second chunk starts at offset 5, over the first one's filler. With its word-sized read
    // it needs 5 + 8 = 13 of the 16 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), size), "hellohello");
}

TEST_F(SerialBridgeTest, AHugeLengthFromTheCameraCannotWrapTheCapacityCheck) {
    // Rounding up to whole words adds 3, which in 32 bits turns 0xFFFFFFFF into 2 and 0xFFFFFFFD
    // into 0, both seemingly small enough. 0x80000000 does not wrap there but would be negative as
    // a signed number.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFDu, 0x80000000u}) {
        Camera().registers[kUartReceiveLength] = length;
        uint8_t reply[16];
        uint32_t size = sizeof(reply);
        EXPECT_EQ(CFSendUart(m_device.get(), *Uart(""), reply, &size), GC_ERR_INVALID_BUFFER_SIZE)
            << length;
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(SerialBridgeTest, ThroughTheFlatInterfaceNullSizeIsRefused) {
    auto request = Uart("");
    // The device and request are both usable here, so the refusal comes from the missing size.
    EXPECT_EQ(Query(m_device.get(), request.get(), sizeof(*request), nullptr, nullptr),
              GC_ERR_INVALID_PARAMETER);
}

// ---- Legacy custom-feature entry -------------------------------------------------------------

TEST_F(SerialBridgeTest, LegacyEntryAnswersEventSizeQueriesAndRefusesBadRequests) {
    _OldGenTL::CV_CUSTOM_REQUEST request{};
    request.code = _OldGenTL::CV_GET_EVENT;
    uint8_t record[600];
    uint32_t size = 0;
    // A size of 0 with a real buffer is a size query: it succeeds and reports 559. A nonzero size
    // that is too small also reports 559, but as an error.
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 18, record, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(size, 559u);
    size = 100;
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 18, record, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 559u);
    // A null buffer is refused even though size now holds the full 559, so the size query cannot
    // be made that way.
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 18, nullptr, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 18, record, nullptr),
              GC_ERR_INVALID_PARAMETER);
    // One byte short of the 18-byte request.
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 17, record, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(nullptr, &request, 18, record, &size),
              GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), nullptr, 18, record, &size),
              GC_ERR_INVALID_PARAMETER);
    request.code = 5000;
    EXPECT_EQ(_OldGenTL::__DevQueryCustomFeature(m_device.get(), &request, 18, record, &size),
              GC_ERR_INVALID_PARAMETER);
}

}  // namespace
