// The command line of 'portix ip', the IP configuration commands:
//
//   portix ip scan [--bus BUS]
//   portix ip force MAC IP/PREFIX [GATEWAY] [--bus BUS]
//   portix ip persist DEVICE IP/PREFIX [GATEWAY] [--dhcp on|off] [--name NAME] [--bus BUS]
//   portix ip auto [--bus BUS]
//
// each with --json and --help. They speak GVCP themselves (discovery broadcasts, FORCEIP,
// persistent settings under control privilege), so they also reach cameras whose address
// does not fit the adapter, which the transport layer cannot open. Parsing is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace portixcli {

// The camera's user-defined name register holds 16 bytes.
inline constexpr size_t kMaxUserDefinedNameBytes = 16;

enum class EIpAction { None, Scan, Force, Persist, Auto };

struct IP_OPTIONS {
    EIpAction action = EIpAction::None;
    bool help = false;
    bool json = false;
    std::string bus;     // adapter: interface name, address or bus name ("Filter\eth0")
    std::string device;  // force: a MAC; persist: MAC, IP or index of 'portix ip scan'
    uint32_t ip = 0;     // host order
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    std::optional<bool> dhcp;
    std::optional<std::string> name;
};

// True when the first word that is not an option is "ip": the line belongs to 'portix ip'.
bool IsIpCommandLine(int argc, const char* const* argv);

// False with a one-line reason when the line cannot be used.
bool ParseIpCommandLine(int argc, const char* const* argv, IP_OPTIONS& out, std::string& error);

std::string IpUsageText(EIpAction action);
const char* IpActionName(EIpAction action);  // "ip scan", ...

// The interface name a --bus value means: the part after the last backslash of a bus name.
std::string AdapterNameOfBus(const std::string& bus);

}  // namespace portixcli
