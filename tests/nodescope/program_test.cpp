// The nodescope program: its command line, the port name it picks, --help, and the
// screenshot of the virtual camera's description file (offscreen, and under Xvfb where
// it is installed).
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <set>

#include "nodescope/app/NodescopeProgram.h"
#include "tests/nodescope/NodescopeFixture.h"
#include "tests/support/TestSupport.h"

using namespace nodescopeapp;

namespace {

TEST(ProgramCommandLine, AcceptsDevicesFilesAndEdits) {
    struct CASE {
        std::vector<std::string> args;
        bool ok;
        std::string error;
    };
    const CASE cases[] = {
        {{"0"}, true, ""},
        {{"--bus", "Socket\\veth0", "10.0.0.2", "--set", "Width=320", "--set", "Gain=2"}, true, ""},
        {{"--xml", "camera.xml", "--screenshot", "out.png"}, true, ""},
        {{"--help"}, true, ""},
        {{}, false, "name a DEVICE or --xml FILE"},
        {{"0", "--xml", "a.xml"}, false, "name either a DEVICE or --xml FILE, not both"},
        {{"0", "1"}, false, "unexpected argument '1'"},
        {{"0", "--set", "Width"}, false, "--set takes NAME=VALUE, not 'Width'"},
        {{"0", "--set", "=3"}, false, "--set takes NAME=VALUE, not '=3'"},
        {{"0", "--bus"}, false, "--bus needs a value"},
        {{"0", "--colour"}, false, "unknown option --colour"},
        {{"--xml", "a.xml", "--set", "A=1"}, false, "--set and --bus need a DEVICE"},
    };
    for (const CASE& c : cases) {
        PROGRAM_OPTIONS options;
        std::string error;
        EXPECT_EQ(ParseCommandLine(c.args, options, error), c.ok) << c.error;
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    PROGRAM_OPTIONS options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--bus", "B", "cam", "--set", "Width=320", "--set", "Label=a=b"},
                                 options, error));
    EXPECT_EQ(options.device, "cam");
    EXPECT_EQ(options.bus, "B");
    ASSERT_EQ(options.edits.size(), 2u);
    EXPECT_EQ(options.edits[0], (std::pair<std::string, std::string>{"Width", "320"}));
    EXPECT_EQ(options.edits[1], (std::pair<std::string, std::string>{"Label", "a=b"}));
}

TEST(ProgramPortName, DevicePortFirstThenAnyPort) {
    EXPECT_EQ(PortNameFor(nodescopetest::FixtureDescription()), "Device");
    std::string other = nodescopetest::Describe("<Port Name=\"CameraPort\"/>");
    EXPECT_EQ(PortNameFor(other), "Device");  // the wrapper has a Device port too
    const std::string onlyCamera = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="T" VendorName="L" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="t" ProductGuid="x"
    VersionGuid="y" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="CameraPort"/>
</RegisterDescription>)";
    EXPECT_EQ(PortNameFor(onlyCamera), "CameraPort");
    EXPECT_EQ(PortNameFor("not xml"), "Device");
}

// Distinct colours of an image: a rendered tree has text, grid and shading.
size_t Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

class ProgramRun : public ::testing::Test {
protected:
    testsupport::RUN_RESULT Run(std::vector<std::string> args, bool xvfb = false) {
        args.insert(args.begin(), NODESCOPE_PROGRAM);
        if (xvfb) {
            args.insert(args.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
        }
        return testsupport::RunProgram(args, m_scratch.Path());
    }
    testsupport::CTempDir m_scratch;
};

TEST_F(ProgramRun, HelpAndUnusableCommandLines) {
    const testsupport::RUN_RESULT help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: nodescope", 0), 0u) << help.out;
    const testsupport::RUN_RESULT none = Run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "nodescope: name a DEVICE or --xml FILE (see --help)\n");
    const testsupport::RUN_RESULT missing = Run({"--xml", m_scratch.Path() + "/none.xml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST_F(ProgramRun, ScreenshotOfTheVirtualCameraDescription) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string png = m_scratch.Path() + "/shot.png";
    const testsupport::RUN_RESULT run = Run({"--xml", VCAM_DESCRIPTION, "--screenshot", png});
    ASSERT_EQ(run.status, 0) << run.err;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 800));
    EXPECT_GT(Colours(image), 8u);
}

TEST_F(ProgramRun, ScreenshotUnderXvfb) {
    if (!std::filesystem::exists("/usr/bin/xvfb-run")) {
        GTEST_SKIP() << "xvfb-run is not installed (scripts/deps.sh installs it)";
    }
    unsetenv("QT_QPA_PLATFORM");
    const std::string png = m_scratch.Path() + "/xvfb.png";
    const testsupport::RUN_RESULT run = Run({"--xml", VCAM_DESCRIPTION, "--screenshot", png}, true);
    ASSERT_EQ(run.status, 0) << run.err;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(Colours(image), 8u);
    // The top-left row is the Root category: its shading, not the window's blank white.
    EXPECT_NE(image.pixel(300, 20), qRgb(255, 255, 255));
}

}  // namespace
