/*
 * Recognises and parses the 'portix ip' command lines and produces their usage texts. One table of
 * actions drives the lookup of the action word, the check of the argument count and the help.
 * Parsing first collects words and options in whatever order they come, then checks them against
 * the action's row, and only then converts the address arguments. Whether a DEVICE exists is left
 * to the command that runs later.
 */
#include "tools/portix/IpCommandLine.h"

#include <vector>

#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// A row of the action table. The argument counts leave out the action word and the options.
// summary must start with a lower-case ASCII letter and have no final full stop, as IpUsageText
// capitalises it and adds the stop.
struct IP_ACTION_SPEC {
    EIpAction action;
    const char* name;
    const char* synopsis;
    const char* summary;
    int minArguments;
    int maxArguments;
};

// EIpAction::None has no row, which makes IpUsageText fall back to the general text. A new action
// also needs its case in IpActionName and RunIp, and its name in the "expected scan, ..."
// messages. One that takes arguments must require at least two, because the parser reads DEVICE
// and IP/PREFIX together.
const IP_ACTION_SPEC kActions[] = {
    {EIpAction::Scan, "scan", "ip scan [--bus BUS]",
     "lists the cameras that answer a discovery broadcast, also those on foreign subnets,\n"
     "      with their settings checked against the adapter",
     0, 0},
    {EIpAction::Force, "force", "ip force MAC IP/PREFIX [GATEWAY] [--bus BUS]",
     "gives the camera with that MAC a temporary address (FORCEIP; not stored in the camera)", 2,
     3},
    {EIpAction::Persist, "persist",
     "ip persist DEVICE IP/PREFIX [GATEWAY] [--dhcp on|off] [--name NAME] [--bus BUS]",
     "stores the camera's persistent IP settings and switches persistent IP on", 2, 3},
    {EIpAction::Auto, "auto", "ip auto [--bus BUS]",
     "gives every camera a temporary address on its adapter's subnet (AutoConfig)", 0, 0},
};

const IP_ACTION_SPEC* FindAction(const std::string& name) {
    for (const IP_ACTION_SPEC& spec : kActions) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

// Needs both parts: a bare address is refused, and so is a prefix of 0 or one starting with "0x".
// out.ip may already be written when this fails.
bool ParseAddressWithPrefix(const std::string& text, IP_OPTIONS& out, std::string& error) {
    const size_t slash = text.find('/');
    uint64_t prefix = 0;
    if (slash == std::string::npos || !ParseIpv4(text.substr(0, slash), out.ip) ||
        !ParseUnsigned(text.substr(slash + 1), 32, prefix) || prefix == 0 ||
        text.substr(slash + 1).rfind("0x", 0) == 0) {
        error = "bad address '" + text + "': expected IP/PREFIX, for example 192.168.1.20/24";
        return false;
    }
    // For /24, 0xFFFFFFFF >> 24 is 0xFF and its complement 255.255.255.0. A 32-bit value must not
    // be shifted by 32, so /32 is set directly.
    out.subnetMask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    return true;
}

}  // namespace

const char* IpActionName(EIpAction action) {
    switch (action) {
        case EIpAction::Scan:
            return "ip scan";
        case EIpAction::Force:
            return "ip force";
        case EIpAction::Persist:
            return "ip persist";
        case EIpAction::Auto:
            return "ip auto";
        case EIpAction::None:
            break;
    }
    return "ip";
}

// Keeps what follows the last backslash; a plain interface name or address has none and passes
// unchanged.
std::string AdapterNameOfBus(const std::string& bus) {
    const size_t slash = bus.rfind('\\');
    return slash == std::string::npos ? bus : bus.substr(slash + 1);
}

// The first word that is neither an option nor an option's value decides: 'portix --bus eth0 ip
// scan' is an ip line, 'portix grab ip' is not.
bool IsIpCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        // The list includes options of other commands, which the ip parser refuses; without it,
        // the value in '-o ip grab' would pass for the command.
        if (word.size() > 1 && word[0] == '-') {
            // Skip the value of an option that takes one, written apart.
            if (word.find('=') == std::string::npos &&
                (word == "--bus" || word == "-o" || word == "-n" || word == "--format" ||
                 word == "--buffers" || word == "--timeout" || word == "--inf")) {
                ++i;
            }
            continue;
        }
        return word == "ip";
    }
    return false;
}

std::string IpUsageText(EIpAction action) {
    for (const IP_ACTION_SPEC& spec : kActions) {
        if (spec.action == action) {
            std::string summary = spec.summary;
            // Turns "lists the cameras" into "Lists the cameras".
            summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
            std::string text =
                std::string("Usage: portix ") + spec.synopsis + " [--json]\n" + summary + ".\n";
            if (action == EIpAction::Persist) {
                text +=
                    "\nDEVICE is the camera's MAC address, its IP address or its index in\n"
                    "'portix ip scan'. GATEWAY defaults to 0.0.0.0; --dhcp and --name default to\n"
                    "what the camera has now.\n";
            }
            return text;
        }
    }
    std::string text =
        "Usage: portix ip ACTION [ARGUMENTS] [--bus BUS] [--json] [--help]\n"
        "Finds cameras by broadcast and sets their IP configuration.\n\nActions:\n";
    for (const IP_ACTION_SPEC& spec : kActions) {
        text += std::string("  ") + spec.synopsis + "\n      " + spec.summary + "\n";
    }
    text +=
        "\n  --bus BUS  one adapter only: its interface name, address or bus name (default:\n"
        "             every adapter with an IPv4 address)\n"
        "  --json     print the data as JSON\n";
    return text;
}

// Resets out first, so nothing of an earlier parse survives. After a false return out may be
// partly filled and only error counts.
bool ParseIpCommandLine(int argc, const char* const* argv, IP_OPTIONS& out, std::string& error) {
    out = IP_OPTIONS{};
    bool seenIp = false;
    const IP_ACTION_SPEC* spec = nullptr;
    std::vector<std::string> arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i] != nullptr ? argv[i] : "";
        // An empty word or a lone "-" counts as a plain word, as does everything after "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            if (!seenIp) {
                seenIp = word == "ip";
                if (!seenIp) {
                    error = "unknown command '" + word + "'";
                    return false;
                }
            } else if (spec == nullptr) {
                spec = FindAction(word);
                if (spec == nullptr) {
                    error =
                        "unknown ip action '" + word + "': expected scan, force, persist or auto";
                    return false;
                }
                out.action = spec->action;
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
        const size_t equals = word.find('=');
        // Splits at the first '=', so --name=a=b yields "a=b"; the value must be taken before word
        // is cut. --help and --json were compared whole above, so --json=1 ends as an unknown
        // option.
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        } else if (word == "--bus" || word == "--dhcp" || word == "--name") {
            if (i + 1 >= argc) {
                error = "option " + word + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, even with a leading dash.
            value = argv[++i];
        }
        if (word == "--bus") {
            // An empty bus means all adapters to RunIp, so '--bus=' with nothing behind it would
            // widen the command instead of limiting it.
            if (value.empty()) {
                error = "--bus needs an adapter or bus name";
                return false;
            }
            out.bus = value;
        } else if (word == "--dhcp") {
            if (value != "on" && value != "off") {
                error = "bad value '" + value + "' for --dhcp: expected on or off";
                return false;
            }
            out.dhcp = value == "on";
        } else if (word == "--name") {
            // Counts bytes, not characters: an umlaut in UTF-8 takes two.
            if (value.size() > kMaxUserDefinedNameBytes) {
                error = "--name takes at most 16 bytes (UTF-8); '" + value + "' has " +
                        std::to_string(value.size());
                return false;
            }
            out.name = value;
        } else {
            error = "unknown option " + word;
            return false;
        }
    }
    // Help needs neither action nor arguments, but an unknown option or a bad value in the loop
    // still fails.
    if (out.help) {
        return true;
    }
    if (spec == nullptr) {
        error = "no ip action given: expected scan, force, persist or auto";
        return false;
    }
    // Tests whether the options were given, not their values, so '--dhcp off' is refused here too.
    if ((out.dhcp || out.name) && spec->action != EIpAction::Persist) {
        error = std::string(out.dhcp ? "--dhcp" : "--name") + " goes with ip persist only";
        return false;
    }
    const int count = static_cast<int>(arguments.size());
    if (count < spec->minArguments || count > spec->maxArguments) {
        error = std::string(count < spec->minArguments ? "missing" : "too many") +
                " arguments; usage: portix " + spec->synopsis;
        return false;
    }
    // Scan and auto end here. For the others the table guarantees two or three arguments, which
    // the indexing below relies on.
    if (count == 0) {
        return true;
    }
    out.device = arguments[0];
    uint8_t mac[6];
    // Only the form is checked and the bytes are dropped; FindCamera parses the text again. Force
    // thus never selects by index or IP address, while persist leaves all three forms to
    // FindCamera.
    if (spec->action == EIpAction::Force && !ParseMac(out.device, mac)) {
        error =
            "bad MAC address '" + out.device + "': expected six hex pairs like 00:30:53:0A:0B:0C";
        return false;
    }
    if (out.device.empty()) {
        error = "the DEVICE argument is empty";
        return false;
    }
    if (!ParseAddressWithPrefix(arguments[1], out, error)) {
        return false;
    }
    // Without a third argument the gateway keeps its default from the reset at the top.
    if (count == 3 && !ParseIpv4(arguments[2], out.gateway)) {
        error = "bad gateway '" + arguments[2] + "': expected an IPv4 address";
        return false;
    }
    return true;
}

}  // namespace portixcli
