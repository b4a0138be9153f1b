// 'portix config': the transport layer's settings, read and written through the transport
// layer's own register port, as any client program does. The library keeps every written
// value for the user's later runs.
#include <cstring>

#include "portix/api/Portix.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Commands.h"
#include "tools/portix/Json.h"
#include "tools/portix/Session.h"
#include "tools/portix/TransportSettings.h"

namespace portixcli {

namespace {

// Millisecond settings travel through the port as 32-bit floats.
uint32_t ReadSetting(CTransportLayer& tl, const TRANSPORT_SETTING& setting) {
    // The size goes in as the capacity of the buffer and may be changed by the call. Starting from
    // zeroed bytes keeps the decoding below defined for any byte the port does not fill.
    uint8_t bytes[4] = {};
    uint32_t size = sizeof(bytes);
    Check(GCReadData(tl.Handle(), setting.address, bytes, &size),
          std::string("cannot read ") + setting.name);
    if (setting.milliseconds) {
        float value = 0;
        std::memcpy(&value, bytes, sizeof(value));
        // The cast drops a fraction: 2.9 ms is reported as 2.
        return static_cast<uint32_t>(value);
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Refuses a read-only setting before touching the port. A millisecond value is converted to float,
// not copied bit for bit, so 1000 travels as 1000.0; above 16777216 a float no longer holds every
// integer, and 16777217 would arrive as 16777216.
void WriteSetting(CTransportLayer& tl, const TRANSPORT_SETTING& setting, uint32_t value) {
    if (!setting.writable) {
        throw CCliError(std::string(setting.name) + " is read only");
    }
    uint8_t bytes[4];
    if (setting.milliseconds) {
        const float asFloat = static_cast<float>(value);
        std::memcpy(bytes, &asFloat, sizeof(bytes));
    } else {
        std::memcpy(bytes, &value, sizeof(bytes));
    }
    uint32_t size = sizeof(bytes);
    Check(GCWriteData(tl.Handle(), setting.address, bytes, &size),
          std::string("cannot write ") + setting.name);
}

// Turns the lookup's null into an exception, so callers can use the reference unchecked.
const TRANSPORT_SETTING& Named(const std::string& name) {
    const TRANSPORT_SETTING* setting = FindTransportSetting(name);
    if (setting == nullptr) {
        throw CCliError("no setting '" + name + "' (see 'portix config list')");
    }
    return *setting;
}

// Takes the value from the caller, so that one port read serves both the text and the JSON output.
CJson SettingJson(const TRANSPORT_SETTING& setting, uint32_t value) {
    return CJson::Object()
        .Set("name", setting.name)
        .Set("value", value)
        .Set("default", setting.defaultValue)
        .Set("writable", setting.writable);
}

}  // namespace

// Creates the transport layer before looking at names or values, and releases it on every return
// or throw. Errors leave as exceptions.
int RunConfig(const CLI_OPTIONS& options, std::string& out) {
    CTransportLayer tl;
    switch (options.configAction) {
        case EConfigAction::List: {
            CJson list = CJson::Array();
            for (const TRANSPORT_SETTING& setting : TransportSettings()) {
                const uint32_t value = ReadSetting(tl, setting);
                list.Push(SettingJson(setting, value));
                if (!options.json) {
                    std::string line = setting.name;
                    // Pads the name to a 34-character column: a name of 10 gets 24 spaces. A
                    // longer name would be cut.
                    line.resize(34, ' ');
                    line += std::to_string(value);
                    if (value != setting.defaultValue) {
                        line += "  (default " + std::to_string(setting.defaultValue) + ")";
                    }
                    out += line + "\n";
                }
            }
            if (options.json) {
                // Written only once every setting has been read, so a failed read leaves no half
                // document in out. In text mode the lines before the failure are already there.
                out += CJson::Object().Set("settings", std::move(list)).Write();
            }
            return EXIT_OK;
        }
        case EConfigAction::Get: {
            const TRANSPORT_SETTING& setting = Named(options.configName);
            const uint32_t value = ReadSetting(tl, setting);
            out +=
                options.json ? SettingJson(setting, value).Write() : std::to_string(value) + "\n";
            return EXIT_OK;
        }
        case EConfigAction::Set: {
            const TRANSPORT_SETTING& setting = Named(options.configName);
            uint32_t value = 0;
            std::string error;
            // The command line carries the value as plain text; it is checked here against its
            // setting. A bad one ends with the usage status before anything is written.
            if (!ParseSettingValue(setting, options.configValue, value, error)) {
                throw CCliError(error, EXIT_USAGE);
            }
            WriteSetting(tl, setting, value);
            return EXIT_OK;
        }
        case EConfigAction::Reset:
            for (const TRANSPORT_SETTING& setting : TransportSettings()) {
                // Read-only rows are skipped because WriteSetting throws on them and would end the
                // loop. A write that fails midway leaves the earlier settings at their defaults
                // and the later ones unchanged.
                if (setting.writable) {
                    WriteSetting(tl, setting, setting.defaultValue);
                }
            }
            return EXIT_OK;
    }
    // Reached only when configAction holds none of the enumerators above.
    return EXIT_FAILED;
}

}  // namespace portixcli
