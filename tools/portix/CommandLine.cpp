/*
 * Parses the portix command line into CLI_OPTIONS and writes the help texts, both driven by two
 * tables: kOptions says how an option is spelled, kCommands what a command takes. ParseCommandLine
 * first sorts the words into a command, positional arguments and given options, without asking
 * whether they fit together. It then lets help and version win, checks and stores the options, and
 * passes the arguments to ApplyArguments last, because some argument checks read options already
 * stored in CLI_OPTIONS. A failure comes back as false with one message in error.
 */
#include "tools/portix/CommandLine.h"

#include <algorithm>
#include <cctype>

#include "tools/portix/TextFormat.h"

#ifndef PORTIX_VERSION
// Fallback for a build that does not define the macro. A build that does must give a string
// literal, because VersionText joins it to a std::string.
#define PORTIX_VERSION "0.0.0"
#endif

namespace portixcli {

namespace {

enum class EOption {
    Help,
    Version,
    Json,
    Bus,
    Output,
    Frames,
    Format,
    Buffers,
    Timeout,
    Inf,
    Debayer,
    PacketSize
};

// One option as users type it: "--frames N" and "-n N". valueName is null for a flag.
struct OPTION_SPEC {
    EOption id;
    const char* longName;
    // Zero for an option without a short form. ParseOption compares it with the characters of a
    // word from argv, which hold no NUL, so such a row never matches a short option.
    char shortName;
    const char* valueName;
};

// Spelling only; which command accepts an option stands in kCommands. Long names may be shortened
// as long as one option fits: --buf is enough for --buffers, but --bu also fits --bus and is
// refused as ambiguous. A new row can therefore break an abbreviation that worked before.
const OPTION_SPEC kOptions[] = {
    {EOption::Help, "help", 'h', nullptr},     {EOption::Version, "version", 'V', nullptr},
    {EOption::Json, "json", 0, nullptr},       {EOption::Bus, "bus", 0, "BUS"},
    {EOption::Output, "output", 'o', "PATH"},  {EOption::Frames, "frames", 'n', "N"},
    {EOption::Format, "format", 0, "F"},       {EOption::Buffers, "buffers", 0, "B"},
    {EOption::Timeout, "timeout", 0, "MS"},    {EOption::Inf, "inf", 0, "DIR"},
    {EOption::Debayer, "debayer", 0, nullptr}, {EOption::PacketSize, "packet-size", 0, "S"},
};

// Each EOption value has a row, so the last return is there to give every path a result. An option
// added to the enum without a row would appear as --help in the help texts.
const OPTION_SPEC& OptionOf(EOption id) {
    for (const OPTION_SPEC& option : kOptions) {
        if (option.id == id) {
            return option;
        }
    }
    return kOptions[0];
}

// "-n, --frames N" or "--bus BUS".
std::string OptionSynopsis(const OPTION_SPEC& option) {
    std::string text;
    if (option.shortName != 0) {
        text += std::string("-") + option.shortName + ", ";
    }
    text += std::string("--") + option.longName;
    if (option.valueName != nullptr) {
        text += std::string(" ") + option.valueName;
    }
    return text;
}

// The newline stands without indentation, because OptionLines moves continuation lines to the help
// column itself.
constexpr const char* kBusHelp =
    "look for the camera on that bus only: the bus name as 'portix list' shows\n"
    "it (quote it: 'Filter\\eth1'), or the interface name alone (eth1)";

// An option a command takes, with what it means there.
struct COMMAND_OPTION {
    EOption id;
    const char* help;
};

// What each command takes: its positional arguments, its options and its help.
struct COMMAND_SPEC {
    ECommand command;
    const char* name;
    // Printed right after "portix " in the help and in the messages about argument counts, so it
    // has to begin with the command's own name.
    const char* synopsis;
    // Written without a final full stop, because UsageText adds one in the help of a single
    // command.
    const char* summary;
    // Counts the words after the command, DEVICE included. UsageText reads it too: 1 or more
    // brings in the paragraph about DEVICE, except for setup, whose first word is an action. The 3
    // of set is lowered to 2 in ApplyArguments for a single NAME=VALUE.
    int minArguments;
    int maxArguments;  // -1: no limit
    bool json;         // prints data, so --json goes with it
    std::vector<COMMAND_OPTION> options;
    // Must not be null, since UsageText looks at its first character, and must bring its own final
    // newline.
    const char* details;  // more help after the options; may be empty
};

constexpr const char* kDeviceHelp =
    "DEVICE is a device name, a serial number, an IP address, a MAC address, or the\n"
    "index that 'portix list' shows.\n";

// The order of the rows is the order of the general help. A new row is enough for FindCommand, but
// ApplyArguments takes the first argument of a command it has no case for as DEVICE. The option
// lists leave out --help and --version, which are answered before the lists are checked, and
// --json, which follows from the json field.
const COMMAND_SPEC kCommands[] = {
    {ECommand::Help,
     "help",
     "help [COMMAND]",
     "the tool's help, or one command's",
     0,
     1,
     false,
     {},
     ""},
    {ECommand::List,
     "list",
     "list [--bus BUS]",
     "the buses and the cameras on them",
     0,
     0,
     true,
     {{EOption::Bus, "list that bus only"}},
     "Shows each camera's index, vendor, model, serial number, MAC and IP address,\n"
     "subnet mask and access state; exits with status 1 when the link of every bus is\n"
     "down, so that nothing can be listed.\n"},
    {ECommand::Info,
     "info",
     "info DEVICE",
     "identity, addresses and access state of a camera",
     1,
     1,
     true,
     {{EOption::Bus, kBusHelp}},
     ""},
    {ECommand::Read,
     "read",
     "read DEVICE ADDR [COUNT]",
     "COUNT bytes of camera memory from ADDR (default 4 bytes, at most 65536)",
     2,
     3,
     true,
     {{EOption::Bus, kBusHelp}},
     "ADDR and COUNT are decimal, or hexadecimal after 0x. Words the camera refuses\n"
     "show as ?? and are named with the camera's status; the exit status is then 1.\n"},
    {ECommand::Write,
     "write",
     "write DEVICE ADDR VALUE",
     "writes VALUE to the 32-bit register at ADDR (big-endian, as cameras hold it)",
     3,
     3,
     false,
     {{EOption::Bus, kBusHelp}},
     "ADDR and VALUE are decimal, or hexadecimal after 0x; a negative VALUE (-1) is\n"
     "written in two's complement.\n"},
    {ECommand::Xml,
     "xml",
     "xml DEVICE [-o FILE]",
     "the camera's description file (unzipped), to standard output or FILE",
     1,
     1,
     true,
     {{EOption::Output, "write the file there instead of to standard output"},
      {EOption::Bus, kBusHelp}},
     ""},
    {ECommand::Features,
     "features",
     "features DEVICE",
     "the feature tree: types, access modes, values, ranges, units and entries",
     1,
     1,
     true,
     {{EOption::Bus, kBusHelp}},
     ""},
    {ECommand::Get,
     "get",
     "get DEVICE FEATURE...",
     "the values of features, one line each (type, range and unit with --json)",
     2,
     -1,
     true,
     {{EOption::Bus, kBusHelp}},
     "Several features are read in one call: 'portix get 0 Width Height'.\n"},
    {ECommand::Set,
     "set",
     "set DEVICE FEATURE VALUE | set DEVICE NAME=VALUE...",
     "writes features (a command feature runs with VALUE 'execute')",
     3,
     -1,
     false,
     {{EOption::Bus, kBusHelp}},
     "Several features are written in order in one call: 'portix set 0 Width=320 Height=240'.\n"
     "Negative values need no quoting ('portix set 0 Gain -1'); a value that starts\n"
     "with '-' and is no number goes after '--' ('portix set 0 DeviceUserID -- -cam-').\n"},
    {ECommand::Grab,
     "grab",
     "grab DEVICE [-n N] [-o DIR] [--format tiff|pgm|raw] [--debayer] [--buffers B] "
     "[--timeout MS] [--packet-size auto|N]",
     "acquires N frames (default 10) and saves them in DIR",
     1,
     1,
     true,
     {{EOption::Frames, "frames to acquire (default 10)"},
      {EOption::Output, "save every frame in that folder (frame_000001.tiff, ...)"},
      {EOption::Format, "tiff (default), pgm (PGM/PPM) or raw (the bytes as received)"},
      {EOption::Debayer, "save Bayer frames as RGB images instead of the raw mosaic"},
      {EOption::Buffers,
       "buffers announced to the stream (default: what the frame rate and the\n"
       "resend window need, at least 16)"},
      {EOption::Timeout, "longest wait for one frame in ms (default 5000)"},
      {EOption::PacketSize,
       "auto: the largest packet size the path carries, found with test packets;\n"
       "N: that many bytes (576 to 16380); default: the camera's own"},
      {EOption::Bus, kBusHelp}},
     "Prints frames/s, MB/s and the completed, incomplete and resent counts.\n"
     "10-, 12- and 14-bit frames: TIFF files hold 16-bit samples shifted up to fill 16\n"
     "bits (12-bit values by 4 bits; the image description says by how much and\n"
     "SMaxSampleValue gives the largest value); PGM files keep the camera's values with\n"
     "a maximum of 1023, 4095 or 16383. Bayer frames are saved as the raw mosaic with\n"
     "the pattern in the TIFF description or PGM comment, or as RGB with --debayer.\n"
     "Exit status 3 when a frame was incomplete or missing, 4 when the camera was lost\n"
     "(its heartbeat or stream stopped), 130 when interrupted with Ctrl-C.\n"},
    {ECommand::Setup,
     "setup",
     "setup status|install [--inf DIR]|uninstall|bind IF|unbind IF|lanedrive ACTION [IF]",
     "the capture filter: state, installation and its binding to adapters; 'setup lanedrive "
     "status|install|uninstall|add IF|remove IF': the dedicated-NIC driver and its adapter models",
     1,
     3,
     true,
     {{EOption::Inf,
       "setup install: where svpathd.inf and svpathdm.inf are (default: next to\n"
       "the portix program, else the installed ones in /usr/share/lumenar/inf)"}},
     "  status           is the filter installed, which adapters is it bound to, and\n"
     "                   the link state of each\n"
     "  install          installs the filter (bound to every Ethernet adapter)\n"
     "  uninstall        removes the filter\n"
     "  bind IF          enables the filter on adapter IF (see status for names)\n"
     "  unbind IF        disables it there\n"
     "  lanedrive status|install|uninstall|add IF|remove IF\n"
     "                   the dedicated-NIC driver and the adapters it runs\n"
     "\nChanging the system's network configuration needs root (or "
     "LUMENAR_SYSTEM_REGISTRY\npointing at a writable folder).\n"},
    {ECommand::Config,
     "config",
     "config [list|get NAME|set NAME VALUE|reset]",
     "the transport layer's settings (timeouts, retries, resends, packet-size check)",
     0,
     3,
     true,
     {},
     "  list             every setting with its value\n"
     "  get NAME         one setting's value\n"
     "  set NAME VALUE   changes a setting; it stays for this user's later runs\n"
     "  reset            every setting back to its default\n"
     "\nNAME is the full name (TLC_REGISTER_MTU_CHECK_ENABLED) or the part after\n"
     "TLC_REGISTER_ (MTU_CHECK_ENABLED), in any case; 'config list' shows them all.\n"},
};

// The name must match exactly, including case; unlike long options, commands cannot be shortened.
// The pointer leads into the constant table and stays valid while the program runs.
const COMMAND_SPEC* FindCommand(const std::string& name) {
    for (const COMMAND_SPEC& spec : kCommands) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

const COMMAND_SPEC* SpecOf(ECommand command) {
    for (const COMMAND_SPEC& spec : kCommands) {
        if (spec.command == command) {
            return &spec;
        }
    }
    return nullptr;
}

bool Accepts(const COMMAND_SPEC& spec, EOption id) {
    return std::any_of(spec.options.begin(), spec.options.end(),
                       [&](const COMMAND_OPTION& option) { return option.id == id; });
}

// One option found on the line: what it is, how the user wrote it and its value.
struct GIVEN_OPTION {
    EOption id;
    // The full spelling from kOptions and not the typed one: "--fr 3" is kept as "--frames", so
    // later messages name the real option.
    std::string written;
    std::string value;
};

// The long option that name stands for: exact, or the one option it is a prefix of.
const OPTION_SPEC* FindLongOption(const std::string& name, std::string& error) {
    // The caller must pass error empty: below, a null result with an empty error means that
    // nothing matched, and with a filled one that several options did. A stale message would
    // suppress both the single-letter attempt and the "unknown option" text.
    const OPTION_SPEC* prefixed = nullptr;
    std::string candidates;
    for (const OPTION_SPEC& option : kOptions) {
        const std::string longName = option.longName;
        if (longName == name) {
            return &option;
        }
        if (!name.empty() && longName.rfind(name, 0) == 0) {
            candidates += (candidates.empty() ? "--" : ", --") + longName;
            // The first match is remembered and a second one clears it, which leaves null together
            // with a message: "--f" fits frames and format and ends as "option --f is ambiguous
            // (--frames, --format)".
            prefixed = prefixed == nullptr ? &option : nullptr;
            if (prefixed == nullptr) {
                error = "option --" + name + " is ambiguous (" + candidates + ")";
            }
        }
    }
    // "--n=3": the short option's letter written long, which users try after "-n3".
    if (prefixed == nullptr && error.empty() && name.size() == 1) {
        for (const OPTION_SPEC& option : kOptions) {
            if (option.shortName == name[0]) {
                return &option;
            }
        }
    }
    if (prefixed == nullptr && error.empty()) {
        error = "unknown option --" + name;
    }
    return prefixed;
}

// Reads the option at argv[i] (and its value, which may be the next word).
bool ParseOption(int argc, const char* const* argv, int& i, std::vector<GIVEN_OPTION>& given,
                 std::string& error) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) == 0) {
        const size_t equals = word.find('=');
        // In "--frames=3" the '=' is at position 8, so the name is the 6 characters from position
        // 2. Without '=' the length is npos, which substr takes as everything up to the end.
        const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
        const OPTION_SPEC* option = FindLongOption(name, error);
        if (option == nullptr) {
            return false;
        }
        const std::string written = std::string("--") + option->longName;
        if (option->valueName == nullptr) {
            if (equals != std::string::npos) {
                error = "option " + written + " takes no value";
                return false;
            }
            given.push_back({option->id, written, ""});
            return true;
        }
        // An attached value may be empty, as in "--output="; ApplyOption decides whether the
        // option can live with that.
        if (equals != std::string::npos) {
            given.push_back({option->id, written, word.substr(equals + 1)});
            return true;
        }
        if (i + 1 >= argc) {
            error = "option " + written + " needs a value";
            return false;
        }
        // The next word is the value whatever it starts with, so "--output --json" names a file
        // called --json. Because i is the caller's loop index, advancing it keeps the value from
        // being read a second time as an argument.
        given.push_back({option->id, written, argv[++i]});
        return true;
    }
    // Short options: flags may be bundled ("-hV"); a value is attached ("-n3") or follows.
    for (size_t k = 1; k < word.size(); ++k) {
        const auto found =
            std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const OPTION_SPEC& o) { return o.shortName == word[k]; });
        if (found == std::end(kOptions)) {
            error = "unknown option -" + std::string(1, word[k]);
            return false;
        }
        const std::string written = std::string("-") + found->shortName;
        // A flag lets the loop go on to the next letter, while an option with a value uses up the
        // rest of the word: "-hn3" is -h followed by -n with the value "3".
        if (found->valueName == nullptr) {
            given.push_back({found->id, written, ""});
            continue;
        }
        if (k + 1 < word.size()) {
            given.push_back({found->id, written, word.substr(k + 1)});
        } else if (i + 1 < argc) {
            given.push_back({found->id, written, argv[++i]});
        } else {
            error = "option " + written + " needs a value";
            return false;
        }
        return true;
    }
    return true;
}

bool ParseNumberArgument(const std::string& what, const std::string& text, uint64_t max,
                         uint64_t min, uint64_t& value, std::string& error) {
    // The upper bound is enforced by ParseUnsigned and the lower one here, which is how a frame
    // count of 0 is refused. The content of value counts only when true is returned, since a
    // number below min may already have been stored in it.
    if (!ParseUnsigned(text, max, value) || value < min) {
        error = "bad " + what + " '" + text + "': expected a number from " + std::to_string(min) +
                " to " + std::to_string(max) + " (decimal, or hexadecimal after 0x)";
        return false;
    }
    return true;
}

// A register value: 0 to 0xFFFFFFFF, or -2147483648 to -1 in two's complement.
bool ParseRegisterValue(const std::string& text, uint32_t& value, std::string& error) {
    uint64_t number = 0;
    if (!text.empty() && text[0] == '-' && ParseUnsigned(text.substr(1), 0x80000000u, number)) {
        // The magnitude of -2147483648 is 0x80000000, which does not fit a signed 32-bit integer,
        // so the sign is applied in 64 bits before cutting down to 32: "-1" becomes 0xFFFFFFFF and
        // "-2147483648" becomes 0x80000000.
        value = static_cast<uint32_t>(-static_cast<int64_t>(number));
        return true;
    }
    if (ParseUnsigned(text, 0xFFFFFFFFu, number)) {
        value = static_cast<uint32_t>(number);
        return true;
    }
    error = "bad value '" + text +
            "': expected a 32-bit number, -2147483648 to 4294967295 (decimal, or hexadecimal "
            "after 0x)";
    return false;
}

// Checks the value alone; whether the option suits the command is settled by ParseCommandLine
// beforehand. An option given twice overwrites the first value, so the last one on the line
// counts. The switch names each EOption and has no default, which lets a compiler warn about an
// option added without a case.
bool ApplyOption(const GIVEN_OPTION& option, CLI_OPTIONS& out, std::string& error) {
    const std::string& value = option.value;
    uint64_t number = 0;
    switch (option.id) {
        case EOption::Help:
            out.help = true;
            return true;
        case EOption::Version:
            out.version = true;
            return true;
        case EOption::Json:
            out.json = true;
            return true;
        case EOption::Debayer:
            out.debayer = true;
            return true;
        case EOption::Output:
            if (value.empty()) {
                error = option.written + " needs a file or folder name";
                return false;
            }
            out.output = value;
            return true;
        case EOption::Frames:
            if (!ParseNumberArgument("frame count", value, kMaxFrames, 1, number, error)) {
                return false;
            }
            out.frames = static_cast<uint32_t>(number);
            return true;
        case EOption::Buffers:
            if (!ParseNumberArgument("buffer count", value, kMaxBuffers, 1, number, error)) {
                return false;
            }
            out.buffers = static_cast<uint32_t>(number);
            return true;
        case EOption::Timeout:
            // The longest wait accepted is one hour, 3600000 ms, and 0 is refused.
            if (!ParseNumberArgument("timeout", value, 3600000, 1, number, error)) {
                return false;
            }
            out.timeoutMs = static_cast<uint32_t>(number);
            return true;
        case EOption::Format: {
            // Compared in lower case, so TIFF works too, while the error below quotes the word as
            // the user typed it.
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
            return true;
        }
        case EOption::Inf:
            out.infFolder = value;
            return true;
        case EOption::Bus:
            if (value.empty()) {
                error = "--bus needs a bus name";
                return false;
            }
            out.bus = value;
            return true;
        case EOption::PacketSize:
            // Has to come before the number parser, which would reject the word. That parser's
            // message speaks of numbers only, which is why ", or auto" is appended to it further
            // down.
            if (ToLower(value) == "auto") {
                out.packetSize = kPacketSizeAuto;
                return true;
            }
            if (!ParseNumberArgument("packet size", value, kMaxPacketSize, kMinPacketSize, number,
                                     error)) {
                error += ", or auto";
                return false;
            }
            out.packetSize = static_cast<uint32_t>(number);
            return true;
    }
    return true;
}

// config [list | get NAME | set NAME VALUE | reset]
bool ApplyConfigArguments(const std::vector<std::string>& arguments, CLI_OPTIONS& out,
                          std::string& error) {
    const std::string action = arguments.empty() ? "list" : arguments[0];
    const size_t count = arguments.size();
    const struct {
        const char* name;
        EConfigAction action;
        size_t words;  // with the action itself
    } actions[] = {{"list", EConfigAction::List, 1},
                   {"get", EConfigAction::Get, 2},
                   {"set", EConfigAction::Set, 3},
                   {"reset", EConfigAction::Reset, 1}};
    for (const auto& known : actions) {
        if (action != known.name) {
            continue;
        }
        // count includes the action word, so "get NAME" is 2. Without any words the action became
        // "list" while count stayed 0; exempting 0 from the lower bound keeps a plain 'portix
        // config' from ending in the usage error.
        if (count > known.words || (count != 0 && count < known.words)) {
            error = "usage: portix config [list|get NAME|set NAME VALUE|reset]";
            return false;
        }
        out.configAction = known.action;
        out.configName = count > 1 ? arguments[1] : std::string();
        out.configValue = count > 2 ? arguments[2] : std::string();
        // The json field in kCommands allows --json for config as a whole, and this narrows it to
        // the two actions that show settings. It works because out.json was stored before the
        // arguments are looked at.
        if (out.json && known.action != EConfigAction::List && known.action != EConfigAction::Get) {
            error = "--json goes with config list and config get only";
            return false;
        }
        return true;
    }
    error = "unknown config action '" + action + "': expected list, get, set or reset";
    return false;
}

// 'setup lanedrive ACTION [IF]'.
bool ApplyLanedriveArguments(const std::vector<std::string>& arguments, CLI_OPTIONS& out,
                             std::string& error) {
    // arguments[0] is the word lanedrive itself. A missing action becomes an empty string, which
    // the test below refuses as unknown.
    const std::string action = arguments.size() > 1 ? arguments[1] : "";
    const bool needsInterface = action == "add" || action == "remove";
    if (action != "status" && action != "install" && action != "uninstall" && !needsInterface) {
        error = "unknown setup lanedrive action '" + action +
                "': expected status, install, uninstall, add or remove";
        return false;
    }
    // With an interface name there are three words, as in "lanedrive add eth1". The one comparison
    // catches both a missing name after add or remove and a surplus word after the other actions;
    // more than three words were already refused by the limit in kCommands.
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
    // The word lanedrive is dropped: "lanedrive add eth1" is handed on as "add" and "eth1".
    out.lanedriveArguments.assign(arguments.begin() + 1, arguments.end());
    return true;
}

bool ApplySetupArguments(const std::vector<std::string>& arguments, CLI_OPTIONS& out,
                         std::string& error, const char* synopsis) {
    // The row of setup demands at least one argument, so the first one exists. lanedrive branches
    // off before the length check because it may have three words, where the other actions have
    // two at most.
    const std::string& action = arguments[0];
    if (action == "lanedrive") {
        return ApplyLanedriveArguments(arguments, out, error);
    }
    if (arguments.size() > 2) {
        error = std::string("too many arguments; usage: portix ") + synopsis;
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
    // Refuses "setup bind" for want of a name and "setup status eth1" for a word too many. Passing
    // it also guarantees that arguments[1] exists when the interface name is read below.
    if (needsInterface != (arguments.size() == 2)) {
        error = needsInterface ? "setup " + action + " needs an interface name"
                               : "setup " + action + " takes no further argument";
        return false;
    }
    if (needsInterface) {
        out.interfaceName = arguments[1];
    }
    // The option lists in kCommands belong to setup as a whole, so the limits for a single action
    // are applied here, on options that ParseCommandLine has already stored in out.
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

// set's features: "FEATURE VALUE", or one "NAME=VALUE" per word.
bool ApplySetArguments(const std::vector<std::string>& arguments, CLI_OPTIONS& out,
                       std::string& error) {
    // ApplyArguments lets no fewer than two words through, so arguments[1] exists. This word alone
    // picks the form: in "set 0 Label a=b" it holds no '=', so "a=b" is a plain value. A leading
    // '=' leaves no name before it and also means the FEATURE VALUE form.
    const size_t firstEquals = arguments[1].find('=');
    if (firstEquals == std::string::npos || firstEquals == 0) {
        if (arguments.size() != 3) {
            error = "usage: portix set DEVICE FEATURE VALUE, or portix set DEVICE NAME=VALUE...";
            return false;
        }
        out.features.emplace_back(arguments[1], arguments[2]);
        return true;
    }
    for (size_t i = 1; i < arguments.size(); ++i) {
        const size_t equals = arguments[i].find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected NAME=VALUE, got '" + arguments[i] + "'";
            return false;
        }
        // The split is at the first '=', so "Label=a=b" gives the value "a=b" and "Label=" an
        // empty value. Pairs are kept in the order typed, which the help of set promises for
        // writing.
        out.features.emplace_back(arguments[i].substr(0, equals), arguments[i].substr(equals + 1));
    }
    return true;
}

bool ApplyArguments(const COMMAND_SPEC& spec, const std::vector<std::string>& arguments,
                    CLI_OPTIONS& out, std::string& error) {
    const int count = static_cast<int>(arguments.size());
    const bool tooMany = spec.maxArguments >= 0 && count > spec.maxArguments;
    // set takes "FEATURE VALUE" or NAME=VALUE words: two words may be one assignment.
    const int minimum = spec.command == ECommand::Set && count == 2 &&
                                arguments[1].find('=') != std::string::npos &&
                                arguments[1][0] != '='
                            ? 2
                            : spec.minArguments;
    // "set 0 Width=320" is complete with two words, while "set 0 Width" is still missing its
    // value. The code after this check indexes arguments relying on these counts, so lowering a
    // minimum in kCommands means looking at each index used for that command.
    if (count < minimum || tooMany) {
        error = std::string(count < minimum ? "missing" : "too many") +
                " arguments; usage: portix " + spec.synopsis;
        return false;
    }
    uint64_t number = 0;
    // Commands whose first word is not a DEVICE return from this switch. The remaining ones need
    // at least one argument, which makes arguments[0] below valid; a new command without a DEVICE
    // needs its case here.
    switch (spec.command) {
        case ECommand::Setup:
            return ApplySetupArguments(arguments, out, error, spec.synopsis);
        case ECommand::List:
            return true;
        case ECommand::Config:
            return ApplyConfigArguments(arguments, out, error);
        case ECommand::Help:
            if (count == 1) {
                const COMMAND_SPEC* topic = FindCommand(arguments[0]);
                if (topic == nullptr) {
                    error = "no command '" + arguments[0] + "'";
                    return false;
                }
                out.helpTopic = topic->command;
            }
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
                return ParseRegisterValue(arguments[2], out.value, error);
            }
            if (count == 3) {
                if (!ParseNumberArgument("byte count", arguments[2], kMaxReadBytes, 1, number,
                                         error)) {
                    return false;
                }
                out.count = static_cast<uint32_t>(number);
            }
            // Added in 64 bits, because in 32 bits the sum could wrap to a small number and pass.
            // Four bytes at 0xFFFFFFFC end exactly at 0x100000000 and are accepted; at 0xFFFFFFFD
            // they would go one byte too far. Without a COUNT on the line, out.count still holds
            // its default.
            if (uint64_t{out.address} + out.count > 0x100000000ull) {
                error = "the range goes past the end of the 32-bit address space";
                return false;
            }
            return true;
        case ECommand::Get:
            for (size_t i = 1; i < arguments.size(); ++i) {
                // get uses the same list of pairs as set and leaves the value half empty.
                out.features.emplace_back(arguments[i], std::string());
            }
            return true;
        case ECommand::Set:
            return ApplySetArguments(arguments, out, error);
        default:
            return true;
    }
}

std::string OptionLines(const std::vector<COMMAND_OPTION>& options) {
    std::string text;
    for (const COMMAND_OPTION& option : options) {
        std::string line = "  " + OptionSynopsis(OptionOf(option.id));
        // Help starts at column 22. "  -o, --output PATH" has 19 characters and is filled up to
        // 22; an entry of more than 20 would push its first help line to the right, with two
        // spaces kept between them.
        line.resize(std::max<size_t>(line.size() + 2, 22), ' ');
        std::string help = option.help;
        // Indents each continuation line to the same column. The search resumes behind the newline
        // just handled, and the inserted spaces hold no newline, so the loop ends.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, std::string(22, ' '));
        }
        text += line + help + "\n";
    }
    return text;
}

}  // namespace

// Tells ParseCommandLine that a word starting with '-' is a value and not an option. It judges the
// shape only: "-1", "-.5", "-0x1F" and "-1e-3" pass, "-n3" fails at its second character and "-1g"
// at its last. A word like "-1-2" passes as well and is left to whoever parses the value.
bool IsNegativeNumber(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') {
        return false;
    }
    const char next = word[1];
    // The cast matters because isdigit is undefined for negative values other than EOF, which a
    // signed char holds for bytes above 0x7F.
    if (!std::isdigit(static_cast<unsigned char>(next)) && next != '.') {
        return false;
    }
    // Digits, a hexadecimal prefix, a decimal point or an exponent: nothing an option spells.
    return std::all_of(word.begin() + 1, word.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X' || c == '.' ||
               c == '-' || c == '+';
    });
}

const char* CommandName(ECommand command) {
    // A command without a row in kCommands gets the program's own name, so the result is never
    // null.
    const COMMAND_SPEC* spec = SpecOf(command);
    return spec != nullptr ? spec->name : "portix";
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

std::string VersionText() {
    return std::string("portix ") + PORTIX_VERSION + "\n";
}

// A command with a row gets its own help, put together from that row; any other value gets the
// general text with the list of commands and the exit statuses.
std::string UsageText(ECommand command) {
    if (const COMMAND_SPEC* spec = SpecOf(command); spec != nullptr) {
        std::string text = std::string("Usage: portix ") + spec->synopsis +
                           (spec->json ? " [--json]" : "") + "\n" + spec->summary + ".\n";
        if (spec->minArguments >= 1 && command != ECommand::Setup) {
            text += std::string("\n") + kDeviceHelp;
        }
        // A copy, because the lines for --json and --help are added for display while the table
        // itself is constant.
        std::vector<COMMAND_OPTION> options = spec->options;
        if (spec->json) {
            options.push_back({EOption::Json, "print the data as JSON"});
        }
        options.push_back({EOption::Help, "this text"});
        text += "\nOptions:\n" + OptionLines(options);
        if (spec->details[0] != '\0') {
            text += std::string("\n") + spec->details;
        }
        return text;
    }
    std::string text =
        "Usage: portix COMMAND [ARGUMENTS] [OPTIONS]\n"
        "GigE Vision cameras from the shell, through the Portix transport library.\n"
        "\nCommands:\n";
    for (const COMMAND_SPEC& spec : kCommands) {
        text += "  " + std::string(spec.synopsis) + "\n      " + spec.summary + "\n";
    }
    // ip has no row in kCommands, so the loop above does not print it and its lines are written
    // out here.
    text +=
        "  ip scan|force|persist|auto ...\n      IP configuration of the cameras found by "
        "broadcast (see 'portix ip --help')\n";
    text += std::string("\n") + kDeviceHelp +
            "\nOptions of every command that works on a camera:\n" +
            OptionLines({{EOption::Bus, kBusHelp},
                         {EOption::Json, "print the data as JSON (commands that print data)"},
                         {EOption::Help, "this text; 'portix help COMMAND' for one command"},
                         {EOption::Version, "the program's version"}}) +
            "\nOptions may stand anywhere after the command; '--' ends them. Negative numbers\n"
            "are values, not options: 'portix set 0 Gain -1', 'portix write 0 0x938 -1'.\n"
            "\nExit status: 0 success, 1 failure, 2 unusable command line, 3 grab with\n"
            "incomplete or missing frames, 4 the camera did not answer or was lost,\n"
            "130 grab interrupted (Ctrl-C).\n";
    return text;
}

bool ParseCommandLine(int argc, const char* const* argv, CLI_OPTIONS& out, std::string& error) {
    // Nothing of an earlier call survives in out. error is not cleared, though, and FindLongOption
    // depends on it being empty when parsing starts.
    out = CLI_OPTIONS{};
    const COMMAND_SPEC* spec = nullptr;
    std::vector<std::string> arguments;
    // Options wait here until the whole line is read, since their command may come after them, as
    // in 'portix --json list'.
    std::vector<GIVEN_OPTION> given;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        // Only the first "--" is swallowed; a second one is an ordinary argument.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is an argument, and so is a negative number, which lets 'set 0 Gain -1' work
        // without "--". Once "--" was seen, nothing counts as an option any more.
        const bool isOption =
            !optionsEnded && word.size() > 1 && word[0] == '-' && !IsNegativeNumber(word);
        if (isOption) {
            if (!ParseOption(argc, argv, i, given, error)) {
                return false;
            }
        } else if (spec == nullptr) {
            spec = FindCommand(word);
            if (spec == nullptr) {
                error = "unknown command '" + word + "'";
                return false;
            }
            out.command = spec->command;
        } else {
            arguments.push_back(word);
        }
    }
    // --help and --version answer whatever else the line holds.
    for (const GIVEN_OPTION& option : given) {
        if (option.id == EOption::Help || option.id == EOption::Version) {
            ApplyOption(option, out, error);
        }
    }
    // Returning before the checks below means that 'portix --version' needs no command and 'portix
    // read --help' no DEVICE. An unknown command or a malformed option has already failed in the
    // loop above, even with --help on the line.
    if (out.help || out.version) {
        return true;
    }
    if (spec == nullptr) {
        error = "no command given";
        return false;
    }
    for (const GIVEN_OPTION& option : given) {
        // --json appears in no option list of kCommands, so it has to be tested against the json
        // field before Accepts could refuse it.
        if (option.id == EOption::Json) {
            if (!spec->json) {
                error =
                    std::string("--json does not go with ") + spec->name + ", which prints no data";
                return false;
            }
        } else if (!Accepts(*spec, option.id)) {
            error = "option " + option.written + " does not go with " + spec->name;
            return false;
        }
        if (!ApplyOption(option, out, error)) {
            return false;
        }
    }
    // Must follow the options: the setup and config checks compare out.json and out.infFolder with
    // the chosen action, and before the loop above both would still hold their defaults.
    return ApplyArguments(*spec, arguments, out, error);
}

}  // namespace portixcli
