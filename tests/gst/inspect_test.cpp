// gst-inspect-1.0 finds the plugin in the build tree and documents the element and every
// one of its properties.
#include <gtest/gtest.h>

#include <string>

#include "tests/gst/GstProgram.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Checks the text gst-inspect-1.0 prints about the plugin by searching it for fixed fragments.
// Both tests go through Inspect, which runs the program with its registry file in the caller's
// temporary directory, expects exit status 0 and hands back the standard output. One test asks for
// the element, the other for the plugin that holds it.
std::string Inspect(const CTempDir& dir, const std::string& element) {
    std::string output;
    // A non-fatal check, since gtest's ASSERT macros need a function returning void. After a
    // failed run the caller still searches whatever was printed.
    EXPECT_EQ(gsttest::RunGstProgram({"gst-inspect-1.0", element}, dir.Path(), &output), 0)
        << output;
    return output;
}

TEST(GstInspectTest, DocumentsTheElementAndEveryProperty) {
    CTempDir dir;
    const std::string text = Inspect(dir, "portixsrc");
    // The padding before each colon is part of the match, so a changed column layout fails here
    // just as a missing property does.
    const char* expected[] = {
        "Portix camera source",
        "Source/Video",
        "video/x-raw",
        "video/x-bayer",
        "GRAY16_LE",
        "camera              : The camera: its device name, IP address, MAC address or index",
        "bus                 : Only look for the camera on this bus",
        "packet-size         : Stream packet size in bytes (576 to 16384), or \"auto\"",
        "buffer-count        : Frame buffers announced to the transport layer",
        "timeout             : Milliseconds without a frame after which the element fails",
        "features            : Camera features set at start, in order",
        "timestamp-source    : Where buffer timestamps come from: the camera's clock or the",
        "(0): camera           - The camera's timestamp of each frame",
        "(1): pipeline         - The pipeline clock when the frame arrived",
        "completed           : Complete frames received",
        "incomplete          : Frames that arrived incomplete",
        "resent              : Stream packets requested again from the camera",
        "num-buffers         : ",
        "do-timestamp        : ",
    };
    for (const char* line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST(GstInspectTest, ThePluginListsItsElement) {
    CTempDir dir;
    const std::string text = Inspect(dir, "portix");
    EXPECT_NE(text.find("portixsrc: Portix camera source"), std::string::npos) << text;
}

}  // namespace
