// Building and parsing Ethernet/IPv4/UDP and ARP frames, compared with frames laid out
// byte by byte in the test.
#include <gtest/gtest.h>

#include "ethernet_frame_samples.h"
#include "gev/EthernetFrame.h"

namespace {

using namespace ethframe;
using framesample::Ip;
using framesample::Mac;
using framesample::Port;
using framesample::UDP_SAMPLE;

// Payload byte i is i * 7 + 1 cut to 8 bits. As 7 is odd, 256 bytes in a row are all different (1,
// 8, 15, ...), so a payload copied from a shifted position cannot compare equal.
UDP_SAMPLE Sample(size_t payloadSize) {
    UDP_SAMPLE s{
        Mac(0xB0), Mac(0xA0), Ip(169, 254, 99, 99), Ip(169, 254, 10, 20), Port(50123), Port(3956),
        {},        0x2233};
    for (size_t i = 0; i < payloadSize; ++i) {
        s.payload.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    return s;
}

// Protocol and payload length go in as 0, yet the frames compared below carry 17 and the real
// length, so BuildUdpFrame has to fill in both itself. The 0xEE background makes a byte the
// builder leaves unwritten show up in the comparison. A refused build returns 0 and gives an empty
// vector.
std::vector<uint8_t> Build(const UDP_SAMPLE& s) {
    std::vector<uint8_t> out(kMaxFrameSize, 0xEE);
    const IP_HEADER_FIELDS fields{s.destinationMac, s.sourceMac, s.sourceIp, s.destinationIp, 0, 0,
                                  s.identification};
    const size_t length = BuildUdpFrame(out, fields, s.sourcePort, s.destinationPort, s.payload);
    out.resize(length);
    return out;
}

TEST(BuildUdpFrame, LaysOutEveryFieldAsOnTheWire) {
    // The headers take 14 + 20 + 8 = 42 bytes, so 18 is the last payload size that ends at the
    // 60-byte minimum, and 19 is the first that goes past it.
    for (size_t payload : {0, 10, 18, 19, 100, 1400}) {
        SCOPED_TRACE(payload);
        UDP_SAMPLE s = Sample(payload);
        std::vector<uint8_t> expected = framesample::MakeUdpFrame(s);
        // MakeUdpFrame writes 0x4000 into bytes 20 and 21. Clearing the high byte changes the IPv4
        // header, so its checksum has to be computed again.
        expected[20] = 0;  // the builder sets no flags
        // The checksum field has to be zero while the 20 header bytes behind the 14 Ethernet bytes
        // are summed; the old value would spoil the result.
        expected[24] = expected[25] = 0;
        const uint16_t checksum = framesample::Rfc1071Checksum(expected.data() + 14, 20);
        expected[24] = static_cast<uint8_t>(checksum >> 8);
        expected[25] = static_cast<uint8_t>(checksum);
        EXPECT_EQ(Build(s), expected);
    }
}

TEST(BuildUdpFrame, ShortPayloadsArePaddedTo60Bytes) {
    EXPECT_EQ(Build(Sample(10)).size(), 60u);
    EXPECT_EQ(Build(Sample(18)).size(), 60u);
    EXPECT_EQ(Build(Sample(19)).size(), 61u);
    EXPECT_EQ(Build(Sample(100)).size(), 142u);
    const auto padded = Build(Sample(10));
    // 42 header bytes and 10 of payload end at offset 52. Build filled the buffer with 0xEE, so
    // zeros here prove that the builder wrote the padding.
    for (size_t i = 52; i < 60; ++i) {
        EXPECT_EQ(padded[i], 0) << i;
    }
}

TEST(BuildUdpFrame, RefusesABufferThatCannotHoldTheFrame) {
    const UDP_SAMPLE s = Sample(100);
    const IP_HEADER_FIELDS fields{
        s.destinationMac, s.sourceMac, s.sourceIp, s.destinationIp, 0, 0, 1};
    // The frame needs 42 + 100 = 142 bytes, so this buffer is one short.
    std::vector<uint8_t> small(141);
    EXPECT_EQ(BuildUdpFrame(small, fields, 1, 2, s.payload), 0u);
    // An empty payload needs only 42 bytes of headers, but the padding counts towards the required
    // capacity, so 59 is refused as well.
    std::vector<uint8_t> tiny(59);
    EXPECT_EQ(BuildUdpFrame(tiny, fields, 1, 2, {}), 0u);
    std::vector<uint8_t> exact(142);
    EXPECT_EQ(BuildUdpFrame(exact, fields, 1, 2, s.payload), 142u);
}

TEST(BuildMacIpHeader, CountsTheUdpHeaderOnlyForUdp) {
    // Exactly the Ethernet and IPv4 headers: 14 + 20 bytes.
    uint8_t frame[34];
    IP_HEADER_FIELDS fields{Mac(1), Mac(2), Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), 1, 100, 5};
    ASSERT_TRUE(BuildMacIpHeader(frame, fields));
    // Offset 16 is the IPv4 total length. For protocol 1 it is 20 + 100 = 120; for UDP, further
    // down, the same payload gives 20 + 8 + 100 = 128.
    EXPECT_EQ(LoadBE16(frame + 16), 120);
    EXPECT_EQ(frame[23], 1);
    fields.protocol = kIpProtocolUdp;
    ASSERT_TRUE(BuildMacIpHeader(frame, fields));
    EXPECT_EQ(LoadBE16(frame + 16), 128);
    // Summing a header that already holds its correct checksum gives 0.
    EXPECT_EQ(framesample::Rfc1071Checksum(frame + 14, 20), 0);
    EXPECT_FALSE(BuildMacIpHeader(std::span<uint8_t>(frame, 33), fields));
    // 65508 bytes of payload plus 28 of headers make 65536, one more than the 16-bit total length
    // can hold.
    fields.payloadLength = 0xFFFF - 28 + 1;
    EXPECT_FALSE(BuildMacIpHeader(frame, fields));
}

TEST(ParseUdp, ReadsBackWhatWasBuilt) {
    const UDP_SAMPLE s = Sample(10);
    const auto frame = Build(s);
    const auto view = ParseUdp(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sourceMac, s.sourceMac);
    EXPECT_EQ(view->sourceIp, s.sourceIp);
    EXPECT_EQ(view->destinationIp, s.destinationIp);
    EXPECT_EQ(view->sourcePort, s.sourcePort);
    EXPECT_EQ(view->destinationPort, s.destinationPort);
    EXPECT_EQ(view->payloadLength, 10u);
    // The frame is 60 bytes long, but the view ends with the datagram: 42 + 10 = 52.
    EXPECT_EQ(view->frameLength, 52u);  // the padding is not part of the datagram
}

TEST(ParseUdp, DropsEveryHostileFrame) {
    const framesample::ARP_SAMPLE arp{kArpRequest,     Mac(0xA0), kBroadcastMac,  Mac(0xA0),
                                      Ip(10, 0, 0, 9), {},        Ip(10, 0, 0, 1)};
    for (const auto& hostile : framesample::HostileFrames(Sample(100), arp)) {
        SCOPED_TRACE(hostile.name);
        // A copy of exactly the received length, so that reading past it is caught.
        const std::vector<uint8_t> exact = hostile.bytes;
        const auto udp = ParseUdp(exact);
        // ParseUdp may accept the variant with destination port 0, so its caller has to drop that
        // one. Every other variant must give no view.
        EXPECT_TRUE(!udp || udp->destinationPort == 0);
        EXPECT_FALSE(ParseArp(exact));
    }
}

TEST(ParseArp, AcceptsIpv4OverEthernetOf42BytesOrMore) {
    // The Ethernet source (0xA0) and the ARP sender (0xA1) differ, so a parser that took one for
    // the other would fail below.
    const framesample::ARP_SAMPLE s{kArpRequest,     Mac(0xA0), kBroadcastMac,  Mac(0xA1),
                                    Ip(10, 0, 0, 9), {},        Ip(10, 0, 0, 1)};
    auto frame = framesample::MakeArpFrame(s);
    ASSERT_EQ(frame.size(), 42u);
    const auto view = ParseArp(frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->ethSourceMac, Mac(0xA0));
    EXPECT_EQ(view->arp.Operation(), kArpRequest);
    EXPECT_EQ(view->arp.senderMac, Mac(0xA1));
    EXPECT_EQ(view->arp.SenderIp(), Ip(10, 0, 0, 9));
    EXPECT_EQ(view->arp.TargetIp(), Ip(10, 0, 0, 1));
    EXPECT_FALSE(ParseIpv4(frame));
}

TEST(BuildArpReply, AnswersTheRequesterFromOurAddress) {
    const framesample::ARP_SAMPLE s{kArpRequest,     Mac(0xA0), kBroadcastMac,  Mac(0xA1),
                                    Ip(10, 0, 0, 9), {},        Ip(10, 0, 0, 1)};
    auto request = framesample::MakeArpFrame(s);
    request.resize(60, 0x5A);  // padding as it arrives from the wire
    const auto reply = BuildArpReply(request, Mac(0x01), Ip(10, 0, 0, 1));

    // The reply goes to the sender MAC inside the ARP body (0xA1), not to the Ethernet source
    // (0xA0), and the two IP addresses change places.
    const framesample::ARP_SAMPLE expectedFields{
        kArpReply, Mac(0x01), Mac(0xA1), Mac(0x01), Ip(10, 0, 0, 1), Mac(0xA1), Ip(10, 0, 0, 9)};
    std::vector<uint8_t> expected = framesample::MakeArpFrame(expectedFields);
    // Bytes 42 to 55 of the request come back unchanged as the reply's padding, so the reply is 42
    // + 14 = 56 bytes long.
    expected.insert(expected.end(), request.begin() + 42, request.begin() + 56);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), expected);

    // A request cut short still gives a whole reply, zero-padded.
    const std::vector<uint8_t> shortRequest(request.begin(), request.begin() + 42);
    const auto fromShort = BuildArpReply(shortRequest, Mac(0x01), Ip(10, 0, 0, 1));
    EXPECT_TRUE(std::equal(fromShort.begin(), fromShort.begin() + 42, expected.begin()));
    EXPECT_TRUE(
        std::all_of(fromShort.begin() + 42, fromShort.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
