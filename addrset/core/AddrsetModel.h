// What Addrset knows and decides without touching the network: the adapter table, the camera
// table built from discovery answers, the check of each camera's settings against the
// selected adapter, the addresses AutoConfig hands out, and the user-defined name as it goes
// into the camera. Pure functions over plain records; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Adapters.h"

namespace addrset {

inline constexpr size_t kMaxAdapters = 20;
inline constexpr size_t kMaxCameras = 128;
// A discovery answer: an 8-byte header and the 248-byte DISCOVERY_ACK.
inline constexpr size_t kDiscoveryAnswerSize = 256;

// One adapter of the PC, host byte order.
struct ADAPTER_ENTRY {
    std::string name;  // kernel interface name
    uint32_t index = 0;
    uint32_t ip = 0;
    uint32_t netmask = 0;
    uint32_t broadcast = 0;  // ip | ~netmask

    uint32_t Subnet() const { return ip & netmask; }
};

// One camera of the last scan, host byte order. Texts are bounded by their fields in the
// answer (32, 32 and 16 bytes).
struct CAMERA_ENTRY {
    std::string vendor;
    std::string model;
    std::string userDefinedName;
    uint8_t mac[6] = {};
    bool dhcp = false;
    bool persistentIp = false;
    uint32_t ip = 0;
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    bool good = false;
};

// The adapters with an IPv4 address (loopback left out), at most kMaxAdapters, in the
// provider's order.
std::vector<ADAPTER_ENTRY> BuildAdapterTable(const std::vector<platform::ADAPTER_INFO>& adapters);

// One message per pair of adapters on the same subnet, the later adapter named first.
std::vector<std::string> AdapterConflictMessages(const std::vector<ADAPTER_ENTRY>& adapters);

// Reads one datagram as the answer to the DISCOVERY with reqId: false unless it is a whole
// successful DISCOVERY_ACK (at least 256 bytes, length field 248) with that acknowledge id.
bool ParseDiscoveryAnswer(const uint8_t* data, size_t size, uint16_t reqId, CAMERA_ENTRY& out);

// Marks every camera good or not good for the adapter: not good when it has the adapter's
// own address, sits on another subnet, or shares its address with another camera.
void CheckCameras(const ADAPTER_ENTRY& adapter, std::vector<CAMERA_ENTRY>& cameras);

// The temporary address AutoConfig gives each camera, in list order: the adapter's subnet,
// host parts counting up from the adapter's own and wrapping from the last usable host to
// the first, so every prefix length keeps its own range. Stops before the adapter's own
// address comes round again, so fewer addresses than cameras may come back.
std::vector<uint32_t> PlanAutoConfig(const ADAPTER_ENTRY& adapter, size_t cameraCount);

// The user-defined name as the 16-byte register takes it: at most 16 bytes of UTF-8, cut at
// a character boundary, zero-padded.
void EncodeUserDefinedName(const std::string& name, uint8_t out[16]);

// "%d.%d.%d.%d" of a host-order address.
std::string FormatIp(uint32_t ip);
// "%02X:%02X:%02X:%02X:%02X:%02X"; compact gives the 12 digits without separators.
std::string FormatMac(const uint8_t mac[6], bool compact = false);
// Dotted decimal, each part 0..255; host order.
bool ParseIp(const std::string& text, uint32_t& ip);
// Six hexadecimal pairs joined by ':' or '-', or twelve digits without separators.
bool ParseMac(const std::string& text, uint8_t mac[6]);
// The netmask of a prefix length (0..32).
uint32_t PrefixToMask(uint32_t prefixLength);

}  // namespace addrset
