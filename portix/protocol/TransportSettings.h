// The transport-layer registers as the lower layers see them: the register addresses, their
// defaults, and a reader that whoever owns the registers hands down (the transport-layer
// system object gives each adapter manager one when it is built). Components read through
// the reader at the moment of use, so a value the user changes rules from the next use on.
#pragma once

#include <cstdint>
#include <functional>

enum TLC_REGISTER : uint32_t {
    TLC_REGISTER_COMM_TIMEOUT = 0,
    TLC_REGISTER_HEARTBEAT_MGMT = 4,
    TLC_REGISTER_NUM_OF_RETRIES = 8,
    TLC_REGISTER_MAX_IMAGE_TIME = 12,
    TLC_REGISTER_MAX_RETRANS_TIME = 16,
    TLC_REGISTER_RETRANS_ENABLED = 20,
    TLC_REGISTER_MTU_CHECK_ENABLED = 24,
    TLC_REGISTER_DRIVER_TYPE_INUSE = 264,
};

// The value a register has before anyone changed it; 0 for an unknown address.
uint32_t TLCDefaultValue(uint32_t address);

// Reads one register (by address) at the moment of use.
using TransportSettingsReader = std::function<uint32_t(uint32_t address)>;

// The value through reader, or the default when there is no reader.
uint32_t ReadTransportSetting(const TransportSettingsReader& reader, uint32_t address);
