// 'portix list' and the commands that work on one camera: info, read, write, xml,
// features, get and set.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tools/portix/CliError.h"
#include "tools/portix/Commands.h"
#include "tools/portix/Features.h"
#include "tools/portix/Json.h"
#include "tools/portix/Session.h"
#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

std::string Padded(const std::string& text, size_t width) {
    std::string out = text;
    out.resize(std::max(width, text.size() + 1), ' ');
    return out;
}

const char* AccessName(uint32_t access) {
    switch (access) {
        case DEVICE_ACCESS_NONE:
            return "none";
        case DEVICE_ACCESS_READONLY:
            return "read-only";
        case DEVICE_ACCESS_CONTROL:
            return "control";
        case DEVICE_ACCESS_EXCLUSIVE:
            return "exclusive";
        default:
            return "unknown";
    }
}

int RunInfo(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    // Items the camera cannot answer show as "-" (null in JSON).
    std::vector<std::pair<const char*, std::optional<std::string>>> items{
        {"name", camera.Name()}, {"bus", camera.BusName()}};
    const struct {
        int32_t cmd;
        const char* key;
    } texts[] = {{DEVICE_INFO_VENDOR, "vendor"},   {DEVICE_INFO_MODEL, "model"},
                 {DEVICE_INFO_VERSION, "version"}, {DEVICE_INFO_TLTYPE, "transport"},
                 {DEVICE_INFO_IP_TEXT, "ip"},      {DEVICE_INFO_MAC_TEXT, "mac"}};
    for (const auto& item : texts) {
        std::string text;
        items.emplace_back(item.key, camera.InfoText(item.cmd, text)
                                         ? std::optional<std::string>(text)
                                         : std::nullopt);
    }
    uint32_t access = 0;
    items.emplace_back("access", camera.InfoUint32(DEVICE_INFO_ACCESS_STATUS, access)
                                     ? std::optional<std::string>(AccessName(access))
                                     : std::nullopt);
    std::optional<std::string> url;
    try {
        url = camera.Url();
    } catch (const CCliError&) {
    }
    items.emplace_back("url", url);
    uint32_t streams = 0;
    const bool haveStreams = DevGetNumDataStreams(camera.Handle(), &streams) == GC_ERR_SUCCESS;
    if (options.json) {
        CJson json = CJson::Object();
        for (const auto& [key, value] : items) {
            json.Set(key, value ? CJson(*value) : CJson());
        }
        json.Set("streams", haveStreams ? CJson(streams) : CJson());
        out += json.Write();
        return EXIT_OK;
    }
    items.emplace_back("streams", haveStreams ? std::optional<std::string>(std::to_string(streams))
                                              : std::nullopt);
    for (const auto& [key, value] : items) {
        out += Padded(key, 11) + value.value_or("-") + "\n";
    }
    return EXIT_OK;
}

int RunRead(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    std::vector<uint8_t> bytes(options.count);
    camera.Read(options.address, bytes.data(), options.count);
    const bool word = options.count == 4;
    const uint32_t value = word ? (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                      (uint32_t{bytes[2]} << 8) | bytes[3]
                                : 0;
    if (options.json) {
        CJson json = CJson::Object();
        json.Set("address", options.address).Set("count", options.count);
        json.Set("bytes", HexBytes(bytes.data(), bytes.size()));
        if (word) {
            json.Set("value", value);
        }
        out += json.Write();
        return EXIT_OK;
    }
    if (word) {
        out += FormatHex32(options.address) + "  " + FormatHex32(value) + "  (" +
               std::to_string(value) + ")\n";
    } else {
        out += HexDump(options.address, bytes.data(), bytes.size());
    }
    return EXIT_OK;
}

int RunWrite(const CCamera& camera, const CLI_OPTIONS& options) {
    // Registers hold their values big-endian.
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(options.value >> 24), static_cast<uint8_t>(options.value >> 16),
        static_cast<uint8_t>(options.value >> 8), static_cast<uint8_t>(options.value)};
    camera.Write(options.address, bytes, sizeof(bytes));
    return EXIT_OK;
}

int RunXml(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    std::string url;
    const std::string xml = LoadDescription(camera, &url);
    if (!options.output.empty()) {
        std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
        file.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        file.close();
        if (!file) {
            throw CCliError("cannot write " + options.output + ": " + std::strerror(errno));
        }
    }
    if (options.json) {
        CJson json = CJson::Object();
        json.Set("url", url).Set("bytes", static_cast<uint64_t>(xml.size()));
        if (options.output.empty()) {
            json.Set("xml", xml);
        } else {
            json.Set("file", options.output);
        }
        out += json.Write();
    } else if (options.output.empty()) {
        out += xml;
        if (!xml.empty() && xml.back() != '\n') {
            out += '\n';
        }
    } else {
        out += "wrote " + std::to_string(xml.size()) + " bytes of " + url + " to " +
               options.output + "\n";
    }
    return EXIT_OK;
}

int RunFeatureCommand(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    const std::string xml = LoadDescription(camera);
    CFlatPort port(camera.Port());
    CCameraFeatures features(xml, port);
    switch (options.command) {
        case ECommand::Features: {
            const FEATURE_INFO tree = BuildFeatureTree(features.Map());
            out += options.json ? FeatureJson(tree).Write() : FormatFeatureTree(tree);
            return EXIT_OK;
        }
        case ECommand::Get: {
            const FEATURE_INFO feature = GetFeature(features.Map(), options.feature);
            out += options.json ? FeatureJson(feature).Write() : feature.value + "\n";
            return EXIT_OK;
        }
        default:
            SetFeature(features.Map(), options.feature, options.featureValue);
            return EXIT_OK;
    }
}

}  // namespace

int RunList(const CLI_OPTIONS& options, std::string& out) {
    CTransportLayer tl;
    const CAMERA_LISTING listing = ListCameras(tl, options.bus);
    CJson buses = CJson::Array();
    std::string text;
    size_t index = 0;
    for (const std::string& bus : listing.buses) {
        CJson devices = CJson::Array();
        text += bus + "\n";
        bool any = false;
        for (; index < listing.devices.size() && listing.devices[index].bus == bus; ++index) {
            const DEVICE_ENTRY& entry = listing.devices[index];
            uint32_t ip = 0;
            const bool haveIp = LookupDeviceIp(tl, entry, ip);
            devices.Push(CJson::Object()
                             .Set("index", static_cast<uint64_t>(index))
                             .Set("name", entry.name)
                             .Set("ip", haveIp ? CJson(FormatIpv4(ip)) : CJson()));
            text += "  " + Padded(std::to_string(index), 4) + Padded(entry.name, 48) +
                    (haveIp ? FormatIpv4(ip) : std::string("-")) + "\n";
            any = true;
        }
        if (!any) {
            text += "  no cameras\n";
        }
        buses.Push(CJson::Object().Set("name", bus).Set("devices", std::move(devices)));
    }
    if (options.json) {
        out += CJson::Object().Set("buses", std::move(buses)).Write();
    } else if (listing.buses.empty()) {
        out +=
            "no buses: the capture filter is not installed or bound to no adapter "
            "(see 'portix setup status')\n";
    } else {
        out += text;
    }
    return EXIT_OK;
}

int RunCameraCommand(const CLI_OPTIONS& options, std::string& out) {
    CTransportLayer tl;
    std::unique_ptr<CCamera> camera = OpenCamera(tl, options.device, options.bus);
    switch (options.command) {
        case ECommand::Info:
            return RunInfo(*camera, options, out);
        case ECommand::Read:
            return RunRead(*camera, options, out);
        case ECommand::Write:
            return RunWrite(*camera, options);
        case ECommand::Xml:
            return RunXml(*camera, options, out);
        case ECommand::Grab:
            return RunGrab(*camera, options, out);
        default:
            return RunFeatureCommand(*camera, options, out);
    }
}

int RunCommand(const CLI_OPTIONS& options, std::string& out) {
    if (options.help) {
        out += UsageText(options.command);
        return EXIT_OK;
    }
    switch (options.command) {
        case ECommand::List:
            return RunList(options, out);
        case ECommand::Setup:
            return RunSetup(options, out);
        case ECommand::None:
            out += UsageText(ECommand::None);
            return EXIT_USAGE;
        default:
            return RunCameraCommand(options, out);
    }
}

}  // namespace portixcli
