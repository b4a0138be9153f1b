// The capture check of the network rig must catch what it is there for: a GVCP packet with
// a wrong IPv4 header checksum or one that is cut short. Frames are written to a pcap file
// by hand, so the test needs tshark but no privilege.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "gev/EthernetFrame.h"
#include "gev/GvcpWire.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

// Ethernet + IPv4 + UDP from 10.213.0.2:3956 to 10.213.0.1:50000 around payload.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, bool breakChecksum) {
    // The vector starts out zeroed, and the fields not set below rely on that: IPv4 identification
    // and flags, and the UDP checksum, where 0 means none was computed.
    std::vector<uint8_t> frame(42 + payload.size());
    const uint8_t header[14] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x08, 0x00};
    std::copy(header, header + 14, frame.begin());
    uint8_t* ip = frame.data() + 14;
    ip[0] = 0x45;
    wire::StoreBE16(ip + 2, static_cast<uint16_t>(28 + payload.size()));
    ip[8] = 64;
    ip[9] = 17;
    wire::StoreBE32(ip + 12, 0x0AD50002);
    wire::StoreBE32(ip + 16, 0x0AD50001);
    // This has to come after the other IPv4 fields are written and while bytes 10 and 11 are still
    // zero.
    const uint16_t checksum = ethframe::IPCheckSum(ip, 20);
    std::memcpy(ip + 10, &checksum, 2);  // stored low byte first: network order
    if (breakChecksum) {
        // XOR with a nonzero value always changes the byte, so the checksum is certain to be wrong
        // while the rest of the frame stays intact.
        ip[10] ^= 0x5A;
    }
    uint8_t* udp = ip + 20;
    wire::StoreBE16(udp, 3956);
    wire::StoreBE16(udp + 2, 50000);
    wire::StoreBE16(udp + 4, static_cast<uint16_t>(8 + payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 42);
    return frame;
}

// declaredLength goes into the header as given and need not match the 4 * values bytes that
// follow. With one value and 40 declared, the packet has 12 bytes but claims 48.
std::vector<uint8_t> ReadRegAck(uint16_t id, size_t values, uint16_t declaredLength) {
    std::vector<uint8_t> ack(8 + 4 * values, 0);
    wire::StoreBE16(ack.data() + 2, gvcp::GVCP_READREG_ACK);
    wire::StoreBE16(ack.data() + 4, declaredLength);
    wire::StoreBE16(ack.data() + 6, id);
    return ack;
}

void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Written in host byte order, which pcap readers detect from the first word. On a
    // little-endian host the second word is version 2 then 4; the last two are the snapshot length
    // and the Ethernet link type.
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(header, sizeof(header), 1, out);
    uint32_t second = 1;
    for (const auto& frame : frames) {
        // Captured and original length are equal, so the capture itself never looks cut; only the
        // GVCP length field can reveal a short packet.
        const uint32_t record[4] = {second++, 0, static_cast<uint32_t>(frame.size()),
                                    static_cast<uint32_t>(frame.size())};
        std::fwrite(record, sizeof(record), 1, out);
        std::fwrite(frame.data(), frame.size(), 1, out);
    }
    std::fclose(out);
}

TEST(GvcpCaptureCheck, FindsBadChecksumsAndTruncatedPackets) {
    // Any nonzero result counts as tshark being absent. That fails under CI and skips elsewhere,
    // so CI cannot lose this check unnoticed.
    if (testsupport::RunCommand({"tshark", "-v"}) != 0) {
        if (testsupport::UnderCI()) {
            FAIL() << "tshark is required under CI";
        }
        GTEST_SKIP() << "tshark is not installed";
    }
    testsupport::CTempDir dir;
    const std::string path = dir.Path() + "/check.pcap";

    WritePcap(path, {Frame(ReadRegAck(1, 1, 4), false), Frame(ReadRegAck(2, 1, 4), false)});
    testsupport::CAPTURE_CHECK good = testsupport::CheckCapture(path);
    EXPECT_TRUE(good.error.empty()) << good.error;
    EXPECT_EQ(good.gvcpPackets, 2);
    EXPECT_EQ(good.badPackets, 0) << good.badDetails;

    // Opening with "wb" replaces the first capture. Frame 2 has the broken checksum and frame 3
    // declares 40 bytes but carries 4, so two of three are bad, and both must still be counted as
    // GVCP packets.
    WritePcap(path, {Frame(ReadRegAck(1, 1, 4), false), Frame(ReadRegAck(2, 1, 4), true),
                     Frame(ReadRegAck(3, 1, 40), false)});
    testsupport::CAPTURE_CHECK bad = testsupport::CheckCapture(path);
    EXPECT_EQ(bad.gvcpPackets, 3);
    EXPECT_EQ(bad.badPackets, 2) << bad.badDetails;
}

}  // namespace
