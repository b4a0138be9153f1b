#include "tools/vcam/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "gev/PixelFormats.h"
#include "tools/vcam/CameraDevice.h"
#include "tools/vcam/FramePattern.h"
#include "tools/vcam/UdpSocket.h"

#ifndef VCAM_VERSION
#define VCAM_VERSION "0.0.0"
#endif

namespace vcam {

namespace {

constexpr uint32_t kMaxDimension = 16384;
constexpr uint64_t kMaxFrameBytes = 256ull << 20;

template <class T>
bool ParseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    int base = 10;
    const char* begin = text.data();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    const auto result = std::from_chars(begin, end, value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool ParseMacAddress(const std::string& text, uint8_t mac[6]) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        if (i != 0 && text[3 * i - 1] != ':') {
            return false;
        }
        const auto result =
            std::from_chars(text.data() + 3 * i, text.data() + 3 * i + 2, mac[i], 16);
        if (result.ec != std::errc() || result.ptr != text.data() + 3 * i + 2) {
            return false;
        }
    }
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

bool IsContiguousMask(uint32_t mask) {
    // Ones then zeros: the inverted mask plus one is a power of two (or zero for all ones).
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0 && mask != 0;
}

std::string VersionText() {
    return std::string("vcam ") + VCAM_VERSION + "\n";
}

std::string UsageText() {
    return "Usage: vcam --interface IF | --address IP [options]\n"
           "A virtual GigE Vision camera: answers GVCP on UDP port 3956, streams GVSP.\n"
           "\n"
           "  --interface IF        own the network interface IF (its address, broadcasts,\n"
           "                        FORCEIP); needs root or CAP_NET_RAW/CAP_NET_ADMIN\n"
           "  --address IP          serve the one local address IP\n"
           "  --netmask MASK        subnet mask with --address (default 255.255.255.0)\n"
           "  --port N              GVCP port (default 3956; 0 picks a free one)\n"
           "  --serial S            serial number, at most 16 characters (default VC000001)\n"
           "  --width W             image width, a multiple of 4 (default 640)\n"
           "  --height H            image height, even (default 480)\n"
           "  --pixel-format F      Mono8, Mono12Packed, Mono16, BayerGR8, BayerRG8, BayerGB8,\n"
           "                        BayerBG8, BayerGR12, RGB8Packed or YUV422Packed (default "
           "Mono8)\n"
           "  --fps R               frames per second, 0 for as fast as possible (default 30)\n"
           "  --loss PERMILLE       drop this many of every 1000 stream packets (default 0)\n"
           "  --reorder PERMILLE    send this many of every 1000 packets late (default 0)\n"
           "  --duplicate PERMILLE  send this many of every 1000 packets twice (default 0)\n"
           "  --burst N             each loss drops N packets in a row (default 1)\n"
           "  --seed N              seed of the packet fault injector (default 1)\n"
           "  --zip                 serve the description file zipped\n"
           "  --refuse-control      deny every request for control (as when another\n"
           "                        application holds it)\n"
           "  --mac XX:XX:XX:XX:XX:XX  the camera's MAC (default: derived from the serial)\n"
           "  --model TEXT          model name, at most 32 characters, may be empty\n"
           "                        (default VirtualCamera)\n"
           "  --limited-broadcast-only  answer discovery only when sent to 255.255.255.255\n"
           "  --trailer-zero-lines  report 0 lines in every trailer\n"
           "  --no-test-packets     fire no test packet when the packet size register asks\n"
           "  --help                show this text\n"
           "  --version             show the program's version\n"
           "\n"
           "Stops cleanly on SIGINT or SIGTERM.\n";
}

bool ParseCommandLine(int argc, const char* const* argv, COMMAND_LINE& out, std::string& error) {
    out = COMMAND_LINE{};
    CAMERA_CONFIG& config = out.config;
    bool haveAddress = false;
    bool haveMask = false;
    static const char* const kValueOptions[] = {
        "--interface", "--address",      "--netmask", "--port", "--serial",  "--width",
        "--height",    "--pixel-format", "--fps",     "--loss", "--reorder", "--duplicate",
        "--burst",     "--seed",         "--mac",     "--model"};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            out.help = true;
            return true;
        }
        if (option == "--version") {
            out.version = true;
            return true;
        }
        if (option == "--zip") {
            config.zipDescription = true;
            continue;
        }
        if (option == "--refuse-control") {
            config.refuseControl = true;
            continue;
        }
        if (option == "--limited-broadcast-only") {
            config.discoveryLimitedBroadcastOnly = true;
            continue;
        }
        if (option == "--trailer-zero-lines") {
            config.trailerZeroLines = true;
            continue;
        }
        if (option == "--no-test-packets") {
            config.noTestPackets = true;
            continue;
        }
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), option) ==
            std::end(kValueOptions)) {
            error = option.size() > 1 && option[0] == '-' ? "unknown option " + option
                                                          : "unexpected argument '" + option + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        auto bad = [&](const std::string& why) {
            error = "bad value '" + value + "' for " + option + ": " + why;
            return false;
        };
        uint32_t number = 0;
        if (option == "--interface") {
            if (value.empty() || value.size() >= 16) {
                return bad("not an interface name");
            }
            config.interfaceName = value;
        } else if (option == "--address") {
            if (!ParseIp(value, config.ip)) {
                return bad("not an IPv4 address");
            }
            haveAddress = true;
        } else if (option == "--netmask") {
            if (!ParseIp(value, config.subnetMask) || !IsContiguousMask(config.subnetMask)) {
                return bad("not an IPv4 netmask (ones followed by zeros, such as 255.255.255.0)");
            }
            haveMask = true;
        } else if (option == "--port") {
            if (!ParseNumber(value, config.gvcpPort)) {
                return bad("a port is 0 to 65535");
            }
        } else if (option == "--mac") {
            if (!ParseMacAddress(value, config.mac)) {
                return bad("six hexadecimal pairs joined by ':'");
            }
            config.macSet = true;
        } else if (option == "--model") {
            if (value.size() > 32) {
                return bad("at most 32 characters");
            }
            config.modelName = value;
        } else if (option == "--serial") {
            if (value.empty() || value.size() > 16) {
                return bad("1 to 16 characters");
            }
            config.serial = value;
        } else if (option == "--width") {
            if (!ParseNumber(value, number) || number < 16 || number > kMaxDimension ||
                number % 4 != 0) {
                return bad("a multiple of 4 from 16 to 16384");
            }
            config.width = number;
        } else if (option == "--height") {
            if (!ParseNumber(value, number) || number < 2 || number > kMaxDimension ||
                number % 2 != 0) {
                return bad("an even number from 2 to 16384");
            }
            config.height = number;
        } else if (option == "--pixel-format") {
            if (!PixelFormatFromName(value, config.pixelFormat) &&
                !(ParseNumber(value, config.pixelFormat) &&
                  IsSupportedPixelFormat(config.pixelFormat))) {
                return bad("see --help for the formats");
            }
        } else if (option == "--fps") {
            if (!ParseDouble(value, config.fps) || !(config.fps >= 0.0) ||
                config.fps > kMaxFrameRate) {
                return bad("0 to 1000");
            }
        } else if (option == "--loss" || option == "--reorder" || option == "--duplicate") {
            if (!ParseNumber(value, number) || number > 1000) {
                return bad("per mille, 0 to 1000");
            }
            (option == "--loss"      ? config.lossPermille
             : option == "--reorder" ? config.reorderPermille
                                     : config.duplicatePermille) = number;
        } else if (option == "--burst") {
            if (!ParseNumber(value, config.burstLength) || config.burstLength == 0 ||
                config.burstLength > kMaxBurst) {
                return bad("1 to 10000 packets");
            }
        } else if (option == "--seed") {
            if (!ParseNumber(value, config.seed)) {
                return bad("an unsigned number");
            }
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (config.interfaceName.empty() == !haveAddress) {
        error = "give either --interface or --address (exactly one)";
        return false;
    }
    if (haveMask && !haveAddress) {
        error = "--netmask goes with --address; an interface brings its own";
        return false;
    }
    if (haveAddress && !haveMask) {
        config.subnetMask = (config.ip >> 24) == 127 ? 0xFF000000 : 0xFFFFFF00;
    }
    if (uint64_t{gvsp::BitsPerPixel(config.pixelFormat)} * config.width * config.height / 8 >
        kMaxFrameBytes) {
        error = "the image is larger than 256 MiB; use a smaller width, height or format";
        return false;
    }
    return true;
}

}  // namespace vcam
