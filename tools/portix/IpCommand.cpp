/*
 * Runs one 'portix ip' action from parsed options to printed text. RunIp first narrows the adapter
 * table to the wanted bus, then broadcasts a discovery on each adapter left, and hands the
 * resulting scans to the function of the action; even force and persist start from a fresh scan,
 * as they need the camera's entry and the adapter that heard it. The actions append text or JSON
 * to out and failures to error, and print nothing themselves. RunIpTool supplies the real
 * transport and adapters and writes both strings at the end.
 */
#include "tools/portix/IpCommand.h"

#include <cstdio>

#include "addrset/core/AddrsetTexts.h"
#include "platform/Adapters.h"
#include "tools/portix/CliError.h"
#include "tools/portix/CommandLine.h"
#include "tools/portix/Json.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

using addrset::ADAPTER_ENTRY;
using addrset::CAMERA_ENTRY;

// One adapter with what its discovery brought in. The order of these entries, and of the cameras
// in them, defines the index that a user may give as DEVICE. sent separates a broadcast that
// failed to leave from one that nobody answered.
struct ADAPTER_SCAN {
    ADAPTER_ENTRY adapter;
    std::vector<CAMERA_ENTRY> cameras;
    bool sent = true;
};

// "10.0.0.5/24" for a contiguous mask, "10.0.0.5 mask 255.0.255.0" otherwise.
std::string WithPrefix(uint32_t ip, uint32_t mask) {
    const uint32_t inverted = ~mask;
    if ((inverted & (inverted + 1)) != 0) {
        return addrset::FormatIp(ip) + " mask " + addrset::FormatIp(mask);
    }
    int prefix = 0;
    for (uint32_t bits = mask; bits != 0; bits <<= 1) {
        ++prefix;
    }
    return addrset::FormatIp(ip) + "/" + std::to_string(prefix);
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// Zero is the success code of a FORCEIP result; other values get their text from Addrset.
std::string ResultText(uint16_t result) {
    return result == 0 ? std::string(addrset::text::kSuccess) : addrset::ForceIpFailureText(result);
}

// Adapters match by exact interface name or by the text of their address, after any bus prefix up
// to the last backslash is cut off. Matches are appended, so out must come in empty; when several
// adapters match, all are taken.
bool SelectAdapters(const std::string& bus, const std::vector<ADAPTER_ENTRY>& all,
                    std::vector<ADAPTER_ENTRY>& out, std::string& error) {
    if (bus.empty()) {
        out = all;
    } else {
        const std::string name = AdapterNameOfBus(bus);
        for (const ADAPTER_ENTRY& adapter : all) {
            if (adapter.name == name || addrset::FormatIp(adapter.ip) == name) {
                out.push_back(adapter);
            }
        }
    }
    // Also reached without --bus when the table itself is empty, hence the two messages. Failing
    // here keeps the actions from running on no adapters and reporting success.
    if (out.empty()) {
        error = bus.empty() ? "no adapter with an IPv4 address"
                            : "no adapter '" + bus + "' with an IPv4 address";
        return false;
    }
    return true;
}

// Scans one adapter after the other and keeps their order, on which the camera indices depend.
std::vector<ADAPTER_SCAN> ScanAdapters(addrset::CIpConfigurator& configurator,
                                       const std::vector<ADAPTER_ENTRY>& adapters) {
    std::vector<ADAPTER_SCAN> scans;
    for (const ADAPTER_ENTRY& adapter : adapters) {
        addrset::SCAN_OUTCOME outcome = configurator.Scan(adapter);
        // Only SendFailed clears sent; with another transport result an empty camera list is
        // reported as "no cameras". Moving the cameras out leaves outcome.transport intact for the
        // comparison.
        scans.push_back({adapter, std::move(outcome.cameras),
                         outcome.transport != addrset::ETransportResult::SendFailed});
    }
    return scans;
}

// The strings go in as the camera reported them, whereas CameraLine passes them through Printable
// for the terminal.
CJson CameraJson(size_t index, const CAMERA_ENTRY& camera) {
    return CJson::Object()
        .Set("index", static_cast<uint64_t>(index))
        .Set("vendor", camera.vendor)
        .Set("model", camera.model)
        .Set("userDefinedName", camera.userDefinedName)
        .Set("mac", addrset::FormatMac(camera.mac))
        .Set("ip", addrset::FormatIp(camera.ip))
        .Set("subnetMask", addrset::FormatIp(camera.subnetMask))
        .Set("gateway", addrset::FormatIp(camera.gateway))
        .Set("dhcp", camera.dhcp)
        .Set("persistentIp", camera.persistentIp)
        .Set("status", camera.good ? addrset::text::kGood : addrset::text::kNoGood);
}

std::string CameraLine(size_t index, const CAMERA_ENTRY& camera) {
    return "  " + std::to_string(index) + "  " + addrset::FormatMac(camera.mac) + "  " +
           WithPrefix(camera.ip, camera.subnetMask) + "  gateway " +
           addrset::FormatIp(camera.gateway) + "  DHCP " + OnOff(camera.dhcp) + "  persistent " +
           OnOff(camera.persistentIp) + "  " +
           (camera.good ? addrset::text::kGood : addrset::text::kNoGood) + "  " +
           Printable(camera.vendor) + " " + Printable(camera.model) + " '" +
           Printable(camera.userDefinedName) + "'\n";
}

CJson AdapterJson(const ADAPTER_ENTRY& adapter) {
    return CJson::Object()
        .Set("name", adapter.name)
        .Set("ip", addrset::FormatIp(adapter.ip))
        .Set("subnetMask", addrset::FormatIp(adapter.netmask));
}

// Builds the JSON tree in both modes but writes it only for json; the text lines are appended as
// the loop goes. Cameras are not required for success: an empty scan or an unsent broadcast still
// returns EXIT_OK and shows in the output.
int RunScan(const std::vector<ADAPTER_SCAN>& scans, bool json, std::string& out) {
    CJson adapters = CJson::Array();
    // Counts on across adapters: with two cameras on the first adapter, the second adapter's first
    // camera is 2. FindCamera counts the same way, and the two must stay in step. Every run scans
    // anew, so an index holds only while the same adapters are selected and the same cameras
    // answer in the same order.
    size_t index = 0;
    for (const ADAPTER_SCAN& scan : scans) {
        CJson cameras = CJson::Array();
        out += json ? ""
                    : scan.adapter.name + "  " + WithPrefix(scan.adapter.ip, scan.adapter.netmask) +
                          "\n";
        for (const CAMERA_ENTRY& camera : scan.cameras) {
            cameras.Push(CameraJson(index, camera));
            out += json ? "" : CameraLine(index, camera);
            ++index;
        }
        // An unsent broadcast says nothing about which cameras exist, so it is tested before the
        // empty list.
        if (!json && !scan.sent) {
            out += "  the discovery broadcast could not be sent (is the adapter up?)\n";
        } else if (!json && scan.cameras.empty()) {
            out += "  no cameras\n";
        }
        CJson entry = AdapterJson(scan.adapter);
        entry.Set("sent", scan.sent).Set("cameras", std::move(cameras));
        adapters.Push(std::move(entry));
    }
    if (json) {
        out += CJson::Object().Set("adapters", std::move(adapters)).Write();
    }
    return EXIT_OK;
}

// The one camera DEVICE names among the scans: a MAC, an IP address or an index.
bool FindCamera(const std::vector<ADAPTER_SCAN>& scans, const std::string& device,
                const ADAPTER_SCAN*& scanOut, const CAMERA_ENTRY*& cameraOut, std::string& error) {
    // The forms are tried in a fixed order, MAC, then IP address, then index, and the first that
    // parses decides how all cameras are compared. An index must consist of decimal digits alone,
    // whatever other spellings ParseUnsigned takes.
    uint8_t mac[6];
    uint32_t ip = 0;
    uint64_t wanted = 0;
    const bool byMac = ParseMac(device, mac);
    const bool byIp = !byMac && ParseIpv4(device, ip);
    const bool byIndex = !byMac && !byIp && ParseUnsigned(device, 1u << 20, wanted) &&
                         device.find_first_not_of("0123456789") == std::string::npos;
    if (!byMac && !byIp && !byIndex) {
        error = "bad DEVICE '" + device + "': expected a MAC address, an IP address or an index";
        return false;
    }
    int matches = 0;
    size_t index = 0;
    for (const ADAPTER_SCAN& scan : scans) {
        for (const CAMERA_ENTRY& camera : scan.cameras) {
            const bool match = byMac  ? std::equal(mac, mac + 6, camera.mac)
                               : byIp ? camera.ip == ip
                                      : index == wanted;
            // The right side runs only on a match, so the outputs keep the first match while the
            // counting goes on to reveal duplicates. The pointers refer into scans, which must
            // outlive their use.
            if (match && matches++ == 0) {
                scanOut = &scan;
                cameraOut = &camera;
            }
            ++index;
        }
    }
    if (matches == 0) {
        error = "no camera " + device + " answered the discovery broadcast";
        return false;
    }
    // An index is unique, so this concerns cameras sharing an address, for instance. The outputs
    // are already set at this point; callers may use them only after a true return.
    if (matches > 1) {
        error = std::to_string(matches) + " cameras answer as " + device +
                "; name one by its MAC address";
        return false;
    }
    return true;
}

// Sets the address through the adapter on which the camera answered the scan. On failure nothing
// is added to out.
int RunForce(const IP_OPTIONS& options, addrset::CIpConfigurator& configurator,
             const std::vector<ADAPTER_SCAN>& scans, std::string& out, std::string& error) {
    const ADAPTER_SCAN* scan = nullptr;
    const CAMERA_ENTRY* camera = nullptr;
    if (!FindCamera(scans, options.device, scan, camera, error)) {
        return EXIT_FAILED;
    }
    const uint16_t result = configurator.ForceIp(scan->adapter, *camera, options.ip,
                                                 options.subnetMask, options.gateway);
    const std::string mac = addrset::FormatMac(camera->mac);
    if (result != 0) {
        error = "FORCEIP to " + mac + " on " + scan->adapter.name + ": " + ResultText(result);
        return EXIT_FAILED;
    }
    // camera->ip still holds the address from the scan, taken before the command, and so serves as
    // the "from" value.
    if (options.json) {
        out += CJson::Object()
                   .Set("mac", mac)
                   .Set("adapter", scan->adapter.name)
                   .Set("from", addrset::FormatIp(camera->ip))
                   .Set("ip", addrset::FormatIp(options.ip))
                   .Set("subnetMask", addrset::FormatIp(options.subnetMask))
                   .Set("gateway", addrset::FormatIp(options.gateway))
                   .Write();
    } else {
        out += mac + ": " + addrset::FormatIp(camera->ip) + " -> " +
               WithPrefix(options.ip, options.subnetMask) + " gateway " +
               addrset::FormatIp(options.gateway) + " (temporary, not stored in the camera)\n";
    }
    return EXIT_OK;
}

// Stores a complete set of settings, since WriteSettings takes them all together; what the user
// left out is filled from the scan.
int RunPersist(const IP_OPTIONS& options, addrset::CIpConfigurator& configurator,
               const std::vector<ADAPTER_SCAN>& scans, std::string& out, std::string& error) {
    const ADAPTER_SCAN* scan = nullptr;
    const CAMERA_ENTRY* camera = nullptr;
    if (!FindCamera(scans, options.device, scan, camera, error)) {
        return EXIT_FAILED;
    }
    addrset::PERSISTENT_SETTINGS settings;
    settings.persistentIp = true;
    // Without --dhcp the camera keeps its present setting, on or off. The same goes for the name
    // below, but an empty name given explicitly counts as a value and replaces the old one.
    settings.dhcp = options.dhcp.value_or(camera->dhcp);
    settings.ip = options.ip;
    settings.subnetMask = options.subnetMask;
    settings.gateway = options.gateway;
    settings.userDefinedName = options.name.value_or(camera->userDefinedName);
    const addrset::WRITE_OUTCOME outcome =
        configurator.WriteSettings(scan->adapter, *camera, settings);
    const std::string mac = addrset::FormatMac(camera->mac);
    if (!outcome.Succeeded()) {
        error = mac + ": " + outcome.message + " (at " +
                addrset::WriteStepName(outcome.failedStep) + ")";
        return EXIT_FAILED;
    }
    if (options.json) {
        out += CJson::Object()
                   .Set("mac", mac)
                   .Set("adapter", scan->adapter.name)
                   .Set("ip", addrset::FormatIp(settings.ip))
                   .Set("subnetMask", addrset::FormatIp(settings.subnetMask))
                   .Set("gateway", addrset::FormatIp(settings.gateway))
                   .Set("dhcp", settings.dhcp)
                   .Set("persistentIp", true)
                   .Set("userDefinedName", settings.userDefinedName)
                   .Write();
    } else {
        out += mac + ": persistent IP " + WithPrefix(settings.ip, settings.subnetMask) +
               " gateway " + addrset::FormatIp(settings.gateway) + ", DHCP " +
               OnOff(settings.dhcp) + ", name '" + settings.userDefinedName +
               "' stored; the camera uses them from its next start\n";
    }
    return EXIT_OK;
}

// Goes through all adapters even when one of them fails, so out can hold results while error
// reports a failure.
int RunAuto(const IP_OPTIONS& options, addrset::CIpConfigurator& configurator,
            const std::vector<ADAPTER_SCAN>& scans, std::string& out, std::string& error) {
    CJson adapters = CJson::Array();
    bool allAcknowledged = true;
    size_t unassigned = 0;
    size_t cameraCount = 0;
    for (const ADAPTER_SCAN& scan : scans) {
        cameraCount += scan.cameras.size();
        const addrset::AUTOCONFIG_OUTCOME outcome =
            configurator.AutoConfig(scan.adapter, scan.cameras);
        CJson cameras = CJson::Array();
        for (const addrset::FORCE_RESULT& force : outcome.forced) {
            // force.camera is an index into the vector passed to AutoConfig, so it must be looked
            // up in this adapter's scan.cameras and not in a count over all adapters.
            const CAMERA_ENTRY& camera = scan.cameras[force.camera];
            const std::string mac = addrset::FormatMac(camera.mac);
            cameras.Push(CJson::Object()
                             .Set("mac", mac)
                             .Set("from", addrset::FormatIp(camera.ip))
                             .Set("ip", addrset::FormatIp(force.ip))
                             .Set("result", ResultText(force.result)));
            if (!options.json) {
                out += scan.adapter.name + "  " + mac + "  " + addrset::FormatIp(camera.ip) +
                       " -> " + WithPrefix(force.ip, scan.adapter.netmask) + "  " +
                       ResultText(force.result) + "\n";
            }
        }
        CJson entry = AdapterJson(scan.adapter);
        entry.Set("cameras", std::move(cameras))
            .Set("unassigned", static_cast<uint64_t>(outcome.unassigned));
        adapters.Push(std::move(entry));
        allAcknowledged = allAcknowledged && outcome.AllAcknowledged();
        unassigned += outcome.unassigned;
    }
    // Written before the failure check, so that a script gets the result of each forced camera
    // also when the exit status is EXIT_FAILED.
    if (options.json) {
        out += CJson::Object()
                   .Set("adapters", std::move(adapters))
                   .Set("allForced", allAcknowledged)
                   .Write();
    } else if (cameraCount == 0) {
        out += "no cameras answered the discovery broadcast\n";
    } else if (allAcknowledged) {
        out += "every camera now has a temporary address (not stored in the camera)\n";
    }
    if (!allAcknowledged) {
        // Cameras left without an address take precedence in the message over missing
        // acknowledgements when both occur.
        error = unassigned != 0 ? addrset::text::kNoFreeAddress
                                : "not every camera acknowledged its new address";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

// Help and a missing action are settled before any adapter is touched. Both print the usage text,
// but only a request for help counts as success.
int RunIp(const IP_OPTIONS& options, addrset::CIpConfigurator& configurator,
          const std::vector<ADAPTER_ENTRY>& adapters, std::string& out, std::string& error) {
    if (options.help || options.action == EIpAction::None) {
        out += IpUsageText(options.action);
        return options.help ? EXIT_OK : EXIT_USAGE;
    }
    std::vector<ADAPTER_ENTRY> selected;
    if (!SelectAdapters(options.bus, adapters, selected, error)) {
        return EXIT_FAILED;
    }
    // Scanned once for all actions; the vector stays alive until the action returns, as FindCamera
    // hands out pointers into it.
    const std::vector<ADAPTER_SCAN> scans = ScanAdapters(configurator, selected);
    switch (options.action) {
        case EIpAction::Scan:
            return RunScan(scans, options.json, out);
        case EIpAction::Force:
            return RunForce(options, configurator, scans, out, error);
        case EIpAction::Persist:
            return RunPersist(options, configurator, scans, out, error);
        case EIpAction::Auto:
            return RunAuto(options, configurator, scans, out, error);
        // Already handled at the top; the case keeps the switch complete.
        case EIpAction::None:
            break;
    }
    return EXIT_USAGE;
}

int RunIpTool(int argc, const char* const* argv) {
    IP_OPTIONS options;
    std::string error;
    if (!ParseIpCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "portix: ip: %s\nTry 'portix ip --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    // The configurator is built over the transport, so the transport is declared first and
    // destroyed last.
    addrset::CUdpTransport transport;
    addrset::CIpConfigurator configurator(transport);
    std::string out;
    const int status = RunIp(options, configurator,
                             addrset::BuildAdapterTable(platform::Adapters().List()), out, error);
    // Results are flushed before the error is printed, so on a shared terminal the cameras' lines
    // of a partly failed 'ip auto' come before its error message.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (!error.empty()) {
        std::fprintf(stderr, "portix: %s: %s\n", IpActionName(options.action), error.c_str());
    }
    return status;
}

}  // namespace portixcli
