#include "drivers/svpathd/ResendSettings.h"

#include <algorithm>

#include "platform/Registry.h"

namespace svpathd {

namespace {

// Upper bounds that keep every sum of times and ids in range and the repeats sensible.
constexpr uint32_t kMaxDistance = 1u << 16;
constexpr uint32_t kMaxMs = 60000;

}  // namespace

RESEND_POLICY ReadResendPolicy(const std::string& serviceKey) {
    RESEND_POLICY policy;
    const auto key = platform::CRegistryKey::Open(platform::Hive::LocalMachine, serviceKey, false);
    if (!key) {
        return policy;
    }
    const auto read = [&](const char* name, uint32_t& field, uint32_t least, uint32_t most) {
        uint32_t value = 0;
        if (key->QueryDword(name, value)) {
            field = std::clamp(value, least, most);
        }
    };
    read("ResendLimit", policy.packetLimit, 0, UINT32_MAX);
    read("ResendMergeDistance", policy.mergeDistance, 0, kMaxDistance);
    read("ResendRetryMs", policy.retryMs, 1, kMaxMs);
    read("ReorderDistance", policy.reorderDistance, 0, kMaxDistance);
    read("ReorderWindowMs", policy.reorderWindowMs, 0, kMaxMs);
    return policy;
}

}  // namespace svpathd
