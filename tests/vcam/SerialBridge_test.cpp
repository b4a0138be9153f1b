// The serial bridge as the host's custom feature drives it: a message (little-endian length
// word, bytes, zero padding) written to the transmit buffer, then polls of the receive length
// and reads of the receive window.
#include "tools/vcam/SerialBridge.h"

#include <gtest/gtest.h>

#include "tests/vcam/DeviceClient.h"
#include "tools/vcam/CameraRegisters.h"

namespace {

using namespace vcamtest;
namespace reg = vcam::reg;

constexpr vcam::PEER kHost{0x7F000001, 50200};

std::vector<uint8_t> Message(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> message(4 + bytes.size());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        message[i] = static_cast<uint8_t>(n >> (8 * i));
    }
    std::copy(bytes.begin(), bytes.end(), message.begin() + 4);
    message.resize((message.size() + 3) / 4 * 4, 0);
    return message;
}

// One poll: the receive length, then that many bytes (rounded up to words) of the window.
std::vector<uint8_t> Poll(CDeviceClient& host) {
    const ACK length = host.ReadReg({reg::SERIAL_RX_LENGTH});
    EXPECT_EQ(length.status, gvcp::GEV_STATUS_SUCCESS);
    const uint32_t n = length.Word(0);
    if (n == 0) {
        return {};
    }
    const std::vector<uint8_t> window = host.ReadAll(reg::SERIAL_RX_DATA, (n + 3) / 4 * 4);
    return std::vector<uint8_t>(window.begin(), window.begin() + n);
}

class SerialBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.serialDevice = serial;
        device = std::make_unique<vcam::CCameraDevice>(config);
        host = std::make_unique<CDeviceClient>(*device, kHost);
        ASSERT_EQ(host->TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    }

    std::shared_ptr<vcam::CScriptedSerialDevice> serial =
        std::make_shared<vcam::CScriptedSerialDevice>();
    vcam::CAMERA_CONFIG config;
    std::unique_ptr<vcam::CCameraDevice> device;
    std::unique_ptr<CDeviceClient> host;
};

TEST_F(SerialBridgeTest, ScriptedReplyComesBackThroughTheWindow) {
    const std::vector<uint8_t> request{0x02, 'A', 'B', 0x03};
    serial->AddReply(request, {'O', 'K', '\r'});
    ASSERT_EQ(host->WriteMem(reg::SERIAL_TX_BUFFER, Message(request)).status,
              gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(serial->Received().size(), 1u);
    EXPECT_EQ(serial->Received()[0], request);
    EXPECT_EQ(Poll(*host), (std::vector<uint8_t>{'O', 'K', '\r'}));
    // The reply is delivered once.
    EXPECT_TRUE(Poll(*host).empty());
}

TEST_F(SerialBridgeTest, LongMessageInSeveralWritesAndReplyInSeveralPolls) {
    std::vector<uint8_t> request(4097);
    for (size_t i = 0; i < request.size(); ++i) {
        request[i] = static_cast<uint8_t>(i * 31);
    }
    std::vector<uint8_t> reply(600, 0x5A);
    serial->AddReply(request, reply);
    const std::vector<uint8_t> message = Message(request);
    // Pieces of 528 bytes, as the host's memory writes go; nothing is sent before the last.
    for (size_t offset = 0; offset < message.size(); offset += 528) {
        EXPECT_TRUE(serial->Received().empty());
        const size_t n = std::min<size_t>(528, message.size() - offset);
        ASSERT_EQ(host->WriteMem(reg::SERIAL_TX_BUFFER + static_cast<uint32_t>(offset),
                                 std::vector<uint8_t>(message.begin() + offset,
                                                      message.begin() + offset + n))
                      .status,
                  gvcp::GEV_STATUS_SUCCESS);
    }
    ASSERT_EQ(serial->Received().size(), 1u);
    EXPECT_EQ(serial->Received()[0], request);
    std::vector<uint8_t> received;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> part = Poll(*host);
        EXPECT_LE(part.size(), reg::kSerialRxWindowSize);
        received.insert(received.end(), part.begin(), part.end());
    }
    EXPECT_EQ(received, reply);
}

TEST_F(SerialBridgeTest, MessagesThatCannotFitAreDropped) {
    // A length word larger than the buffer can hold: nothing reaches the device.
    std::vector<uint8_t> bogus{0xFF, 0xFF, 0x00, 0x00, 'x', 'y', 'z', 0};
    ASSERT_EQ(host->WriteMem(reg::SERIAL_TX_BUFFER, bogus).status, gvcp::GEV_STATUS_SUCCESS);
    EXPECT_TRUE(serial->Received().empty());
    // Writing past the end of the buffer is refused.
    EXPECT_EQ(host->WriteMem(reg::SERIAL_TX_BUFFER + reg::kSerialTxBufferSize - 4,
                             std::vector<uint8_t>(8, 0))
                  .status,
              gvcp::GEV_STATUS_INVALID_ADDRESS);
    // The bridge still works afterwards.
    serial->SetDefaultReply({'?'});
    ASSERT_EQ(host->WriteMem(reg::SERIAL_TX_BUFFER, Message({'h', 'i'})).status,
              gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(Poll(*host), (std::vector<uint8_t>{'?'}));
}

TEST(SerialBridgeLoopback, EchoesEveryMessage) {
    vcam::CAMERA_CONFIG config;  // no device given: loop-back
    vcam::CCameraDevice device(config);
    CDeviceClient host(device, kHost);
    ASSERT_EQ(host.TakeControl().status, gvcp::GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteMem(reg::SERIAL_TX_BUFFER, Message({'p', 'i', 'n', 'g', '!'})).status,
              gvcp::GEV_STATUS_SUCCESS);
    EXPECT_EQ(Poll(host), (std::vector<uint8_t>{'p', 'i', 'n', 'g', '!'}));
}

}  // namespace
