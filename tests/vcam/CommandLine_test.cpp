// The vcam command line.
#include "tools/vcam/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool Parse(std::vector<const char*> args, vcam::COMMAND_LINE& out, std::string& error) {
    args.insert(args.begin(), "vcam");
    return vcam::ParseCommandLine(static_cast<int>(args.size()), args.data(), out, error);
}

TEST(CommandLine, FullSetOfOptions) {
    vcam::COMMAND_LINE cl;
    std::string error;
    ASSERT_TRUE(Parse({"--address",
                       "10.1.2.3",
                       "--serial",
                       "CAM-7",
                       "--width",
                       "1280",
                       "--height",
                       "720",
                       "--pixel-format",
                       "BayerRG8",
                       "--fps",
                       "12.5",
                       "--loss",
                       "15",
                       "--seed",
                       "0x2A",
                       "--zip",
                       "--port",
                       "0",
                       "--reorder",
                       "3",
                       "--duplicate",
                       "4",
                       "--burst",
                       "50",
                       "--refuse-control"},
                      cl, error))
        << error;
    const vcam::CAMERA_CONFIG& c = cl.config;
    EXPECT_EQ(c.ip, 0x0A010203u);
    EXPECT_EQ(c.subnetMask, 0xFFFFFF00u);
    EXPECT_TRUE(c.interfaceName.empty());
    EXPECT_EQ(c.serial, "CAM-7");
    EXPECT_EQ(c.width, 1280u);
    EXPECT_EQ(c.height, 720u);
    EXPECT_EQ(c.pixelFormat, 0x01080009u);
    EXPECT_DOUBLE_EQ(c.fps, 12.5);
    EXPECT_EQ(c.lossPermille, 15u);
    EXPECT_EQ(c.reorderPermille, 3u);
    EXPECT_EQ(c.duplicatePermille, 4u);
    EXPECT_EQ(c.burstLength, 50u);
    EXPECT_EQ(c.seed, 42u);
    EXPECT_TRUE(c.zipDescription);
    EXPECT_TRUE(c.refuseControl);
    EXPECT_EQ(c.gvcpPort, 0);
}

TEST(CommandLine, BehaviourOfOtherDevices) {
    vcam::COMMAND_LINE cl;
    std::string error;
    ASSERT_TRUE(Parse({"--interface", "veth0", "--limited-broadcast-only", "--trailer-zero-lines",
                       "--no-test-packets", "--mac", "00:00:00:00:00:0a", "--model", ""},
                      cl, error))
        << error;
    EXPECT_TRUE(cl.config.discoveryLimitedBroadcastOnly);
    EXPECT_TRUE(cl.config.trailerZeroLines);
    EXPECT_TRUE(cl.config.noTestPackets);
    EXPECT_TRUE(cl.config.macSet);
    EXPECT_EQ(cl.config.mac[5], 0x0A);
    EXPECT_EQ(cl.config.modelName, "");
    ASSERT_TRUE(Parse({"--interface", "veth0"}, cl, error));
    EXPECT_FALSE(cl.config.discoveryLimitedBroadcastOnly || cl.config.trailerZeroLines ||
                 cl.config.noTestPackets || cl.config.macSet);
    EXPECT_EQ(cl.config.modelName, "VirtualCamera");
    for (const char* mac : {"00:00:00:00:00", "00-00-00-00-00-00", "0g:00:00:00:00:00"}) {
        EXPECT_FALSE(Parse({"--interface", "veth0", "--mac", mac}, cl, error)) << mac;
    }
    const std::string longModel(33, 'm');
    EXPECT_FALSE(Parse({"--interface", "veth0", "--model", longModel.c_str()}, cl, error));
}

TEST(CommandLine, DefaultsAndInterface) {
    vcam::COMMAND_LINE cl;
    std::string error;
    ASSERT_TRUE(Parse({"--interface", "veth-cam0"}, cl, error)) << error;
    EXPECT_EQ(cl.config.interfaceName, "veth-cam0");
    EXPECT_EQ(cl.config.gvcpPort, 3956);
    EXPECT_EQ(cl.config.width, 640u);
    EXPECT_EQ(cl.config.pixelFormat, 0x01080001u);
    EXPECT_FALSE(cl.config.zipDescription);
    EXPECT_FALSE(cl.config.refuseControl);
    ASSERT_TRUE(Parse({"--address", "127.0.0.1"}, cl, error));
    EXPECT_EQ(cl.config.subnetMask, 0xFF000000u);
    ASSERT_TRUE(Parse({"--help"}, cl, error));
    EXPECT_TRUE(cl.help);
    EXPECT_NE(vcam::UsageText().find("--pixel-format"), std::string::npos);
}

TEST(CommandLine, RefusesBadInput) {
    const std::vector<std::vector<const char*>> bad = {
        {},
        {"--address", "1.2.3.4", "--interface", "eth0"},
        {"--address", "1.2.3"},
        {"--address", "1.2.3.4", "--width", "642"},
        {"--address", "1.2.3.4", "--width", "20000"},
        {"--address", "1.2.3.4", "--height", "7"},
        {"--address", "1.2.3.4", "--pixel-format", "Mono10"},
        {"--address", "1.2.3.4", "--fps", "-1"},
        {"--address", "1.2.3.4", "--fps", "nan"},
        {"--address", "1.2.3.4", "--loss", "1001"},
        {"--address", "1.2.3.4", "--seed", "12x"},
        {"--address", "1.2.3.4", "--serial", "12345678901234567"},
        {"--address", "1.2.3.4", "--port", "70000"},
        {"--address", "1.2.3.4", "--width"},
        {"--address", "1.2.3.4", "--bogus", "1"},
        {"--interface", "eth0", "--netmask", "255.0.0.0"},
        {"--address", "1.2.3.4", "--width", "16384", "--height", "16384", "--pixel-format",
         "RGB8Packed"},
    };
    for (const auto& args : bad) {
        vcam::COMMAND_LINE cl;
        std::string error;
        EXPECT_FALSE(Parse(args, cl, error)) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
