// Which camera a DEVICE argument means. Users name a camera by its device name, its serial
// number, its IP address, its MAC address, or its index in 'portix list' (buses in order, the
// devices of each bus in the transport layer's order). Pure: the caller supplies the listing and,
// for addresses, a way to learn a device's IP address, which costs a camera transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace portixcli {

enum class ESelectorKind { Index, Ip, Mac, Name };

struct DEVICE_SELECTOR {
    ESelectorKind kind = ESelectorKind::Name;
    uint64_t index = 0;
    uint32_t ip = 0;  // host order
    uint8_t mac[6] = {};
    std::string name;
};

// One device of the listing.
struct DEVICE_ENTRY {
    std::string bus;
    std::string name;
};

// Digits only: an index; a dotted quad: an IP address; six hex pairs joined by ':' or
// '-': a MAC address; anything else: a device name.
DEVICE_SELECTOR ParseDeviceSelector(const std::string& text);

// The MAC address that ends every device name ("...::MAC00:30:53:0A:0B:0C").
bool MacFromDeviceName(const std::string& name, uint8_t mac[6]);

using IpLookup = std::function<bool(const DEVICE_ENTRY& entry, uint32_t& ipHostOrder)>;
using SerialLookup = std::function<bool(const DEVICE_ENTRY& entry, std::string& serial)>;

// Position of the first matching entry, or -1 with a message for the user. Names match
// exactly; MAC addresses without regard to case; a name that no device has is tried as a
// serial number. lookupIp is called only for IP selectors and lookupSerial only for names
// that matched no device name, entry by entry until one matches.
int SelectDevice(const DEVICE_SELECTOR& selector, const std::vector<DEVICE_ENTRY>& entries,
                 const IpLookup& lookupIp, std::string& error,
                 const SerialLookup& lookupSerial = {});

}  // namespace portixcli
