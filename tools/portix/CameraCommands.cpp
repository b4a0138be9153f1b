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

// The current subnet mask of the camera's first network interface (bootstrap register).
constexpr uint32_t kCurrentSubnetMask = 0x0034;

// Fills with spaces up to width but adds at least one, so long text pushes the next column along
// instead of running into it or being cut. At width 12, a 6-character text gets 6 spaces and a
// 14-character text becomes 15.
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

// The access state as this host has it: a camera whose control another host holds is open
// read-only here, whatever its privilege register shows.
std::string AccessState(const CCamera& camera, uint32_t ccpAccess, std::string& controller) {
    if (camera.HasControl()) {
        return AccessName(ccpAccess);
    }
    // controller is filled only on this path; with control held here it stays empty, which shows
    // as null in JSON.
    controller = camera.ControllerIp();
    return "read-only";
}

// Gathers the answers once as key and text pairs, then writes them either as JSON or as aligned
// lines. An item that cannot be had does not end the command; only the timeout below does.
int RunInfo(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    // The privilege register first: a camera that answers discovery but no control request
    // is reported as such instead of as a page of blanks.
    uint32_t ccpAccess = 0;
    {
        int32_t type = 0;
        uint32_t size = sizeof(ccpAccess);
        const int32_t status =
            DevGetInfo(camera.Handle(), DEVICE_INFO_ACCESS_STATUS, &type, &ccpAccess, &size);
        // Other failures are passed over: ccpAccess then keeps its 0 and the remaining items are
        // still collected.
        if (status == GC_ERR_TIMEOUT) {
            throw CCliError("camera " + Printable(camera.Name()) +
                                " answers discovery but not control requests (timeout)",
                            EXIT_NOT_ANSWERING);
        }
    }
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
    const std::string serial = camera.SerialNumber();
    items.emplace_back("serial",
                       serial.empty() ? std::nullopt : std::optional<std::string>(serial));
    std::string controller;
    const std::string access = AccessState(camera, ccpAccess, controller);
    items.emplace_back("access", access);
    items.emplace_back("controller",
                       controller.empty() ? std::nullopt : std::optional<std::string>(controller));
    std::optional<std::string> url;
    // Url reports failure by throwing. Caught here, a missing URL costs one item and not the whole
    // page.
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
        // The text form folds the controller into the access line, while JSON has already returned
        // with it as a key of its own.
        if (std::string(key) == "controller") {
            continue;  // shown with the access state
        }
        std::string shown = value ? Printable(*value) : "-";
        if (std::string(key) == "access" && !camera.HasControl()) {
            shown += " (another host holds control" +
                     (controller.empty() ? std::string() : ": " + controller) + ")";
        }
        out += Padded(key, 11) + shown + "\n";
    }
    return EXIT_OK;
}

// Reads the range whole; when the camera refuses part of it, block by block and the refused
// blocks word by word, so that what can be read is shown and the refused words are marked.
// False when some word was refused.
constexpr size_t kFallbackBlock = 512;

// The size of bytes on entry is the length to read. With 1024 bytes and one refused word at offset
// 520, the whole read fails, the block at 0 succeeds, the block at 512 is refused, and its 128
// words are then read singly: 131 reads, with only bytes 520 to 523 marked unreadable.
bool ReadWhatCan(const CCamera& camera, uint32_t address, std::vector<uint8_t>& bytes,
                 std::vector<bool>& readable, std::string& firstFailure) {
    // One flag per byte, although flags are cleared a word at a time; this lets callers index it
    // with the same offsets as bytes.
    readable.assign(bytes.size(), true);
    const int32_t whole =
        camera.TryRead(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (whole == GC_ERR_SUCCESS) {
        return true;
    }
    // Fetched right after the failed read, because it describes the last port access and a later
    // one could replace it.
    const uint32_t wholeStatus = Portix_GetLastPortStatus();
    // After a timeout, smaller reads would each have to wait for a silent camera as well, and a
    // range of at most 4 bytes cannot be split further. Both end the command here.
    if (whole == GC_ERR_TIMEOUT || bytes.size() <= 4) {
        throw CCliError("cannot read " + std::to_string(bytes.size()) + " bytes at " +
                            FormatHex32(address) + ": " + PortFailureText(whole, wholeStatus),
                        PortFailureExit(whole));
    }
    bool all = true;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        // Blocks that read whole are taken as they are; only a refused block goes word by word.
        if (at % kFallbackBlock == 0) {
            const uint32_t block =
                static_cast<uint32_t>(std::min<size_t>(kFallbackBlock, bytes.size() - at));
            // A last block of 4 bytes or fewer skips this attempt, since the word read below would
            // make the same request. With 516 bytes, that is the case at offset 512.
            if (block > 4 && camera.TryRead(address + static_cast<uint32_t>(at), &bytes[at],
                                            block) == GC_ERR_SUCCESS) {
                // Stops 4 short because the loop adds 4 itself: from 512, a full block leads to
                // 1020 and then to 1024.
                at += block - 4;
                continue;
            }
        }
        // The last piece may be shorter than a word: for 10 bytes, the step at offset 8 reads 2.
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(4, bytes.size() - at));
        const int32_t status =
            camera.TryRead(address + static_cast<uint32_t>(at), &bytes[at], length);
        // A camera that falls silent midway ends the command, and what was read so far is not
        // shown.
        if (status == GC_ERR_TIMEOUT) {
            throw CCliError("cannot read at " + FormatHex32(address + at) + ": " +
                                PortFailureText(status, Portix_GetLastPortStatus()),
                            EXIT_NOT_ANSWERING);
        }
        if (status != GC_ERR_SUCCESS) {
            // all is still true only at the first refusal, so the message keeps the lowest refused
            // address.
            if (all) {
                firstFailure = FormatHex32(address + at) + ": " +
                               PortFailureText(status, Portix_GetLastPortStatus());
            }
            all = false;
            std::fill(readable.begin() + static_cast<std::ptrdiff_t>(at),
                      readable.begin() + static_cast<std::ptrdiff_t>(at + length), false);
            // Zeroed so that whatever a refused read left in the buffer is not taken for data;
            // readable tells these zeros from real ones.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + length), 0);
        }
    }
    return all;
}

int RunRead(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    std::vector<uint8_t> bytes(options.count);
    std::vector<bool> readable;
    std::string failure;
    // May throw instead of returning. A count of 4 either reads fully or throws, so the
    // single-word output below never shows a refused value.
    const bool complete = ReadWhatCan(camera, options.address, bytes, readable, failure);
    const bool word = options.count == 4;
    // Puts the first byte highest, whatever the host's byte order: 00 00 05 DC becomes 0x5DC,
    // which is 1500.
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
        if (!complete) {
            CJson unreadable = CJson::Array();
            // Testing the first byte of each word is enough, as the flags of a word are cleared
            // together. The list holds camera addresses, not offsets.
            for (size_t at = 0; at < bytes.size(); at += 4) {
                if (!readable[at]) {
                    unreadable.Push(static_cast<uint64_t>(options.address + at));
                }
            }
            json.Set("unreadable", std::move(unreadable));
        }
        out += json.Write();
    } else if (word) {
        out += FormatHex32(options.address) + "  " + FormatHex32(value) + "  (" +
               std::to_string(value) + ")\n";
    } else {
        out += HexDump(options.address, bytes.data(), bytes.size(), &readable);
    }
    // Thrown only after out has been filled, so the caller holds the partial dump as well as the
    // error.
    if (!complete) {
        throw CCliError("some words could not be read (marked ?? above); the first at " + failure);
    }
    return EXIT_OK;
}

int RunWrite(const CCamera& camera, const CLI_OPTIONS& options) {
    // Registers hold their values big-endian.
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(options.value >> 24), static_cast<uint8_t>(options.value >> 16),
        static_cast<uint8_t>(options.value >> 8), static_cast<uint8_t>(options.value)};
    // A value of 1500 (0x000005DC) goes out as the bytes 00 00 05 DC on any host.
    camera.Write(options.address, bytes, sizeof(bytes));
    return EXIT_OK;
}

int RunXml(const CCamera& camera, const CLI_OPTIONS& options, std::string& out) {
    std::string url;
    const std::string xml = LoadDescription(camera, &url);
    if (!options.output.empty()) {
        // Binary mode keeps the description byte for byte, with no line-end translation, so the
        // file's size matches the count reported below.
        std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
        file.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        // Closing flushes what is still buffered, so the test after it also catches a write that
        // fails only at the end, such as on a full disk.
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
        // Added to the printed text only, so that a prompt starts on its own line; the file and
        // the JSON form keep the description unchanged.
        if (!xml.empty() && xml.back() != '\n') {
            out += '\n';
        }
    } else {
        out += "wrote " + std::to_string(xml.size()) + " bytes of " + url + " to " +
               options.output + "\n";
    }
    return EXIT_OK;
}

// Loads the camera's description and builds the feature map from it on each call, then lists,
// reads or sets through that map. port is declared before features, so it is destroyed after it.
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
            // One feature: its value alone (JSON: its description); several: one line each,
            // "Name = value" (JSON: an array).
            std::vector<FEATURE_INFO> read;
            for (const auto& feature : options.features) {
                read.push_back(GetFeature(features.Map(), feature.first));
            }
            if (options.json) {
                CJson list = CJson::Array();
                for (const FEATURE_INFO& feature : read) {
                    list.Push(FeatureJson(feature));
                }
                out += read.size() == 1 ? FeatureJson(read[0]).Write() : list.Write();
            } else if (read.size() == 1) {
                out += Printable(read[0].value) + "\n";
            } else {
                for (const FEATURE_INFO& feature : read) {
                    out += feature.name + " = " + Printable(feature.value) + "\n";
                }
            }
            return EXIT_OK;
        }
        default:
            // Checked before the first feature is written, so a camera controlled elsewhere is
            // refused as a whole and not halfway through the list.
            if (!camera.HasControl()) {
                throw CCliError("cannot set features: " + camera.HeldElsewhereText());
            }
            // Features are set in the order given, which matters when one limits the range of
            // another. Nothing undoes the earlier ones if a later one fails.
            for (const auto& [name, value] : options.features) {
                SetFeature(features.Map(), name, value);
            }
            return EXIT_OK;
    }
}

}  // namespace

namespace {

// One camera of 'list': what it says of itself through a short open.
struct LISTED_CAMERA {
    // Text left empty means unknown: the table shows it as "-" and JSON as null.
    std::string vendor, model, serial, mac, ip, subnet, access, controller;
    bool answers = true;
};

LISTED_CAMERA DescribeListed(CTransportLayer& tl, const DEVICE_ENTRY& entry) {
    LISTED_CAMERA listed;
    // Identity and address come from the discovery answer, and one control request, without
    // an open, tells whether the camera answers: opening one that does not costs seconds.
    {
        // The braces end this interface's life before the camera below is given one of its own for
        // the same bus.
        CInterface iface(tl, entry.bus);
        iface.DeviceInfoText(entry.name, DEVICE_INFO_VENDOR, listed.vendor);
        iface.DeviceInfoText(entry.name, DEVICE_INFO_MODEL, listed.model);
        iface.DeviceInfoText(entry.name, DEVICE_INFO_MAC_TEXT, listed.mac);
        iface.DeviceInfoText(entry.name, DEVICE_INFO_IP_TEXT, listed.ip);
    }
    // The result still carries the identity read above, so a silent camera appears in the list
    // with its addresses and not as an empty row.
    if (!DeviceAnswersControl(tl, entry)) {
        listed.answers = false;
        listed.access = "not answering";
        return listed;
    }
    CCamera camera(std::make_unique<CInterface>(tl, entry.bus), entry.name, DEVICE_ACCESS_NONE);
    // The rest only when it answers.
    uint8_t mask[4] = {};
    // Serves as a second check as well: a camera that goes silent after the probe is still listed
    // as not answering. Any other failure only leaves the subnet empty.
    const int32_t status = camera.TryRead(kCurrentSubnetMask, mask, sizeof(mask));
    if (status == GC_ERR_TIMEOUT) {
        listed.answers = false;
        listed.access = "not answering";
        return listed;
    }
    if (status == GC_ERR_SUCCESS) {
        listed.subnet = FormatIpv4((uint32_t{mask[0]} << 24) | (uint32_t{mask[1]} << 16) |
                                   (uint32_t{mask[2]} << 8) | mask[3]);
    }
    listed.serial = camera.SerialNumber();
    if (camera.HasControl()) {
        listed.access = "available";
    } else {
        listed.controller = camera.ControllerIp();
        listed.access = "controlled by " + (listed.controller.empty() ? std::string("another host")
                                                                      : listed.controller);
    }
    return listed;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : Printable(text);
}

// The JSON counterpart of OrDash: a default-constructed value, written as null, keeps unknown
// apart from an empty string.
CJson OrNull(const std::string& text) {
    return text.empty() ? CJson() : CJson(text);
}

}  // namespace

// Builds the text table and the JSON tree side by side in one pass over the buses and emits one of
// them at the end, so both describe the same state of the cameras.
int RunList(const CLI_OPTIONS& options, std::string& out) {
    CTransportLayer tl;
    const CAMERA_LISTING listing = ListCameras(tl, options.bus);
    CJson buses = CJson::Array();
    std::string text;
    // Runs on across the buses and is not reset for each one, so every listed camera has a
    // different number.
    size_t index = 0;
    size_t linksDown = 0;
    for (const std::string& bus : listing.buses) {
        // 1 is up and 0 is down; any other value counts as unknown, shown as nothing in the text
        // and null in JSON.
        const int link = BusLinkState(bus);
        linksDown += link == 0 ? 1 : 0;
        CJson devices = CJson::Array();
        text += Printable(bus) +
                (link == 1   ? "  (link up)"
                 : link == 0 ? "  (link down)"
                             : "") +
                "\n";
        bool any = false;
        // Relies on the devices being grouped by bus in the order of listing.buses. For buses A
        // and B with devices A, A, B, the first pass takes 0 and 1 and stops, and the second
        // starts at 2.
        for (; index < listing.devices.size() && listing.devices[index].bus == bus; ++index) {
            const DEVICE_ENTRY& entry = listing.devices[index];
            const LISTED_CAMERA camera = DescribeListed(tl, entry);
            devices.Push(CJson::Object()
                             .Set("index", static_cast<uint64_t>(index))
                             .Set("name", entry.name)
                             .Set("vendor", OrNull(camera.vendor))
                             .Set("model", OrNull(camera.model))
                             .Set("serial", OrNull(camera.serial))
                             .Set("mac", OrNull(camera.mac))
                             .Set("ip", OrNull(camera.ip))
                             .Set("subnet", OrNull(camera.subnet))
                             .Set("access", camera.access)
                             .Set("controller", OrNull(camera.controller))
                             .Set("answers", camera.answers));
            // The heading goes out with a bus's first camera, so an empty bus gets only its "no
            // cameras" line.
            if (!any) {
                text +=
                    "  #   VENDOR      MODEL               SERIAL            MAC                "
                    "IP               SUBNET           ACCESS\n";
            }
            text += "  " + Padded(std::to_string(index), 4) + Padded(OrDash(camera.vendor), 12) +
                    Padded(OrDash(camera.model), 20) + Padded(OrDash(camera.serial), 18) +
                    Padded(OrDash(camera.mac), 19) + Padded(OrDash(camera.ip), 17) +
                    Padded(OrDash(camera.subnet), 17) + camera.access + "\n";
            any = true;
        }
        if (!any) {
            text += link == 0 ? "  no cameras: the link is down (is the cable plugged in?)\n"
                              : "  no cameras\n";
        }
        buses.Push(CJson::Object()
                       .Set("name", bus)
                       .Set("link", link == 1   ? CJson("up")
                                    : link == 0 ? CJson("down")
                                                : CJson())
                       .Set("devices", std::move(devices)));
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
    // Buses whose links are all down: nothing could be searched.
    if (!listing.buses.empty() && listing.devices.empty() && linksDown == listing.buses.size()) {
        throw CCliError(std::string("no camera can be listed: the link of ") +
                        (linksDown == 1 ? "the bus is" : "every bus is") + " down");
    }
    return EXIT_OK;
}

int RunCameraCommand(const CLI_OPTIONS& options, std::string& out) {
    // Declared before the camera so that it is destroyed after it; the camera is closed while the
    // transport layer still exists.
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
        // Takes features, get and set, which share the work of loading the description.
        default:
            return RunFeatureCommand(*camera, options, out);
    }
}

// A version request wins over help, and help over the command itself, so neither opens the
// transport layer or needs a camera.
int RunCommand(const CLI_OPTIONS& options, std::string& out) {
    if (options.version) {
        out += VersionText();
        return EXIT_OK;
    }
    if (options.help) {
        out += UsageText(options.command);
        return EXIT_OK;
    }
    switch (options.command) {
        case ECommand::Help:
            out += UsageText(options.helpTopic);
            return EXIT_OK;
        case ECommand::List:
            return RunList(options, out);
        case ECommand::Setup:
            return RunSetup(options, out);
        case ECommand::Config:
            return RunConfig(options, out);
        // No command at all prints the general usage as Help can, but returns the usage error code
        // so that scripts notice.
        case ECommand::None:
            out += UsageText(ECommand::None);
            return EXIT_USAGE;
        // The remaining commands work on one camera and need it opened first.
        default:
            return RunCameraCommand(options, out);
    }
}

}  // namespace portixcli
