// vcam: a virtual GigE Vision camera for tests, demonstrations and users without hardware.
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/vcam/CommandLine.h"
#include "tools/vcam/FramePattern.h"
#include "tools/vcam/UdpSocket.h"
#include "tools/vcam/VirtualCamera.h"

int main(int argc, char** argv) {
    vcam::COMMAND_LINE commandLine;
    std::string error;
    if (!vcam::ParseCommandLine(argc, argv, commandLine, error)) {
        std::fprintf(stderr, "vcam: %s\nTry 'vcam --help'.\n", error.c_str());
        return 2;
    }
    if (commandLine.help) {
        std::fputs(vcam::UsageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::fputs(vcam::VersionText().c_str(), stdout);
        return 0;
    }
    vcam::CAMERA_CONFIG& config = commandLine.config;
    if (!config.interfaceName.empty()) {
        // A MAC given on the command line stands; otherwise the interface's own.
        uint8_t interfaceMac[6] = {};
        if (!vcam::LookupInterface(config.interfaceName, config.ip, config.subnetMask, interfaceMac,
                                   error)) {
            std::fprintf(stderr, "vcam: %s\n", error.c_str());
            return 1;
        }
        if (!config.macSet) {
            std::memcpy(config.mac, interfaceMac, sizeof(interfaceMac));
            config.macSet = true;
        }
    }

    // Block the stop signals before any thread starts, so that every thread inherits the mask
    // and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vcam::CVirtualCamera camera(config);
    if (!camera.Start(error)) {
        std::fprintf(stderr, "vcam: %s\n", error.c_str());
        return 1;
    }
    std::printf("vcam: camera %s (%s %ux%u) answering GVCP on %s:%u, description %s\n",
                config.serial.c_str(), vcam::PixelFormatName(config.pixelFormat), config.width,
                config.height,
                config.interfaceName.empty() ? vcam::FormatIp(config.ip).c_str()
                                             : config.interfaceName.c_str(),
                camera.GvcpPort(), camera.Device().FirstUrl().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    camera.Stop();
    // What the stream went through, for whoever measures a receiver against this camera.
    const vcam::STREAMER_STATS stream = camera.StreamStats();
    std::printf(
        "vcam: stream: %llu blocks, %llu packets sent, %llu dropped, %llu duplicated, "
        "%llu reordered, %llu resend requests, %llu packets resent\n",
        static_cast<unsigned long long>(stream.blocks),
        static_cast<unsigned long long>(stream.packets),
        static_cast<unsigned long long>(stream.injector.dropped),
        static_cast<unsigned long long>(stream.injector.duplicated),
        static_cast<unsigned long long>(stream.injector.reordered),
        static_cast<unsigned long long>(stream.resendRequests),
        static_cast<unsigned long long>(stream.resentPackets));
    // Packets the system refused to send are lost as much as dropped ones: told apart, so
    // that a receiver is not blamed for them.
    std::printf("vcam: stream: %llu send errors, %llu packets asked for but no longer held\n",
                static_cast<unsigned long long>(stream.sendErrors),
                static_cast<unsigned long long>(stream.unavailablePackets));
    std::printf("vcam: stopped (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
