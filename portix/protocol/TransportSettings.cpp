/*
 * Supplies the value of a transport register: through the caller's reader when there is one,
 * otherwise from a fixed table of defaults, so that components work even when nobody owns the
 * registers.
 */
#include "portix/protocol/TransportSettings.h"

uint32_t TLCDefaultValue(uint32_t address) {
    switch (address) {
        case TLC_REGISTER_COMM_TIMEOUT:
            return 500;
        case TLC_REGISTER_HEARTBEAT_MGMT:
            return 1;
        case TLC_REGISTER_NUM_OF_RETRIES:
            return 3;
        case TLC_REGISTER_MAX_IMAGE_TIME:
            return 10000;
        case TLC_REGISTER_MAX_RETRANS_TIME:
            return 200;
        case TLC_REGISTER_RETRANS_ENABLED:
            return 1;
        case TLC_REGISTER_MTU_CHECK_ENABLED:
            return 1;
        default:
            return 0;  // TLC_REGISTER_DRIVER_TYPE_INUSE and unknown addresses
    }
}

uint32_t ReadTransportSetting(const TransportSettingsReader& reader, uint32_t address) {
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    return reader ? reader(address) : TLCDefaultValue(address);
}
