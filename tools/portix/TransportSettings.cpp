#include "tools/portix/TransportSettings.h"

#include "tools/portix/TextFormat.h"

namespace portixcli {

const std::vector<TRANSPORT_SETTING>& TransportSettings() {
    static const std::vector<TRANSPORT_SETTING> settings = {
        {"TLC_REGISTER_COMM_TIMEOUT", 0, 500, true, true,
         "how long a control request waits for the camera's answer (ms)"},
        {"TLC_REGISTER_HEARTBEAT_MGMT", 4, 1, false, true,
         "1: keep an opened camera's heartbeat alive; 0: leave it to the application"},
        {"TLC_REGISTER_NUM_OF_RETRIES", 8, 3, false, true,
         "attempts of one control request before it fails"},
        {"TLC_REGISTER_MAX_IMAGE_TIME", 12, 10000, true, true,
         "longest time one image may take to arrive (ms)"},
        {"TLC_REGISTER_MAX_RETRANS_TIME", 16, 200, true, true,
         "time given to resent packets before an image is delivered incomplete (ms)"},
        {"TLC_REGISTER_RETRANS_ENABLED", 20, 1, false, true,
         "1: ask the camera to resend missing packets; 0: never"},
        {"TLC_REGISTER_MTU_CHECK_ENABLED", 24, 1, false, true,
         "1: before streaming, check with a test packet that the packet size arrives; 0: skip"},
        {"TLC_REGISTER_DRIVER_TYPE_INUSE", 264, 0, false, false,
         "kind of receive path of the last opened camera (read only)"},
    };
    return settings;
}

const TRANSPORT_SETTING* FindTransportSetting(const std::string& name) {
    const std::string wanted = ToLower(name);
    for (const TRANSPORT_SETTING& setting : TransportSettings()) {
        const std::string full = ToLower(setting.name);
        if (wanted == full || "tlc_register_" + wanted == full) {
            return &setting;
        }
    }
    return nullptr;
}

bool ParseSettingValue(const TRANSPORT_SETTING& setting, const std::string& text, uint32_t& value,
                       std::string& error) {
    uint64_t parsed = 0;
    if (!ParseUnsigned(text, 0xFFFFFFFFu, parsed)) {
        error = "bad value '" + text + "' for " + setting.name +
                ": expected a whole number from 0 to 4294967295" +
                (setting.milliseconds ? " (milliseconds)" : "");
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace portixcli
