/*
 * Sets or clears the Lanedrive service on the devices of the network configuration store, behind C
 * functions that return result codes. Each entry point that takes text first converts it from
 * UTF-16 to UTF-8, then lists the devices anew and compares their ids or descriptions. Installing
 * and uninstalling open the configuration for writing before they list, and keep it open until
 * they return, so the list cannot go stale between look-up and change. The queries only read and
 * do without that lock.
 */
#include "setup/lanedrivesetup/LanedriveSetup.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/netcfg/InfStore.h"
#include "platform/netcfg/NetCfg.h"
#include "platform/netcfg/NetDevices.h"
#include "setup/svpathsetup/Utf16.h"

namespace {

constexpr size_t kMaxTextUnits = 4096;
constexpr char kClientName[] = "Corvane Image Capture Driver Installer";
// 15 seconds for each attempt to open the configuration. LanedriveSetupRemoveAll makes one attempt
// per supported id, so it can wait this long several times.
constexpr uint32_t kLockTimeoutMs = 15000;

// Returns the code it was given, so a caller can log a failure and leave in one statement.
int Report(int result, const std::string& what) {
    platform::TraceLine(platform::TraceCategory::Setup, platform::kTraceFailures, what.size() + 64,
                        "LanedriveSetup: %s\n", what.c_str());
    return result;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// UTF-8 bytes above 127 are where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An empty prefix matches nothing here, though by plain string rules it would begin every id. An
// id shorter than the prefix is no match either.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// The device class named in the [Version] section ("Class = Net").
bool ReadInfClass(const std::string& path, std::string& className) {
    std::ifstream in(path);
    std::string line;
    bool version = false;
    while (std::getline(in, line)) {
        // Cuts off a trailing comment. Without a ';' find() gives npos and substr() keeps the
        // whole line.
        const std::string trimmed = line.substr(0, line.find(';'));
        // Every section header sets the flag afresh, so a "Class" entry counts only between
        // [Version] and the next header.
        if (trimmed.find('[') != std::string::npos) {
            version = Lower(trimmed).find("[version]") != std::string::npos;
            continue;
        }
        const size_t equals = trimmed.find('=');
        if (!version || equals == std::string::npos) {
            continue;
        }
        std::string key = trimmed.substr(0, equals);
        key.erase(std::remove_if(key.begin(), key.end(), ::isspace), key.end());
        // The whole key is compared, so "ClassGuid" does not match. "Class = Net ; adapter" gives
        // the key "Class" and the value "Net", as all white space is removed, including the
        // carriage return of a Windows line ending.
        if (Lower(key) == "class") {
            std::string value = trimmed.substr(equals + 1);
            value.erase(std::remove_if(value.begin(), value.end(), ::isspace), value.end());
            className = value;
            // The first Class entry decides; an empty one counts as unreadable and later ones are
            // not looked at.
            return !className.empty();
        }
    }
    return false;
}

// Serialises a change of the devices with every other change of the configuration.
class CDeviceSession {
public:
    // The configuration is a member, so it stays open as long as the session object does. Callers
    // keep the session in scope for the whole change.
    bool Open() {
        return m_configuration.Open(platform::CNetCfg::Access::Write, kClientName,
                                    kLockTimeoutMs) == platform::NetCfgStatus::Ok;
    }

private:
    platform::CNetCfg m_configuration;
};

// Clears the Lanedrive service of every device with an id beginning with prefix.
int Uninstall(const std::string& prefix) {
    if (prefix.empty()) {
        return LANEDRIVESETUP_ERR_NOT_FOUND;  // an empty prefix would match every device
    }
    CDeviceSession session;
    if (!session.Open()) {
        return Report(LANEDRIVESETUP_ERR_ENUMERATE, "the network configuration is locked");
    }
    bool found = false;
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        // One matching id is enough, since a device lists several, from specific to general.
        const bool matches =
            std::any_of(device.hardwareIds.begin(), device.hardwareIds.end(),
                        [&](const std::string& id) { return StartsWithNoCase(id, prefix); });
        if (!matches) {
            continue;
        }
        // An empty service name is what clears the entry. The first device that cannot be changed
        // ends the run; those changed before it stay changed.
        if (!platform::SetDeviceService(device, "")) {
            return Report(LANEDRIVESETUP_ERR_REMOVE, "cannot change " + device.instanceId);
        }
        found = true;
    }
    return found ? LANEDRIVESETUP_SUCCESS : LANEDRIVESETUP_ERR_NOT_FOUND;
}

}  // namespace

LANEDRIVESETUP_API int LanedriveSetupInstall(const char16_t* infPath, const char16_t* hardwareId) {
    std::string path;
    std::string id;
    std::string className;
    // The order of the tests matters: the file is read only once its path has been converted. Any
    // class that is not empty will do, as its value is not compared with anything.
    if (infPath == nullptr || !svpathsetup::Utf16ToUtf8(infPath, kMaxTextUnits, path) ||
        !ReadInfClass(path, className)) {
        return Report(LANEDRIVESETUP_ERR_INF_CLASS, "cannot read the device class of " + path);
    }
    if (hardwareId == nullptr || !svpathsetup::Utf16ToUtf8(hardwareId, kMaxTextUnits, id) ||
        id.empty()) {
        return Report(LANEDRIVESETUP_ERR_REGISTER, "no hardware id given");
    }
    CDeviceSession session;
    if (!session.Open()) {
        return Report(LANEDRIVESETUP_ERR_UPDATE, "the network configuration is locked");
    }
    std::string stored;
    std::string error;
    // Comes after the argument checks and under the lock, but before the devices are matched: the
    // file is stored even when no device turns out to have the id.
    if (!platform::CopyInfFile(path, stored, error)) {
        return Report(LANEDRIVESETUP_ERR_INF_CLASS, error);
    }
    bool updated = false;
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        // Compares whole ids, unlike uninstalling, which takes a prefix. "PCI\VEN_8086&DEV_100E"
        // does not match a device whose ids all go on with a subsystem part.
        const bool matches =
            std::any_of(device.hardwareIds.begin(), device.hardwareIds.end(),
                        [&](const std::string& own) { return Lower(own) == Lower(id); });
        if (!matches) {
            continue;
        }
        if (!platform::SetDeviceService(device, lanedrivesetup::kServiceName)) {
            return Report(LANEDRIVESETUP_ERR_UPDATE, "cannot change " + device.instanceId);
        }
        updated = true;
    }
    if (!updated) {
        return Report(LANEDRIVESETUP_ERR_UPDATE, "no present device has the id " + id);
    }
    // The driver's service key, where its LogMask lives.
    platform::CRegistryKey::Open(platform::Hive::LocalMachine,
                                 platform::CNetCfg::ServiceKeyPath(lanedrivesetup::kServiceName),
                                 true);
    return LANEDRIVESETUP_SUCCESS;
}

LANEDRIVESETUP_API int LanedriveSetupUninstall(const char16_t* hardwareId) {
    std::string prefix;
    if (hardwareId == nullptr || !svpathsetup::Utf16ToUtf8(hardwareId, kMaxTextUnits, prefix)) {
        return LANEDRIVESETUP_ERR_NOT_FOUND;
    }
    // An empty prefix needs no test here, because Uninstall() turns it away itself.
    return Uninstall(prefix);
}

LANEDRIVESETUP_API int LanedriveSetupIsAvailable(const char16_t* hardwareId) {
    std::string prefix;
    if (hardwareId == nullptr || !svpathsetup::Utf16ToUtf8(hardwareId, kMaxTextUnits, prefix) ||
        prefix.empty()) {
        return LANEDRIVESETUP_HARDWARE_ABSENT;
    }
    // Stops at the first hit. A service already set on the device makes no difference, as only the
    // ids are looked at.
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        for (const std::string& id : device.hardwareIds) {
            if (StartsWithNoCase(id, prefix)) {
                return LANEDRIVESETUP_HARDWARE_PRESENT;
            }
        }
    }
    return LANEDRIVESETUP_HARDWARE_ABSENT;
}

LANEDRIVESETUP_API int LanedriveSetupIsInstalled(const char16_t* description) {
    std::string text;
    if (description == nullptr || !svpathsetup::Utf16ToUtf8(description, kMaxTextUnits, text)) {
        return LANEDRIVESETUP_DESCRIPTION_ABSENT;
    }
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        // Case counts here, unlike in the id comparisons.
        if (device.description == text) {
            return LANEDRIVESETUP_DESCRIPTION_PRESENT;
        }
    }
    return LANEDRIVESETUP_DESCRIPTION_ABSENT;
}

LANEDRIVESETUP_API int LanedriveSetupRescanAll(void) {
    // Devices are read from the store and the bus each time they are listed: there is
    // nothing to re-enumerate.
    return LANEDRIVESETUP_SUCCESS;
}

LANEDRIVESETUP_API int LanedriveSetupRemoveAll(void) {
    // The results are dropped on purpose of the loop: "not found" is normal for an adapter the
    // machine lacks and must not keep the remaining ids from being handled.
    for (const char* id : lanedrivesetup::kSupportedIds) {
        Uninstall(id);
    }
    // When the key does not open, the two values are skipped and the function still returns
    // success.
    if (auto key = platform::CRegistryKey::Open(platform::Hive::CurrentUser,
                                                "Software\\Corvane\\Portix\\Memory", false)) {
        key->DeleteValue("MemSize");
        key->DeleteValue("MemStart");
    }
    return LanedriveSetupRescanAll();
}
