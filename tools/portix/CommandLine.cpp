#include "tools/portix/CommandLine.h"

#include <vector>

#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// What each command takes: its positional arguments and the options it accepts.
struct COMMAND_SPEC {
    ECommand command;
    const char* name;
    const char* synopsis;
    const char* summary;
    int minArguments;
    int maxArguments;
    bool json;
    const char* options;  // names of the value options it takes, space-separated
};

const COMMAND_SPEC kCommands[] = {
    {ECommand::List, "list", "list [--bus BUS]", "the buses and the cameras on them", 0, 0, true,
     "--bus"},
    {ECommand::Info, "info", "info DEVICE", "identity, addresses and access state of a camera", 1,
     1, true, "--bus"},
    {ECommand::Read, "read", "read DEVICE ADDR [COUNT]",
     "COUNT bytes of camera memory from ADDR (default 4 bytes)", 2, 3, true, "--bus"},
    {ECommand::Write, "write", "write DEVICE ADDR VALUE",
     "writes VALUE to the 32-bit register at ADDR (big-endian, as cameras hold it)", 3, 3, false,
     "--bus"},
    {ECommand::Xml, "xml", "xml DEVICE [-o FILE]",
     "the camera's description file (unzipped), to standard output or FILE", 1, 1, true,
     "-o --bus"},
    {ECommand::Features, "features", "features DEVICE",
     "the feature tree of the description file, with access modes and values", 1, 1, true, "--bus"},
    {ECommand::Get, "get", "get DEVICE FEATURE", "the value of one feature", 2, 2, true, "--bus"},
    {ECommand::Set, "set", "set DEVICE FEATURE VALUE",
     "writes one feature (a command feature runs with VALUE 'execute')", 3, 3, false, "--bus"},
    {ECommand::Grab, "grab",
     "grab DEVICE [-n N] [-o DIR] [--format tiff|pgm|raw] [--buffers B] [--timeout MS]",
     "acquires N frames (default 10) and saves them in DIR", 1, 1, true,
     "-o -n --format --buffers --timeout --bus"},
    {ECommand::Setup, "setup",
     "setup status|install [--inf DIR]|uninstall|bind IF|unbind IF|lanedrive ACTION [IF]",
     "the capture filter: state, installation and its binding to adapters; 'setup lanedrive "
     "status|install|uninstall|add IF|remove IF': the dedicated-NIC driver and its adapter models",
     1, 3, true, "--inf"},
};

const COMMAND_SPEC* FindCommand(const std::string& name) {
    for (const COMMAND_SPEC& spec : kCommands) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

const COMMAND_SPEC& SpecOf(ECommand command) {
    for (const COMMAND_SPEC& spec : kCommands) {
        if (spec.command == command) {
            return spec;
        }
    }
    return kCommands[0];
}

// The canonical name of a value option, or empty when option is not one.
std::string ValueOptionName(const std::string& option) {
    if (option == "-o" || option == "--output") {
        return "-o";
    }
    if (option == "-n" || option == "--frames") {
        return "-n";
    }
    if (option == "--format" || option == "--buffers" || option == "--timeout" ||
        option == "--inf" || option == "--bus") {
        return option;
    }
    return std::string();
}

bool Accepts(const COMMAND_SPEC& spec, const std::string& option) {
    const std::string list = std::string(" ") + spec.options + " ";
    return list.find(" " + option + " ") != std::string::npos;
}

bool ParseNumberArgument(const std::string& what, const std::string& text, uint64_t max,
                         uint64_t min, uint64_t& value, std::string& error) {
    if (!ParseUnsigned(text, max, value) || value < min) {
        error = "bad " + what + " '" + text + "': expected a number from " + std::to_string(min) +
                " to " + std::to_string(max) + " (decimal, or hexadecimal after 0x)";
        return false;
    }
    return true;
}

bool ApplyValueOption(const std::string& option, const std::string& value, CLI_OPTIONS& out,
                      std::string& error) {
    uint64_t number = 0;
    if (option == "-o") {
        if (value.empty()) {
            error = "-o needs a file or folder name";
            return false;
        }
        out.output = value;
    } else if (option == "-n") {
        if (!ParseNumberArgument("frame count", value, kMaxFrames, 1, number, error)) {
            return false;
        }
        out.frames = static_cast<uint32_t>(number);
    } else if (option == "--buffers") {
        if (!ParseNumberArgument("buffer count", value, kMaxBuffers, 1, number, error)) {
            return false;
        }
        out.buffers = static_cast<uint32_t>(number);
    } else if (option == "--timeout") {
        if (!ParseNumberArgument("timeout", value, 3600000, 1, number, error)) {
            return false;
        }
        out.timeoutMs = static_cast<uint32_t>(number);
    } else if (option == "--format") {
        const std::string format = ToLower(value);
        if (format == "tiff" || format == "tif") {
            out.format = EImageFormat::Tiff;
        } else if (format == "pgm" || format == "pnm") {
            out.format = EImageFormat::Pgm;
        } else if (format == "raw") {
            out.format = EImageFormat::Raw;
        } else {
            error = "bad format '" + value + "': expected tiff, pgm or raw";
            return false;
        }
    } else if (option == "--inf") {
        out.infFolder = value;
    } else if (option == "--bus") {
        if (value.empty()) {
            error = "--bus needs a bus name";
            return false;
        }
        out.bus = value;
    }
    return true;
}

// 'setup lanedrive ACTION [IF]'.
bool ApplyLanedriveArguments(const std::vector<std::string>& arguments, CLI_OPTIONS& out,
                             std::string& error) {
    const std::string action = arguments.size() > 1 ? arguments[1] : "";
    const bool needsInterface = action == "add" || action == "remove";
    if (action != "status" && action != "install" && action != "uninstall" && !needsInterface) {
        error = "unknown setup lanedrive action '" + action +
                "': expected status, install, uninstall, add or remove";
        return false;
    }
    if (needsInterface != (arguments.size() == 3)) {
        error = needsInterface ? "setup lanedrive " + action + " needs an interface name"
                               : "setup lanedrive " + action + " takes no further argument";
        return false;
    }
    if (!out.infFolder.empty() && action != "install") {
        error = "--inf goes with setup install only";
        return false;
    }
    if (out.json && action != "status") {
        error = "--json goes with setup status only";
        return false;
    }
    out.setupAction = ESetupAction::Lanedrive;
    out.lanedriveArguments.assign(arguments.begin() + 1, arguments.end());
    return true;
}

bool ApplyArguments(const COMMAND_SPEC& spec, const std::vector<std::string>& arguments,
                    CLI_OPTIONS& out, std::string& error) {
    const int count = static_cast<int>(arguments.size());
    if (count < spec.minArguments || count > spec.maxArguments) {
        error = std::string(count < spec.minArguments ? "missing" : "too many") +
                " arguments; usage: portix " + spec.synopsis;
        return false;
    }
    uint64_t number = 0;
    switch (spec.command) {
        case ECommand::Setup: {
            const std::string& action = arguments[0];
            if (action == "lanedrive") {
                return ApplyLanedriveArguments(arguments, out, error);
            }
            if (count > 2) {
                error = std::string("too many arguments; usage: portix ") + spec.synopsis;
                return false;
            }
            const bool needsInterface = action == "bind" || action == "unbind";
            if (action == "status") {
                out.setupAction = ESetupAction::Status;
            } else if (action == "install") {
                out.setupAction = ESetupAction::Install;
            } else if (action == "uninstall") {
                out.setupAction = ESetupAction::Uninstall;
            } else if (action == "bind") {
                out.setupAction = ESetupAction::Bind;
            } else if (action == "unbind") {
                out.setupAction = ESetupAction::Unbind;
            } else {
                error = "unknown setup action '" + action +
                        "': expected status, install, uninstall, bind or unbind";
                return false;
            }
            if (needsInterface != (count == 2)) {
                error = needsInterface ? "setup " + action + " needs an interface name"
                                       : "setup " + action + " takes no further argument";
                return false;
            }
            if (needsInterface) {
                out.interfaceName = arguments[1];
            }
            if (!out.infFolder.empty() && out.setupAction != ESetupAction::Install) {
                error = "--inf goes with setup install only";
                return false;
            }
            if (out.json && out.setupAction != ESetupAction::Status) {
                error = "--json goes with setup status only";
                return false;
            }
            return true;
        }
        case ECommand::List:
            return true;
        default:
            break;
    }
    out.device = arguments[0];
    if (out.device.empty()) {
        error = "the DEVICE argument is empty";
        return false;
    }
    switch (spec.command) {
        case ECommand::Read:
        case ECommand::Write:
            if (!ParseNumberArgument("address", arguments[1], 0xFFFFFFFFu, 0, number, error)) {
                return false;
            }
            out.address = static_cast<uint32_t>(number);
            if (spec.command == ECommand::Write) {
                if (!ParseNumberArgument("value", arguments[2], 0xFFFFFFFFu, 0, number, error)) {
                    return false;
                }
                out.value = static_cast<uint32_t>(number);
            } else if (count == 3) {
                if (!ParseNumberArgument("byte count", arguments[2], kMaxReadBytes, 1, number,
                                         error)) {
                    return false;
                }
                out.count = static_cast<uint32_t>(number);
            }
            if (uint64_t{out.address} + out.count > 0x100000000ull) {
                error = "the range goes past the end of the 32-bit address space";
                return false;
            }
            return true;
        case ECommand::Get:
        case ECommand::Set:
            out.feature = arguments[1];
            if (spec.command == ECommand::Set) {
                out.featureValue = arguments[2];
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

const char* CommandName(ECommand command) {
    return command == ECommand::None ? "portix" : SpecOf(command).name;
}

const char* ImageFormatName(EImageFormat format) {
    switch (format) {
        case EImageFormat::Tiff:
            return "tiff";
        case EImageFormat::Pgm:
            return "pgm";
        case EImageFormat::Raw:
            return "raw";
    }
    return "raw";
}

std::string UsageText(ECommand command) {
    if (command != ECommand::None) {
        const COMMAND_SPEC& spec = SpecOf(command);
        std::string text = std::string("Usage: portix ") + spec.synopsis +
                           (spec.json ? " [--json]" : "") + "\n" + spec.summary + ".\n";
        if (command != ECommand::List && command != ECommand::Setup) {
            text +=
                "\nDEVICE is a device name, an IP address, a MAC address, or the index that\n"
                "'portix list' shows.\n";
        }
        switch (command) {
            case ECommand::Read:
            case ECommand::Write:
                text += "ADDR, COUNT and VALUE are decimal, or hexadecimal after 0x.\n";
                break;
            case ECommand::Grab:
                text +=
                    "\n  -n N             frames to acquire (default 10)\n"
                    "  -o DIR           save every frame in DIR (frame_000001.tiff, ...)\n"
                    "  --format F       tiff (default), pgm (PGM/PPM) or raw (the bytes as "
                    "received)\n"
                    "  --buffers B      buffers announced to the stream (default: what the frame\n"
                    "                   rate and the resend window need, at least 16)\n"
                    "  --timeout MS     longest wait for one frame (default 5000)\n"
                    "\nPrints frames/s, MB/s and the completed, incomplete and resent counts; "
                    "exits\nwith status 3 when a frame was incomplete or missing.\n";
                break;
            case ECommand::Setup:
                text +=
                    "\n  status           is the filter installed, and which adapters is it "
                    "bound to\n"
                    "  install          installs the filter (bound to every Ethernet adapter)\n"
                    "  --inf DIR        where svpathd.inf and svpathdm.inf are (default: next "
                    "to\n"
                    "                   the portix program)\n"
                    "  uninstall        removes the filter\n"
                    "  bind IF          enables the filter on adapter IF (see status for names)\n"
                    "  unbind IF        disables it there\n"
                    "\nChanging the system's network configuration needs root (or "
                    "LUMENAR_SYSTEM_REGISTRY\npointing at a writable folder).\n";
                break;
            default:
                break;
        }
        return text;
    }
    std::string text =
        "Usage: portix COMMAND [ARGUMENTS] [--json] [--help]\n"
        "GigE Vision cameras from the shell, through the Portix transport library.\n"
        "\nCommands:\n";
    for (const COMMAND_SPEC& spec : kCommands) {
        text += "  " + std::string(spec.synopsis) + "\n      " + spec.summary + "\n";
    }
    text +=
        "  ip scan|force|persist|auto ...\n      IP configuration of the cameras found by "
        "broadcast (see 'portix ip --help')\n";
    text +=
        "\nDEVICE is a device name, an IP address, a MAC address, or the index that\n"
        "'portix list' shows.\n"
        "  --bus BUS look for cameras on that bus only ('portix list' shows the buses)\n"
        "  --json    print the data as JSON (commands that print data)\n"
        "  --help    this text; 'portix COMMAND --help' for one command\n"
        "\nExit status: 0 success, 1 failure, 2 unusable command line, 3 grab with incomplete\n"
        "or missing frames.\n";
    return text;
}

bool ParseCommandLine(int argc, const char* const* argv, CLI_OPTIONS& out, std::string& error) {
    out = CLI_OPTIONS{};
    const COMMAND_SPEC* spec = nullptr;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> valueOptions;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i] != nullptr ? argv[i] : "";
        const bool isOption = !optionsEnded && word.size() > 1 && word[0] == '-';
        if (!isOption) {
            if (spec == nullptr && !optionsEnded) {
                spec = FindCommand(word);
                if (spec == nullptr) {
                    error = "unknown command '" + word + "'";
                    return false;
                }
                out.command = spec->command;
            } else {
                arguments.push_back(word);
            }
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            out.help = true;
            continue;
        }
        if (word == "--json") {
            out.json = true;
            continue;
        }
        std::string value;
        bool haveValue = false;
        const size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            haveValue = true;
        }
        const std::string option = ValueOptionName(word);
        if (option.empty()) {
            error = "unknown option " + word;
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= argc) {
                error = "option " + word + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        valueOptions.emplace_back(option, value);
    }
    if (out.help) {
        return true;
    }
    if (spec == nullptr) {
        error = "no command given";
        return false;
    }
    if (out.json && !spec->json) {
        error = std::string("--json does not go with ") + spec->name + ", which prints no data";
        return false;
    }
    for (const auto& [option, value] : valueOptions) {
        if (!Accepts(*spec, option)) {
            error = "option " + option + " does not go with " + spec->name;
            return false;
        }
        if (!ApplyValueOption(option, value, out, error)) {
            return false;
        }
    }
    return ApplyArguments(*spec, arguments, out, error);
}

}  // namespace portixcli
