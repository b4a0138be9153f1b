// cvxreg-server DEVICE: serves the class CVXReg (interface IUART) for clserCVX, carrying the
// bytes to and from the serial port of the camera DEVICE through Portix's serial bridge.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clsercvx/UartProxy.h"
#include "platform/LocalServer.h"
#include "tools/cvxreg-server/PortixSerialLine.h"
#include "tools/cvxreg-server/UartObject.h"
#include "tools/cvxreg-server/UartServer.h"
#include "tools/portix/CliError.h"
#include "tools/portix/Session.h"

namespace {

constexpr uint32_t kDefaultReplyMs = 50;

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: cvxreg-server DEVICE [--bus BUS] [--socket PATH] [--reply-ms N]\n"
                 "Serves the camera's serial port to Camera Link serial tools (clserCVX).\n"
                 "  DEVICE        device name, IP address, MAC address or 'portix list' index\n"
                 "  --bus BUS     look for the camera on this bus only\n"
                 "  --socket PATH where to listen (default: $%s, else %s)\n"
                 "  --reply-ms N  how long each transfer collects the camera's reply "
                 "(default %u)\n"
                 "  --help        show this text\n",
                 clsercvx::kSocketVariable, clsercvx::ServerSocketPath().c_str(), kDefaultReplyMs);
}

struct OPTIONS {
    std::string device;
    std::string bus;
    std::string socket;
    uint32_t replyMs = kDefaultReplyMs;
};

// Accepts a whole decimal number from 0 to 60000 and leaves value alone otherwise. "50" passes;
// "50ms" stops at the m and fails; "-1" wraps to a huge unsigned number and fails the range test,
// as does a number too large for strtoul.
bool ParseNumber(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    // Empty text needs its own test: strtoul then leaves end at the terminating zero, which would
    // look like a complete number.
    if (*text == '\0' || *end != '\0' || parsed > 60000) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

// An option that needs a value but stands last matches none of the value branches; as it starts
// with "--" it cannot become the device either, so parsing fails. A second plain argument fails
// the same way, because device is already filled. A value is taken as it stands, even when it
// begins with "--".
bool Parse(int argc, char** argv, OPTIONS& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--bus" && hasValue) {
            options.bus = argv[++i];
        } else if (option == "--socket" && hasValue) {
            options.socket = argv[++i];
        } else if (option == "--reply-ms" && hasValue) {
            if (!ParseNumber(argv[++i], options.replyMs)) {
                return false;
            }
        } else if (option.rfind("--", 0) != 0 && options.device.empty()) {
            options.device = option;
        } else {
            return false;
        }
    }
    return !options.device.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    OPTIONS options;
    if (!Parse(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    if (options.socket.empty()) {
        options.socket = clsercvx::ServerSocketPath();
    }
    // Signals are taken as messages, so the server ends between two calls.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals must be blocked for signalfd to receive them; otherwise their default action
    // would end the process. Doing it before the transport layer is created means that threads
    // started later inherit the mask.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const platform::CFileDescriptor stop(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stop.IsValid()) {
        std::perror("cvxreg-server: signalfd");
        return 1;
    }
    try {
        portixcli::CTransportLayer tl;
        // The camera is opened before the socket exists, so no client can connect while there is
        // no camera to serve.
        const std::unique_ptr<portixcli::CCamera> camera =
            portixcli::OpenCamera(tl, options.device, options.bus, DEVICE_ACCESS_CONTROL);
        std::string error;
        platform::CFileDescriptor listener = platform::ListenLocalServer(options.socket, error);
        if (!listener.IsValid()) {
            throw portixcli::CCliError(error);
        }
        // line holds the camera's handle, object refers to line, and the server's handler refers
        // to object. Declared in this order they are destroyed in reverse, so none outlives what
        // it uses.
        cvxreg::CPortixSerialLine line(camera->Handle(), options.replyMs);
        cvxreg::CUartObject object(line);
        const auto log = [](const std::string& text) {
            std::fprintf(stderr, "cvxreg-server: %s\n", text.c_str());
        };
        cvxreg::CUartServer server(
            std::move(listener),
            [&](const clsercvx::UART_CALL& call, bool& created) {
                clsercvx::UART_ANSWER answer = object.Handle(call, created);
                // Only a failed transfer answers kHrFail. The other refusals do not touch the
                // stored error, so logging it for them would repeat an old message.
                if (answer.hresult == clsercvx::kHrFail) {
                    log(object.LastError());
                }
                return answer;
            },
            log);
        std::printf("cvxreg-server: serving the serial port of %s at %s\n", camera->Name().c_str(),
                    options.socket.c_str());
        // Written to a pipe or file, stdout is fully buffered, and the line would otherwise not
        // appear while the server runs.
        std::fflush(stdout);
        const bool served = server.Run(stop.Get());
        // Closing a listening socket does not remove its path, so it is unlinked here whichever
        // way Run ended.
        unlink(options.socket.c_str());
        return served ? 0 : 1;
    } catch (const portixcli::CCliError& e) {
        std::fprintf(stderr, "cvxreg-server: %s\n", e.what());
        return 1;
    }
}
