#include <cstring>

#include "drivers/svpathd/ResendFrame.h"
#include "gtest/gtest.h"
#include "tests/svpathd/EngineFixture.h"

namespace svpathd {
namespace {

TEST(ResendFrameTest, TemplateCarriesTheFixedFieldsOfAPacketResend) {
    svpath::RESEND_TEMPLATE_FIELDS fields{
        {{1, 2, 3, 4, 5, 6}}, {{7, 8, 9, 10, 11, 12}}, htonl(0xC0A80001), htonl(0xC0A80002), 3};
    uint8_t frame[62];
    svpath::BuildResendTemplate(fields, frame);
    const uint8_t expected[62] = {1,    2,    3,    4,    5,   6,   7, 8, 9,  10, 11, 12,
                                  0x08, 0x00,  // Ethernet
                                  0x45, 0,    0,    48,   0,   0,   0, 0, 64, 17, 0,  0,  // IPv4
                                  192,  168,  0,    1,    192, 168, 0, 2,  // addresses
                                  0x10, 0x74, 0x0F, 0x74, 0,   28,  0, 0,  // UDP
                                  0x42, 0,    0,    0x40, 0,   12,  0, 0,  // GVCP
                                  0,    3,    0,    0,    0,   0,   0, 0, 0,  0,  0,  0};  // resend
    EXPECT_EQ(std::memcmp(frame, expected, sizeof frame), 0);
}

TEST(ResendFrameTest, FillWritesIdsAndTwentyFourBitPacketIdsAndAValidChecksum) {
    gvspframes::CAMERA camera;
    uint8_t frame[62];
    svpath::BuildResendTemplate({camera.mac, camera.hostMac, camera.hostAddress, camera.address, 1},
                                frame);
    frame[54] = 0x77;  // the byte above the first id belongs to the template
    FillResendRequest(frame, 0xBEEF, 0x1234, 0x123456, 0xABCDEF);
    EXPECT_EQ(frame[48], 0xBE);
    EXPECT_EQ(frame[49], 0xEF);
    EXPECT_EQ(frame[52], 0x12);
    EXPECT_EQ(frame[53], 0x34);
    EXPECT_EQ(frame[54], 0x77);
    EXPECT_EQ(frame[55], 0x12);
    EXPECT_EQ(frame[56], 0x34);
    EXPECT_EQ(frame[57], 0x56);
    EXPECT_EQ(frame[58], 0x00);
    EXPECT_EQ(frame[59], 0xAB);
    EXPECT_EQ(frame[60], 0xCD);
    EXPECT_EQ(frame[61], 0xEF);
    EXPECT_TRUE(enginetest::ChecksumValid(gvspframes::Frame(frame, frame + 62)));
    FillResendRequest(frame, 1, 2, 3, 4);  // a second fill recomputes from scratch
    EXPECT_TRUE(enginetest::ChecksumValid(gvspframes::Frame(frame, frame + 62)));
}

}  // namespace
}  // namespace svpathd
