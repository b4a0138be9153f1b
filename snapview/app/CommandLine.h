// Snapview's command line. "-Embedding" as the whole command line starts without a device
// search (an automation client asks for one); "--screenshot FILE.png" renders the main window
// after the start-up search into a PNG file and ends; "--open DEVICE [--bus BUS]" opens a
// camera window after the start-up search (with --screenshot: renders that window); "--play"
// plays it, and "--after SECONDS" waits that long before the screenshot (default 2);
// "--config-screenshot FILE.png" with --open renders that window's configuration dialog
// and ends; "--help" prints the usage.
#pragma once

#include <string>
#include <vector>

namespace snapview {

struct COMMAND_LINE {
    bool embedding = false;
    bool help = false;
    std::string screenshot;
    std::string configScreenshot;  // the opened camera's configuration dialog, as PNG
    std::string open;   // a device to open after the start-up search: name, MAC, IP or index
    std::string bus;    // where to look for it: an interface name
    bool play = false;  // play the opened camera window
    double afterSeconds = 2.0;         // with play: wait this long before the screenshot
    std::vector<std::string> ignored;  // arguments Snapview does not know
    std::string error;                 // an option without its value
};

// args: the arguments after the program name.
COMMAND_LINE ParseCommandLine(const std::vector<std::string>& args);

extern const char* const kSnapviewUsage;

}  // namespace snapview
