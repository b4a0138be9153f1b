#include "tools/vcam/CameraConfig.h"

namespace vcam {

void DeriveMac(const std::string& serial, uint8_t mac[6]) {
    // FNV-1a over the serial; the first byte marks a locally administered unicast address.
    uint32_t hash = 2166136261u;
    for (unsigned char c : serial) {
        hash = (hash ^ c) * 16777619u;
    }
    mac[0] = 0x02;
    mac[1] = 0x4C;
    mac[2] = 0x56;
    mac[3] = static_cast<uint8_t>(hash >> 16);
    mac[4] = static_cast<uint8_t>(hash >> 8);
    mac[5] = static_cast<uint8_t>(hash);
}

}  // namespace vcam
