// The command line of the portix tool, parsed into one record. Parsing is pure: it checks
// the shape of the line (command, arguments, options and their ranges) and nothing that
// needs a camera.
//
// Options follow getopt_long's rules: they may stand anywhere after the command, "--" ends
// them, a value is attached ("-n3", "--frames=3") or the next word ("-n 3", "--frames 3"),
// and a long option may be shortened while it stays unambiguous ("--form pgm"). A word that
// reads as a negative number ("-1", "-0x10", "-2.5") is a value, never an option, so
// "portix set 0 Gain -1" needs no "--".
//
// Every command is one row of a table (name, arguments, options, help); a new command adds
// a row and a runner, and its help and option checks come with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace portixcli {

enum class ECommand {
    None,
    Help,
    List,
    Info,
    Read,
    Write,
    Xml,
    Features,
    Get,
    Set,
    Grab,
    Setup,
    Config
};
enum class ESetupAction { Status, Install, Uninstall, Bind, Unbind, Lanedrive };
enum class EConfigAction { List, Get, Set, Reset };
enum class EImageFormat { Tiff, Pgm, Raw };

// Exit statuses of the tool.
enum EXIT_STATUS {
    EXIT_OK = 0,
    EXIT_FAILED = 1,         // the operation failed
    EXIT_USAGE = 2,          // the command line is not usable
    EXIT_INCOMPLETE = 3,     // grab: frames were incomplete or missing
    EXIT_NOT_ANSWERING = 4,  // the camera did not answer (timeout) or was lost
    EXIT_INTERRUPTED = 130,  // grab: stopped by Ctrl-C (SIGINT) or SIGTERM
};

inline constexpr uint64_t kMaxReadBytes = 65536;
inline constexpr uint64_t kMaxFrames = 100000000;
inline constexpr uint32_t kDefaultFrames = 10;
// 0: as many as the frame rate and the resend window need (at least kMinAutoBuffers).
inline constexpr uint32_t kDefaultBuffers = 0;
inline constexpr uint32_t kMinAutoBuffers = 16;
inline constexpr uint32_t kMaxBuffers = 1024;
inline constexpr uint32_t kDefaultTimeoutMs = 5000;
// grab --packet-size: the camera's own (none), negotiated (auto) or a number of bytes.
inline constexpr uint32_t kPacketSizeCamera = 0;
inline constexpr uint32_t kPacketSizeAuto = 0xFFFFFFFF;
inline constexpr uint32_t kMinPacketSize = 576;
inline constexpr uint32_t kMaxPacketSize = 16380;

struct CLI_OPTIONS {
    ECommand command = ECommand::None;
    bool help = false;     // --help: usage of the command (or of the tool)
    bool version = false;  // --version
    bool json = false;
    ECommand helpTopic = ECommand::None;  // 'portix help COMMAND'
    std::string device;
    std::string bus;  // --bus: search that bus only
    uint32_t address = 0;
    uint32_t count = 4;  // read: bytes
    uint32_t value = 0;  // write: the register value
    // get: the features to read; set: name and value of each feature to write, in order.
    std::vector<std::pair<std::string, std::string>> features;
    std::string output;  // xml: file; grab: folder
    uint32_t frames = kDefaultFrames;
    uint32_t buffers = kDefaultBuffers;
    uint32_t timeoutMs = kDefaultTimeoutMs;  // grab: longest wait for one frame
    EImageFormat format = EImageFormat::Tiff;
    bool debayer = false;  // grab: save Bayer frames as RGB
    ESetupAction setupAction = ESetupAction::Status;
    std::string interfaceName;  // setup bind/unbind
    std::string infFolder;      // setup install: where svpathd.inf and svpathdm.inf are
    std::vector<std::string> lanedriveArguments;  // setup lanedrive ACTION [IF]
    uint32_t packetSize = kPacketSizeCamera;      // grab --packet-size
    EConfigAction configAction = EConfigAction::List;
    std::string configName;   // config get/set: a transport-layer register
    std::string configValue;  // config set
};

// False with a one-line reason when the line cannot be used.
bool ParseCommandLine(int argc, const char* const* argv, CLI_OPTIONS& out, std::string& error);

// The tool's usage (ECommand::None) or one command's.
std::string UsageText(ECommand command);
// "portix 1.0.0".
std::string VersionText();
const char* CommandName(ECommand command);
const char* ImageFormatName(EImageFormat format);  // "tiff", "pgm", "raw"

// True for "-1", "-0x1F", "-2.5", "-1e-3": words that are values even where options may
// stand.
bool IsNegativeNumber(const std::string& word);

}  // namespace portixcli
