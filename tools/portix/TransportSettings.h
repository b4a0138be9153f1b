// The transport layer's eight settings as 'portix config' shows them: the registers of the
// transport layer's own port, by name, with their defaults and what they change. The values
// live in the per-user registry store, where the library keeps them. Pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace portixcli {

struct TRANSPORT_SETTING {
    const char* name;  // the register's name, as the registry value is named
    uint32_t address;  // in the transport layer's port
    uint32_t defaultValue;
    bool milliseconds;  // travels through the port as a 32-bit float
    bool writable;
    const char* meaning;
};

const std::vector<TRANSPORT_SETTING>& TransportSettings();

// The setting a user means: its full name or the name without "TLC_REGISTER_", in any case.
// Null when there is none.
const TRANSPORT_SETTING* FindTransportSetting(const std::string& name);

// A value as the user typed it: a whole number (decimal or 0x...), also for the millisecond
// settings; false with a message for anything else.
bool ParseSettingValue(const TRANSPORT_SETTING& setting, const std::string& text, uint32_t& value,
                       std::string& error);

}  // namespace portixcli
