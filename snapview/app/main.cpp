// snapview: the camera control application.
#include <QApplication>
#include <cstdio>

#include "snapview/app/CommandLine.h"
#include "snapview/app/SnapviewApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Parsed before the QApplication exists, so help and usage errors work without a display. args
    // is a copy made earlier because QApplication may remove arguments it recognises from argv.
    const snapview::COMMAND_LINE line = snapview::ParseCommandLine(args);
    if (line.help) {
        std::fputs(snapview::kSnapviewUsage, stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "snapview: %s\n%s", line.error.c_str(), snapview::kSnapviewUsage);
        return 2;
    }
    for (const std::string& arg : line.ignored) {
        std::fprintf(stderr, "snapview: ignoring the argument '%s'\n", arg.c_str());
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("snapview");
    QApplication::setApplicationDisplayName("KVS-Software");
    QApplication::setDesktopFileName("snapview");
    // Declared after application and therefore destroyed before it, since widgets must not outlive
    // the QApplication.
    snapview::CSnapviewApp program;
    return program.Run(line);
}
