#include "tools/portix/DeviceSelector.h"

#include <algorithm>
#include <cstring>

#include "tools/portix/TextFormat.h"

namespace portixcli {

DEVICE_SELECTOR ParseDeviceSelector(const std::string& text) {
    DEVICE_SELECTOR selector;
    const bool digits =
        !text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && ParseUnsigned(text, 999999999, selector.index)) {
        selector.kind = ESelectorKind::Index;
    } else if (ParseIpv4(text, selector.ip)) {
        selector.kind = ESelectorKind::Ip;
    } else if (ParseMac(text, selector.mac)) {
        selector.kind = ESelectorKind::Mac;
    } else {
        selector.kind = ESelectorKind::Name;
        selector.name = text;
    }
    return selector;
}

bool MacFromDeviceName(const std::string& name, uint8_t mac[6]) {
    return name.size() >= 17 && ParseMac(name.substr(name.size() - 17), mac) &&
           name[name.size() - 15] == ':';
}

int SelectDevice(const DEVICE_SELECTOR& selector, const std::vector<DEVICE_ENTRY>& entries,
                 const IpLookup& lookupIp, std::string& error, const SerialLookup& lookupSerial) {
    const auto missing = [&](const std::string& what) {
        error = "no camera " + what +
                (entries.empty() ? " (no camera found on any bus)" : " (see 'portix list')");
        return -1;
    };
    switch (selector.kind) {
        case ESelectorKind::Index:
            if (selector.index >= entries.size()) {
                return missing("with index " + std::to_string(selector.index));
            }
            return static_cast<int>(selector.index);
        case ESelectorKind::Ip:
            for (size_t i = 0; i < entries.size(); ++i) {
                uint32_t ip = 0;
                if (lookupIp && lookupIp(entries[i], ip) && ip == selector.ip) {
                    return static_cast<int>(i);
                }
            }
            return missing("with IP address " + FormatIpv4(selector.ip));
        case ESelectorKind::Mac:
            for (size_t i = 0; i < entries.size(); ++i) {
                uint8_t mac[6];
                if (MacFromDeviceName(entries[i].name, mac) &&
                    std::memcmp(mac, selector.mac, 6) == 0) {
                    return static_cast<int>(i);
                }
            }
            return missing("with MAC address " + FormatMac(selector.mac));
        case ESelectorKind::Name:
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].name == selector.name) {
                    return static_cast<int>(i);
                }
            }
            for (size_t i = 0; lookupSerial && i < entries.size(); ++i) {
                std::string serial;
                if (lookupSerial(entries[i], serial) && serial == selector.name) {
                    return static_cast<int>(i);
                }
            }
            return missing("named '" + selector.name + "'" +
                           (lookupSerial ? " or with that serial number" : ""));
    }
    return -1;
}

}  // namespace portixcli
