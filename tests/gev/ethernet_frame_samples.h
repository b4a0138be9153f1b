// Hand-built Ethernet frames for the frame and adapter-manager tests: a reference RFC
// 1071 checksum, well-formed UDP and ARP frames laid out byte by byte (independently of
// the code under test), and a table of hostile variants that must all be dropped.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gev/EthernetFrame.h"

namespace framesample {

// An IPv4 address in network order, as the managers hold it.
inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t ip;
    std::memcpy(&ip, bytes, sizeof ip);
    return ip;
}

inline uint16_t Port(uint16_t hostOrder) {
    return htons(hostOrder);
}

inline _MAC_ADDR_TAG Mac(uint8_t last) {
    return _MAC_ADDR_TAG{{0x02, 0x00, 0x5E, 0x10, 0x20, last}};
}

// RFC 1071: big-endian 16-bit words, end-around carry, one's complement.
inline uint16_t Rfc1071Checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(data[length - 1]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

inline void Put(std::vector<uint8_t>& out, const _MAC_ADDR_TAG& mac) {
    out.insert(out.end(), mac.bytes, mac.bytes + 6);
}
inline void Put16(std::vector<uint8_t>& out, uint16_t hostOrder) {
    out.push_back(static_cast<uint8_t>(hostOrder >> 8));
    out.push_back(static_cast<uint8_t>(hostOrder));
}
// A value already in network order, written as it lies in memory.
template <class T>
void PutRaw(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

struct UDP_SAMPLE {
    _MAC_ADDR_TAG destinationMac;
    _MAC_ADDR_TAG sourceMac;
    uint32_t sourceIp;         // network order
    uint32_t destinationIp;    // network order
    uint16_t sourcePort;       // network order
    uint16_t destinationPort;  // network order
    std::vector<uint8_t> payload;
    uint16_t identification = 0x1234;
};

// A UDP frame as a camera would send it, padded to 60 bytes.
inline std::vector<uint8_t> MakeUdpFrame(const UDP_SAMPLE& s) {
    std::vector<uint8_t> f;
    Put(f, s.destinationMac);
    Put(f, s.sourceMac);
    Put16(f, 0x0800);
    const size_t ipStart = f.size();
    f.push_back(0x45);
    f.push_back(0);
    Put16(f, static_cast<uint16_t>(28 + s.payload.size()));
    Put16(f, s.identification);
    Put16(f, 0x4000);  // don't fragment
    f.push_back(64);
    f.push_back(17);
    Put16(f, 0);
    PutRaw(f, s.sourceIp);
    PutRaw(f, s.destinationIp);
    const uint16_t checksum = Rfc1071Checksum(f.data() + ipStart, 20);
    f[ipStart + 10] = static_cast<uint8_t>(checksum >> 8);
    f[ipStart + 11] = static_cast<uint8_t>(checksum);
    PutRaw(f, s.sourcePort);
    PutRaw(f, s.destinationPort);
    Put16(f, static_cast<uint16_t>(8 + s.payload.size()));
    Put16(f, 0);
    f.insert(f.end(), s.payload.begin(), s.payload.end());
    if (f.size() < 60) {
        f.resize(60, 0);
    }
    return f;
}

struct ARP_SAMPLE {
    uint16_t operation;
    _MAC_ADDR_TAG ethSource;
    _MAC_ADDR_TAG ethDestination;
    _MAC_ADDR_TAG senderMac;
    uint32_t senderIp;  // network order
    _MAC_ADDR_TAG targetMac;
    uint32_t targetIp;  // network order
};

// An ARP frame of 42 bytes (no padding).
inline std::vector<uint8_t> MakeArpFrame(const ARP_SAMPLE& s) {
    std::vector<uint8_t> f;
    Put(f, s.ethDestination);
    Put(f, s.ethSource);
    Put16(f, 0x0806);
    Put16(f, 1);
    Put16(f, 0x0800);
    f.push_back(6);
    f.push_back(4);
    Put16(f, s.operation);
    Put(f, s.senderMac);
    PutRaw(f, s.senderIp);
    Put(f, s.targetMac);
    PutRaw(f, s.targetIp);
    return f;
}

struct HOSTILE_FRAME {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Variants of a well-formed UDP frame (udp) and ARP request (arp) that a receiver must
// drop. Each vector is exactly as long as the frame "received".
inline std::vector<HOSTILE_FRAME> HostileFrames(const UDP_SAMPLE& udp, const ARP_SAMPLE& arp) {
    const std::vector<uint8_t> good = MakeUdpFrame(udp);
    const size_t ip = 14;
    const size_t received = good.size();
    auto with = [&](std::string name, auto change) {
        std::vector<uint8_t> f = good;
        change(f);
        return HOSTILE_FRAME{std::move(name), std::move(f)};
    };
    auto setBE16 = [](std::vector<uint8_t>& f, size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v >> 8);
        f[at + 1] = static_cast<uint8_t>(v);
    };
    const uint16_t total = static_cast<uint16_t>(received - 14);
    std::vector<HOSTILE_FRAME> frames;
    frames.push_back({"empty", {}});
    frames.push_back({"truncated Ethernet header", {good.begin(), good.begin() + 13}});
    frames.push_back({"Ethernet header only", {good.begin(), good.begin() + 14}});
    frames.push_back({"truncated IP header", {good.begin(), good.begin() + 30}});
    frames.push_back({"truncated UDP header", {good.begin(), good.begin() + 40}});
    frames.push_back(with("IHL 4", [&](auto& f) { f[ip] = 0x44; }));
    frames.push_back(with("IHL 6", [&](auto& f) { f[ip] = 0x46; }));
    frames.push_back(with("IHL 15", [&](auto& f) { f[ip] = 0x4F; }));
    frames.push_back(with("IP version 6", [&](auto& f) { f[ip] = 0x65; }));
    frames.push_back(with("total length past the frame",
                          [&](auto& f) { setBE16(f, ip + 2, static_cast<uint16_t>(total + 1)); }));
    frames.push_back(with("total length 0xFFFF", [&](auto& f) { setBE16(f, ip + 2, 0xFFFF); }));
    frames.push_back(
        with("total length below the IP header", [&](auto& f) { setBE16(f, ip + 2, 19); }));
    frames.push_back(
        with("IP payload shorter than a UDP header", [&](auto& f) { setBE16(f, ip + 2, 27); }));
    frames.push_back(with("UDP length past the IP payload", [&](auto& f) {
        setBE16(f, ip + 24, static_cast<uint16_t>(8 + udp.payload.size() + 1));
    }));
    frames.push_back(with("UDP length 0xFFFF", [&](auto& f) { setBE16(f, ip + 24, 0xFFFF); }));
    frames.push_back(with("UDP length below 8", [&](auto& f) { setBE16(f, ip + 24, 7); }));
    frames.push_back(with("UDP length 0", [&](auto& f) { setBE16(f, ip + 24, 0); }));
    frames.push_back(with("more fragments", [&](auto& f) { setBE16(f, ip + 6, 0x2000); }));
    frames.push_back(with("fragment offset", [&](auto& f) { setBE16(f, ip + 6, 0x0001); }));
    frames.push_back(with("last fragment", [&](auto& f) { setBE16(f, ip + 6, 0x00B9); }));
    frames.push_back(with("not UDP", [&](auto& f) { f[ip + 9] = 6; }));
    frames.push_back(with("destination port 0", [&](auto& f) { f[ip + 22] = f[ip + 23] = 0; }));

    const std::vector<uint8_t> request = MakeArpFrame(arp);
    frames.push_back({"ARP too short", {request.begin(), request.end() - 1}});
    frames.push_back({"ARP header only", {request.begin(), request.begin() + 14}});
    std::vector<uint8_t> wideHardware = request;
    wideHardware[14 + 4] = 8;
    frames.push_back({"ARP hardware size 8", wideHardware});
    return frames;
}

}  // namespace framesample
