/*
 * Turns adapter lists and discovery datagrams into host-order records, judges those records, and
 * converts addresses and names to and from their text or register form. The adapter table comes
 * first, because the camera check and the address plan both work from an adapter's address and
 * netmask. Parsed cameras are collected by the caller and then judged as a whole list, since
 * shared addresses show only there. No function keeps state between calls, and the parsers write
 * to their output only on success.
 */
#include "addrset/core/AddrsetModel.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "addrset/core/AddrsetTexts.h"
#include "gev/GvcpWire.h"
#include "gev/MacText.h"

namespace addrset {

std::vector<ADAPTER_ENTRY> BuildAdapterTable(const std::vector<platform::ADAPTER_INFO>& adapters) {
    std::vector<ADAPTER_ENTRY> table;
    for (const platform::ADAPTER_INFO& adapter : adapters) {
        // The limit counts the entries kept, so adapters skipped for a zero address or for
        // loopback use up no room.
        if (adapter.ip == 0 || adapter.loopback || table.size() == kMaxAdapters) {
            continue;
        }
        ADAPTER_ENTRY entry;
        entry.name = adapter.name;
        entry.index = adapter.index;
        entry.ip = ntohl(adapter.ip);
        entry.netmask = ntohl(adapter.netmask);
        entry.broadcast = entry.ip | ~entry.netmask;
        table.push_back(entry);
    }
    return table;
}

std::vector<std::string> AdapterConflictMessages(const std::vector<ADAPTER_ENTRY>& adapters) {
    std::vector<std::string> messages;
    for (size_t later = 0; later < adapters.size(); ++later) {
        // Stopping below the later index meets each pair once: three adapters on one subnet give
        // the pairs 1-0, 2-0 and 2-1, so three messages.
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const uint32_t a = adapters[later].ip;
            const uint32_t b = adapters[earlier].ip;
            if (adapters[later].Subnet() != adapters[earlier].Subnet()) {
                continue;
            }
            // Each of the eight "%d" becomes at most three digits, so the text grows by 8
            // characters at most and the 32 extra bytes are enough.
            char message[sizeof(text::kNicConflict) + 32];
            std::snprintf(message, sizeof(message), text::kNicConflict, int(a >> 24),
                          int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF), int(b >> 24),
                          int(b >> 16 & 0xFF), int(b >> 8 & 0xFF), int(b & 0xFF));
            messages.emplace_back(message);
        }
    }
    return messages;
}

bool ParseDiscoveryAnswer(const uint8_t* data, size_t size, uint16_t reqId, CAMERA_ENTRY& out) {
    gvcp::ACK_VIEW ack;
    gvcp::DISCOVERY_ACK record;
    // The order matters: DecodeAck has to fill ack before its fields are compared, and the record
    // behind the header is decoded only once the header fits this request.
    if (size < kDiscoveryAnswerSize || !gvcp::DecodeAck(data, size, ack) ||
        ack.status != gvcp::GEV_STATUS_SUCCESS || ack.answer != gvcp::GVCP_DISCOVERY_ACK ||
        ack.length != sizeof(gvcp::DISCOVERY_ACK) || ack.ackId != reqId ||
        !gvcp::DecodeRecord(data, size, record, gvcp::kHeaderSize)) {
        return false;
    }
    CAMERA_ENTRY camera;
    camera.vendor = gvcp::GetText(record.manufacturerName, sizeof(record.manufacturerName));
    camera.model = gvcp::GetText(record.modelName, sizeof(record.modelName));
    camera.userDefinedName = gvcp::GetText(record.userDefinedName, sizeof(record.userDefinedName));
    record.GetMac(camera.mac);
    const uint32_t current = record.ipConfigCurrent.Get();
    camera.dhcp = (current & gvcp::IP_CONFIG_DHCP) != 0;
    camera.persistentIp = (current & gvcp::IP_CONFIG_PERSISTENT) != 0;
    camera.ip = record.currentIp.Get();
    camera.subnetMask = record.currentSubnetMask.Get();
    camera.gateway = record.defaultGateway.Get();
    out = camera;
    return true;
}

void CheckCameras(const ADAPTER_ENTRY& adapter, std::vector<CAMERA_ENTRY>& cameras) {
    for (CAMERA_ENTRY& camera : cameras) {
        camera.good =
            camera.ip != adapter.ip && (camera.ip & camera.subnetMask) == adapter.Subnet();
    }
    // Has to run after the loop above, which assigns good outright and would wipe out these marks.
    // Both cameras of a pair lose the mark, since neither can be reached reliably.
    for (size_t i = 0; i < cameras.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (cameras[i].ip == cameras[j].ip) {
                cameras[i].good = false;
                cameras[j].good = false;
            }
        }
    }
}

std::vector<uint32_t> PlanAutoConfig(const ADAPTER_ENTRY& adapter, size_t cameraCount) {
    std::vector<uint32_t> addresses;
    // Host parts 1 .. hostMask - 1: the subnet's own address and its broadcast are left out.
    // A /31 or /32 has no host part to hand out.
    const uint32_t hostMask = ~adapter.netmask;
    if (hostMask < 2) {
        return addresses;
    }
    const uint32_t lastHost = hostMask - 1;
    uint32_t host = adapter.ip & hostMask;
    for (size_t i = 0; i < cameraCount; ++i) {
        host = host >= lastHost ? 1 : host + 1;
        const uint32_t ip = adapter.Subnet() | host;
        if (ip == adapter.ip) {
            break;
        }
        addresses.push_back(ip);
    }
    return addresses;
}

void EncodeUserDefinedName(const std::string& name, uint8_t out[16]) {
    constexpr size_t kSize = gvcp::bootstrap::kUserDefinedNameSize;
    size_t cut = name.size();
    if (cut > kSize) {
        // name[cut] is the first byte left out. With 15 ASCII letters and a two-byte character,
        // byte 16 is a continuation byte, so cut drops to 15, where the lead byte ends the loop
        // and the character is left out whole.
        cut = kSize;
        // Never end inside a character: back off over continuation bytes (10xxxxxx) and the
        // lead byte they belong to.
        while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
    }
    // Clearing first gives the zero padding; a name of exactly 16 bytes fills the register with no
    // terminator.
    std::memset(out, 0, kSize);
    std::memcpy(out, name.data(), cut);
}

std::string FormatIp(uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(ip >> 24), int(ip >> 16 & 0xFF),
                  int(ip >> 8 & 0xFF), int(ip & 0xFF));
    return text;
}

std::string FormatMac(const uint8_t mac[6], bool compact) {
    return ethframe::FormatMac(mac, compact ? '\0' : ':');
}

bool ParseIp(const std::string& text, uint32_t& ip) {
    in_addr address{};
    // inet_pton takes exactly four decimal parts, each 0..255, nothing else.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    ip = ntohl(address.s_addr);
    return true;
}

bool ParseMac(const std::string& text, uint8_t mac[6]) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    // The length alone picks the form: 12 digits, or 12 digits plus 5 separators. Refusing other
    // lengths here keeps every index below inside the text.
    const bool compact = text.size() == 12;
    if (!compact && text.size() != 17) {
        return false;
    }
    const size_t stride = compact ? 2 : 3;
    uint8_t parsed[6];
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * stride;
        const int high = hex(text[at]);
        const int low = hex(text[at + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // No separator follows the sixth pair; without the i < 5 test the last round would look
        // past the final digit and refuse every valid address.
        if (!compact && i < 5 && text[at + 2] != ':' && text[at + 2] != '-') {
            return false;
        }
        parsed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Copied only after all six pairs have passed, so a refused text leaves mac untouched.
    std::memcpy(mac, parsed, sizeof(parsed));
    return true;
}

uint32_t PrefixToMask(uint32_t prefixLength) {
    // Lengths from 32 up are handled apart because shifting a 32-bit value by 32 is undefined. For
    // 24, the shift leaves 0x000000FF and the inversion gives 0xFFFFFF00.
    return prefixLength == 0    ? 0
           : prefixLength >= 32 ? 0xFFFFFFFFu
                                : ~(0xFFFFFFFFu >> prefixLength);
}

}  // namespace addrset
