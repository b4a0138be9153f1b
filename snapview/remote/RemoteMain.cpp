// snapview-remote: sends one remote-control message to the user's running Snapview and
// prints the reply.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snapview/app/Status.h"
#include "snapview/remote/RemoteClient.h"

namespace {

const char* const kUsage =
    "usage: snapview-remote [--socket PATH] [--timeout SECONDS] [--connect] MESSAGE [WPARAM "
    "[LPARAM]]\n"
    "       snapview-remote [--socket PATH] COPYDATA FILE.bmp\n"
    "\n"
    "Sends a remote-control message to the running Snapview of this user and prints its\n"
    "reply. MESSAGE is a name as Snapview registers it, with or without \"WM_MYMSG_\":\n"
    "  CONNECT SEARCHDEVICE OPENDEVICE VIDEOPLAY VIDEOSTOP FITWND READ_REGISTER\n"
    "  WRITE_REGISTER ANCONNECT GET_AVERAGE SHOW_WFM MOVE_SLIDER STRETCH_WFM 11_WFM\n"
    "  NOISE_WFM SCROLL_WFM GAIN0DB GET_NOISE SHOW_ADJ\n"
    "COPYDATA saves the current frame of the current camera window as a BMP file.\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal. --connect registers this program\n"
    "as the client first, so results that Snapview posts are printed too.\n"
    "\n"
    "Output: 'result N'; register reads and writes also 'status N NAME' and 'value 0x...'.\n"
    "Exit status: 0 answered, 1 no answer (no Snapview, refused, timed out), 2 bad usage.\n";

bool ParseNumber(const char* text, int64_t& value) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10, and a leading zero means
    // octal, so "010" is 8.
    const long long parsed = std::strtoll(text, &end, 0);
    // end equal to text means that no digits were found, and a character left at end means
    // trailing text, as in "12x".
    if (errno != 0 || end == text || *end != '\0') {
        const unsigned long long unsignedValue = std::strtoull(text, &end, 0);
        if (errno != 0 || end == text || *end != '\0') {
            return false;
        }
        value = static_cast<int64_t>(unsignedValue);
        return true;
    }
    value = parsed;
    return true;
}

// Serves both as the callback for posted frames during a call and as the printer of the final
// reply.
void PrintFrame(const snapview::REMOTE_REPLY& reply) {
    if (reply.kind == snapview::ERemoteKind::Posted) {
        std::printf("posted %s %lld 0x%08llX\n", reply.name.c_str(),
                    static_cast<long long>(reply.result),
                    static_cast<unsigned long long>(static_cast<uint32_t>(reply.lParam)));
        return;
    }
    std::printf("result %lld\n", static_cast<long long>(reply.result));
    if (reply.name == "WM_MYMSG_READ_REGISTER" || reply.name == "WM_MYMSG_WRITE_REGISTER") {
        std::printf("status %d %s\n", reply.status, snapview::StatusName(reply.status));
    }
    if (reply.hasValue) {
        std::printf("value 0x%08X\n", reply.value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = snapview::RemoteSocketPath();
    int timeoutSeconds = 120;
    bool connectFirst = false;
    std::vector<std::string> words;
    // Options may stand before, between or after the message words; whatever is not taken as an
    // option is collected in order.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which the check after the loop refuses
            // as bad usage.
            timeoutSeconds = std::atoi(argv[++i]);
        } else if (arg == "--connect") {
            connectFirst = true;
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty() || words.size() > 3 || timeoutSeconds <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    snapview::REMOTE_REQUEST request;
    std::string name = words[0];
    // Names are sent in upper case, so the message may be typed in either case.
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (name == "COPYDATA" || name == "WM_COPYDATA") {
        if (words.size() != 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        request.name = "WM_COPYDATA";
        // CopyDataPath looks for a NUL to find the end of the path and refuses data without one,
        // so the terminator is sent as part of the data.
        request.data = words[1] + std::string(1, '\0');
    } else {
        // rfind with position 0 tests only the start of the name: "fitwnd" becomes
        // "WM_MYMSG_FITWND", while a name already carrying the prefix stays as it is.
        request.name = name.rfind("WM_MYMSG_", 0) == 0 ? name : "WM_MYMSG_" + name;
        // words[1] fills wParam and words[2] fills lParam. The earlier limit of three words keeps
        // the index within this array.
        int64_t* arguments[] = {&request.wParam, &request.lParam};
        for (size_t i = 1; i < words.size(); ++i) {
            if (!ParseNumber(words[i].c_str(), *arguments[i - 1])) {
                std::fprintf(stderr, "snapview-remote: '%s' is not a number\n", words[i].c_str());
                return 2;
            }
        }
    }

    // Arguments are checked before this point, so bad usage exits with 2 without contacting
    // Snapview.
    snapview::CRemoteClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::fprintf(stderr, "snapview-remote: %s\n", error.c_str());
        return 1;
    }
    snapview::REMOTE_REPLY reply;
    // The registration uses the same connection as the real request and must be answered before
    // that is sent. Its own reply is not printed, but frames posted meanwhile are.
    if (connectFirst) {
        snapview::REMOTE_REQUEST hello;
        hello.name = "WM_MYMSG_CONNECT";
        hello.wParam = getpid();
        if (!client.Call(hello, reply, timeoutSeconds * 1000, PrintFrame, error)) {
            std::fprintf(stderr, "snapview-remote: %s\n", error.c_str());
            return 1;
        }
    }
    if (!client.Call(request, reply, timeoutSeconds * 1000, PrintFrame, error)) {
        std::fprintf(stderr, "snapview-remote: %s\n", error.c_str());
        return 1;
    }
    // Exit status 0 means that a reply came; the result inside it may still report a failure, so
    // scripts must read the output.
    PrintFrame(reply);
    return 0;
}
