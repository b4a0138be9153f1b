#include "gev/EthernetFrame.h"

#include <algorithm>

namespace ethframe {

uint16_t IPCheckSum(const uint8_t* bytes, int8_t length) {
    if (length <= 0) {
        return 0xFFFF;
    }
    uint32_t sum = 0;
    for (int i = 0; i < length; i += 2) {
        const uint32_t low = bytes[i];
        const uint32_t high = i + 1 < length ? bytes[i + 1] : 0;
        sum += low | high << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

bool BuildMacIpHeader(std::span<uint8_t> frame, const IP_HEADER_FIELDS& fields) {
    const size_t ipPayload =
        size_t{fields.payloadLength} + (fields.protocol == kIpProtocolUdp ? kUdpHeaderSize : 0);
    if (frame.size() < kEthHeaderSize + kIpHeaderSize || ipPayload + kIpHeaderSize > 0xFFFF) {
        return false;
    }
    ETH_HEADER eth{};
    eth.destination = fields.destinationMac;
    eth.source = fields.sourceMac;
    eth.SetEtherType(kEtherTypeIpv4);

    IPV4_HEADER ip{};
    ip.versionIhl = 0x45;
    ip.SetTotalLength(static_cast<uint16_t>(ipPayload + kIpHeaderSize));
    ip.SetIdentification(fields.identification);
    ip.timeToLive = kIpTimeToLive;
    ip.protocol = fields.protocol;
    ip.SetSourceIp(fields.sourceIp);
    ip.SetDestinationIp(fields.destinationIp);

    uint8_t ipBytes[kIpHeaderSize];
    std::memcpy(ipBytes, &ip, sizeof ipBytes);
    const uint16_t checksum = IPCheckSum(ipBytes, static_cast<int8_t>(kIpHeaderSize));
    ip.checksum[0] = static_cast<uint8_t>(checksum);
    ip.checksum[1] = static_cast<uint8_t>(checksum >> 8);

    StoreHeader(frame.data(), 0, eth);
    StoreHeader(frame.data(), kEthHeaderSize, ip);
    return true;
}

size_t BuildUdpFrame(std::span<uint8_t> out, IP_HEADER_FIELDS fields, uint16_t sourcePort,
                     uint16_t destinationPort, std::span<const uint8_t> payload) {
    const size_t length = std::max(kUdpPayloadOffset + payload.size(), kMinFrameSize);
    if (payload.size() > 0xFFFF - kIpHeaderSize - kUdpHeaderSize || out.size() < length) {
        return 0;
    }
    fields.protocol = kIpProtocolUdp;
    fields.payloadLength = static_cast<uint16_t>(payload.size());
    if (!BuildMacIpHeader(out, fields)) {
        return 0;
    }
    UDP_HEADER udp{};
    udp.SetSourcePort(sourcePort);
    udp.SetDestinationPort(destinationPort);
    udp.SetLength(static_cast<uint16_t>(payload.size() + kUdpHeaderSize));
    StoreHeader(out.data(), kEthHeaderSize + kIpHeaderSize, udp);
    if (!payload.empty()) {
        std::memcpy(out.data() + kUdpPayloadOffset, payload.data(), payload.size());
    }
    std::fill(out.begin() + static_cast<ptrdiff_t>(kUdpPayloadOffset + payload.size()),
              out.begin() + static_cast<ptrdiff_t>(length), uint8_t{0});
    return length;
}

std::optional<IPV4_VIEW> ParseIpv4(std::span<const uint8_t> frame) {
    if (frame.size() < kEthHeaderSize + kIpHeaderSize) {
        return std::nullopt;
    }
    const auto eth = LoadHeader<ETH_HEADER>(frame.data(), 0);
    if (eth.EtherType() != kEtherTypeIpv4) {
        return std::nullopt;
    }
    const auto ip = LoadHeader<IPV4_HEADER>(frame.data(), kEthHeaderSize);
    // Options would move every later offset; the managers never see them from cameras.
    if (ip.Version() != 4 || ip.HeaderLength() != kIpHeaderSize) {
        return std::nullopt;
    }
    const size_t total = ip.TotalLength();
    if (total < kIpHeaderSize || total > frame.size() - kEthHeaderSize) {
        return std::nullopt;
    }
    return IPV4_VIEW{eth.source, ip, kEthHeaderSize + total};
}

std::optional<UDP_VIEW> ParseUdp(std::span<const uint8_t> frame) {
    const auto ipv4 = ParseIpv4(frame);
    if (!ipv4 || ipv4->ip.protocol != kIpProtocolUdp) {
        return std::nullopt;
    }
    // A fragment holds only part of a datagram; nothing here reassembles.
    if (ipv4->ip.MoreFragments() || ipv4->ip.FragmentOffset() != 0) {
        return std::nullopt;
    }
    const size_t ipPayload = ipv4->ip.TotalLength() - kIpHeaderSize;
    if (ipPayload < kUdpHeaderSize) {
        return std::nullopt;
    }
    const auto udp = LoadHeader<UDP_HEADER>(frame.data(), kEthHeaderSize + kIpHeaderSize);
    const size_t udpLength = udp.Length();
    if (udpLength < kUdpHeaderSize || udpLength > ipPayload) {
        return std::nullopt;
    }
    return UDP_VIEW{ipv4->sourceMac,  ipv4->ip.SourceIp(),   ipv4->ip.DestinationIp(),
                    udp.SourcePort(), udp.DestinationPort(), udpLength - kUdpHeaderSize,
                    ipv4->frameLength};
}

std::optional<ARP_VIEW> ParseArp(std::span<const uint8_t> frame) {
    if (frame.size() < kArpFrameSize) {
        return std::nullopt;
    }
    const auto eth = LoadHeader<ETH_HEADER>(frame.data(), 0);
    if (eth.EtherType() != kEtherTypeArp) {
        return std::nullopt;
    }
    const auto arp = LoadHeader<ARP_PACKET>(frame.data(), kEthHeaderSize);
    // Other address sizes would move the sender and target fields.
    if (arp.hardwareSize != 6 || arp.protocolSize != 4) {
        return std::nullopt;
    }
    return ARP_VIEW{eth.source, arp};
}

std::array<uint8_t, kArpReplySize> BuildArpReply(std::span<const uint8_t> request,
                                                 const _MAC_ADDR_TAG& ownMac, uint32_t ownIp) {
    std::array<uint8_t, kArpReplySize> reply{};
    std::copy_n(request.begin(), std::min(request.size(), reply.size()), reply.begin());
    const auto req = LoadHeader<ARP_PACKET>(reply.data(), kEthHeaderSize);

    ETH_HEADER eth{};
    eth.destination = req.senderMac;
    eth.source = ownMac;
    eth.SetEtherType(kEtherTypeArp);

    ARP_PACKET arp{};
    StoreBE16(arp.hardwareType, 1);
    StoreBE16(arp.protocolType, kEtherTypeIpv4);
    arp.hardwareSize = 6;
    arp.protocolSize = 4;
    StoreBE16(arp.operation, kArpReply);
    arp.senderMac = ownMac;
    StoreRaw32(arp.senderIp, ownIp);
    arp.targetMac = req.senderMac;
    std::memcpy(arp.targetIp, req.senderIp, sizeof arp.targetIp);

    StoreHeader(reply.data(), 0, eth);
    StoreHeader(reply.data(), kEthHeaderSize, arp);
    return reply;
}

}  // namespace ethframe
