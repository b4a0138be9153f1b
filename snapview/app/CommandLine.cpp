/*
 * Holds the usage text and turns the argument list into a COMMAND_LINE. One pass from left to
 * right handles each option, and those with a value also consume the next argument. A missing or
 * bad value sets error and returns at once, leaving the later arguments unread, so callers should
 * check error before using the other fields. Unknown arguments are collected, not refused.
 */
#include "snapview/app/CommandLine.h"

#include <cstdlib>

namespace snapview {

// The default of 2 seconds is set separately in COMMAND_LINE::afterSeconds, so the two must be
// changed together.
const char* const kSnapviewUsage =
    "usage: snapview [-Embedding] [--open DEVICE [--bus BUS] [--play]] [--screenshot FILE.png\n"
    "                [--after SECONDS]] [--config-screenshot FILE.png] [--help]\n"
    "\n"
    "Snapview finds GigE Vision cameras through Portix, shows them in a tree and opens\n"
    "camera windows with their features.\n"
    "\n"
    "  -Embedding            start without searching for devices (only as the whole\n"
    "                        command line; a remote-control client asks for a search)\n"
    "  --open DEVICE         open a camera window after the start-up search: the device's\n"
    "                        name, MAC address, IP address or its number in the tree\n"
    "                        (from 0)\n"
    "  --bus BUS             look for DEVICE only on this interface (\"Filter\\eth1\")\n"
    "  --play                play the camera window opened with --open\n"
    "  --screenshot FILE     render the main window after the start-up search (with --open:\n"
    "                        the camera window) into a PNG file and end\n"
    "  --after SECONDS       with --play: let the camera play this long before the\n"
    "                        screenshot (default 2)\n"
    "  --config-screenshot FILE\n"
    "                        with --open: open the camera's configuration dialog (Device\n"
    "                        parameters, with the Nodescope control) and render it into a\n"
    "                        PNG file and end\n"
    "  --help                print this text\n"
    "\n"
    "Remote control: snapview-remote talks to the running Snapview of this user through\n"
    "$XDG_RUNTIME_DIR/lumenar/snapview.sock ($SNAPVIEW_REMOTE_SOCKET when set).\n"
    "Description files named by a File: URL are read from $GENICAM_ROOT/xml/Cameras/Vorn/\n"
    "(cameras) and $GENICAM_ROOT/xml/TransportLayers/Vorn/ (the transport layer); without\n"
    "GENICAM_ROOT from the files installed with Snapview.\n";

COMMAND_LINE ParseCommandLine(const std::vector<std::string>& args) {
    COMMAND_LINE line;
    // Compared as the whole command line: "-Embedding" with anything after it still searches.
    line.embedding = args.size() == 1 && args[0] == "-Embedding";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so help and error can both be set.
            line.help = true;
        } else if (arg == "--screenshot") {
            if (i + 1 >= args.size()) {
                line.error = "--screenshot needs a file name";
                return line;
            }
            // The next argument is taken whatever it looks like, even another option. When an
            // option is repeated, the last value wins.
            line.screenshot = args[++i];
        } else if (arg == "--play") {
            line.play = true;
        } else if (arg == "--after") {
            char* end = nullptr;
            const double seconds =
                i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : -1;
            // The missing argument is tested first because end is still null then. The other tests
            // refuse text with no number and trailing characters: "2.5" passes, but "2.5s" stops
            // at the "s". Writing the range as a negated condition also refuses NaN, for which
            // both comparisons are false.
            if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' ||
                !(seconds >= 0 && seconds <= 3600)) {
                line.error = "--after needs a number of seconds (0 to 3600)";
                return line;
            }
            line.afterSeconds = seconds;
            ++i;
        } else if (arg == "--config-screenshot") {
            if (i + 1 >= args.size()) {
                line.error = "--config-screenshot needs a file name";
                return line;
            }
            line.configScreenshot = args[++i];
        } else if (arg == "--open" || arg == "--bus") {
            if (i + 1 >= args.size()) {
                line.error = arg + " needs a value";
                return line;
            }
            (arg == "--open" ? line.open : line.bus) = args[++i];
        } else if (arg != "-Embedding") {
            line.ignored.push_back(arg);
        }
    }
    // Checked after the loop because --open may come after --config-screenshot. An empty device
    // name counts as not given.
    if (!line.configScreenshot.empty() && line.open.empty()) {
        line.error = "--config-screenshot needs --open DEVICE";
    }
    return line;
}

}  // namespace snapview
