// 'portix setup lanedrive': declares adapter models bridged to Linux interfaces, and
// installs or removes the Lanedrive driver for the supported adapters, through the
// dedicated-NIC setup library and the network configuration store.
#include "tools/portix/SetupLanedrive.h"

#include <cstdio>

#include "gev/MacText.h"
#include "platform/DataFolder.h"
#include "platform/netcfg/NetDevices.h"
#include "setup/lanedrivesetup/LanedriveSetup.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Json.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// Serves both as the file that marks the data folder and as the name appended to the folder in
// Install.
constexpr char kInfName[] = "lanedrive.inf";

// Compares whole strings, case included. The supported IDs form the outer loop, so when a device
// carries several of them, the first in the supported list wins, whatever the device's own order.
// On false, matched is left untouched.
bool Supported(const platform::NET_DEVICE& device, std::string* matched = nullptr) {
    for (const char* id : lanedrivesetup::kSupportedIds) {
        for (const std::string& own : device.hardwareIds) {
            if (own == id) {
                if (matched != nullptr) {
                    *matched = id;
                }
                return true;
            }
        }
    }
    return false;
}

std::string Mac(const uint8_t (&mac)[6]) {
    return ethframe::FormatMac(mac, ':', ethframe::EMacLetters::Lower);
}

// Gathers the JSON list and the text in one pass over the devices and prints the one asked for.
// Devices without a supported ID are left out of both, and having none is not an error.
int Status(const CLI_OPTIONS& options, std::string& out) {
    CJson list = CJson::Array();
    std::string text;
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        if (!Supported(device)) {
            continue;
        }
        // A device counts as installed when the service recorded for it is Lanedrive's; the driver
        // itself is not asked.
        const bool installed = device.service == lanedrivesetup::kServiceName;
        // Taking front() needs a non-empty ID list, which holds because Supported found a match in
        // it. The ID shown is the device's first one, which need not be the one that matched.
        list.Push(CJson::Object()
                      .Set("device", device.instanceId)
                      .Set("hardwareId", device.hardwareIds.front())
                      .Set("description", device.description)
                      .Set("modelled", device.modelled)
                      .Set("interface", device.bridge)
                      .Set("mac", device.modelled ? Mac(device.mac) : std::string())
                      .Set("installed", installed));
        text += "  " + device.hardwareIds.front() + "  " + device.description;
        if (device.modelled) {
            text += " (model on " + device.bridge + ", " + Mac(device.mac) + ")";
        }
        text += installed ? ": Lanedrive\n" : ": no driver\n";
    }
    if (options.json) {
        out += CJson::Object().Set("adapters", std::move(list)).Write();
    } else {
        out += text.empty() ? "lanedrive: no supported adapter ('portix setup lanedrive add IF' "
                              "declares a model)\n"
                            : "lanedrive adapters:\n" + text;
    }
    return EXIT_OK;
}

// Works through the supported IDs rather than the devices and installs the driver for those whose
// hardware is present. The first failure throws and ends the loop; IDs installed before it are not
// rolled back.
int Install(const CLI_OPTIONS& options, std::string& out) {
    const std::string folder =
        options.infFolder.empty()
            ? platform::FindDataFolder(platform::ProgramFolder(), "inf", kInfName)
            : options.infFolder;
    const std::u16string inf = Utf8ToUtf16(folder + "/" + kInfName);
    int installed = 0;
    int lastResult = LANEDRIVESETUP_ERR_NOT_FOUND;
    for (const char* id : lanedrivesetup::kSupportedIds) {
        const std::u16string wide = Utf8ToUtf16(id);
        if (LanedriveSetupIsAvailable(wide.c_str()) != LANEDRIVESETUP_HARDWARE_PRESENT) {
            continue;
        }
        lastResult = LanedriveSetupInstall(inf.c_str(), wide.c_str());
        if (lastResult != LANEDRIVESETUP_SUCCESS) {
            throw CCliError("cannot install Lanedrive for " + std::string(id) + " (setup result " +
                            std::to_string(lastResult) + ")");
        }
        ++installed;
    }
    // Without this check, a machine with no matching hardware would skip through the whole loop
    // and still report an installed driver.
    if (installed == 0) {
        throw CCliError(
            "no supported adapter is present ('portix setup lanedrive add IF' "
            "declares a model)");
    }
    out += "Lanedrive installed\n";
    return EXIT_OK;
}

}  // namespace

// Runs one action and appends its report to out. The actions that need no interface name are
// handled first, because the code after them reads a second argument.
int RunLanedriveSetup(const CLI_OPTIONS& options, std::string& out) {
    const std::vector<std::string>& arguments = options.lanedriveArguments;
    // No argument at all means status, so a bare 'portix setup lanedrive' just lists the adapters.
    const std::string action = arguments.empty() ? "status" : arguments[0];
    if (action == "status") {
        return Status(options, out);
    }
    if (action == "install") {
        return Install(options, out);
    }
    if (action == "uninstall") {
        LanedriveSetupRemoveAll();
        out += "Lanedrive removed\n";
        return EXIT_OK;
    }
    // If the argument were absent, at() would throw std::out_of_range, not CCliError.
    const std::string& name = arguments.at(1);  // the command line checked the count
    if (action == "add") {
        platform::NET_DEVICE device;
        std::string error;
        // The device is filled in by the call, and the report below takes the new instance ID and
        // MAC address from it.
        if (!platform::AddModelledAdapter(name, &device, error)) {
            throw CCliError("cannot add an adapter model: " + error);
        }
        out += "adapter model " + device.instanceId + " (" + Mac(device.mac) + ") bridged to " +
               name + "\n";
        return EXIT_OK;
    }
    // Whatever action is not matched above ends up here as a removal, so a new action needs its
    // own branch before this point. The model is named by the interface it is bridged to, not by
    // its instance ID.
    if (!platform::RemoveModelledAdapter(name)) {
        throw CCliError("no adapter model is bridged to '" + name +
                        "' ('portix setup lanedrive status' lists them)");
    }
    out += "adapter model on " + name + " removed\n";
    return EXIT_OK;
}

}  // namespace portixcli
