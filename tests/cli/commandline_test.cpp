// The command line: every command's shape, option placement, ranges, and the one-line
// errors for lines that cannot be used.
#include "tools/portix/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace portixcli;

bool Parse(const std::vector<std::string>& words, CLI_OPTIONS& out, std::string& error) {
    std::vector<const char*> argv{"portix"};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, error);
}

CLI_OPTIONS ParseOk(const std::vector<std::string>& words) {
    CLI_OPTIONS out;
    std::string error;
    EXPECT_TRUE(Parse(words, out, error)) << error;
    return out;
}

TEST(CommandLineTest, ReadTakesAddressAndOptionalCount) {
    CLI_OPTIONS read = ParseOk({"read", "0", "0x0A00"});
    EXPECT_EQ(read.command, ECommand::Read);
    EXPECT_EQ(read.device, "0");
    EXPECT_EQ(read.address, 0x0A00u);
    EXPECT_EQ(read.count, 4u);
    EXPECT_FALSE(read.json);

    read = ParseOk({"--json", "read", "cam", "2560", "0x10"});
    EXPECT_TRUE(read.json);
    EXPECT_EQ(read.address, 2560u);
    EXPECT_EQ(read.count, 16u);
    EXPECT_EQ(ParseOk({"info", "cam", "--bus", "Filter\\eth1"}).bus, "Filter\\eth1");
    EXPECT_EQ(ParseOk({"list", "--bus=Socket\\lo"}).bus, "Socket\\lo");
}

TEST(CommandLineTest, WriteTakesA32BitValue) {
    const CLI_OPTIONS write = ParseOk({"write", "10.0.0.2", "0xA00", "0xFFFFFFFF"});
    EXPECT_EQ(write.command, ECommand::Write);
    EXPECT_EQ(write.device, "10.0.0.2");
    EXPECT_EQ(write.value, 0xFFFFFFFFu);
}

TEST(CommandLineTest, GrabOptionsStandAnywhere) {
    const CLI_OPTIONS grab = ParseOk({"grab", "-n", "1000", "cam", "--format=pgm", "-o", "out",
                                      "--json", "--buffers", "8", "--timeout=200"});
    EXPECT_EQ(grab.command, ECommand::Grab);
    EXPECT_EQ(grab.device, "cam");
    EXPECT_EQ(grab.frames, 1000u);
    EXPECT_EQ(grab.format, EImageFormat::Pgm);
    EXPECT_EQ(grab.output, "out");
    EXPECT_EQ(grab.buffers, 8u);
    EXPECT_EQ(grab.timeoutMs, 200u);
    EXPECT_TRUE(grab.json);

    const CLI_OPTIONS defaults = ParseOk({"grab", "cam"});
    EXPECT_EQ(defaults.frames, kDefaultFrames);
    EXPECT_EQ(defaults.format, EImageFormat::Tiff);
    EXPECT_TRUE(defaults.output.empty());
}

TEST(CommandLineTest, FeatureCommandsAndSetup) {
    using FEATURES = std::vector<std::pair<std::string, std::string>>;
    CLI_OPTIONS set = ParseOk({"set", "cam", "Width", "320"});
    EXPECT_EQ(set.command, ECommand::Set);
    EXPECT_EQ(set.features, (FEATURES{{"Width", "320"}}));
    // "--" lets a value start with a dash; negative numbers need no "--".
    set = ParseOk({"set", "cam", "Name", "--", "-cam-"});
    EXPECT_EQ(set.features, (FEATURES{{"Name", "-cam-"}}));
    EXPECT_EQ(ParseOk({"set", "cam", "Gain", "-1"}).features, (FEATURES{{"Gain", "-1"}}));
    EXPECT_EQ(ParseOk({"set", "cam", "Gain", "-2.5e-1", "--bus", "b"}).features,
              (FEATURES{{"Gain", "-2.5e-1"}}));
    // Several assignments in one call, in order; a value may hold '='.
    EXPECT_EQ(ParseOk({"set", "cam", "Width=320", "Height=240", "Name=a=b"}).features,
              (FEATURES{{"Width", "320"}, {"Height", "240"}, {"Name", "a=b"}}));
    EXPECT_EQ(ParseOk({"set", "cam", "Width=320"}).features, (FEATURES{{"Width", "320"}}));
    EXPECT_EQ(ParseOk({"get", "cam", "Width", "Height"}).features,
              (FEATURES{{"Width", ""}, {"Height", ""}}));

    const CLI_OPTIONS bind = ParseOk({"setup", "bind", "eth1"});
    EXPECT_EQ(bind.command, ECommand::Setup);
    EXPECT_EQ(bind.setupAction, ESetupAction::Bind);
    EXPECT_EQ(bind.interfaceName, "eth1");
    const CLI_OPTIONS install = ParseOk({"setup", "install", "--inf", "/opt/inf"});
    EXPECT_EQ(install.setupAction, ESetupAction::Install);
    EXPECT_EQ(install.infFolder, "/opt/inf");
    EXPECT_TRUE(ParseOk({"setup", "status", "--json"}).json);
}

TEST(CommandLineTest, NegativeNumbersAreValuesNotOptions) {
    EXPECT_EQ(ParseOk({"write", "0", "0x938", "-1"}).value, 0xFFFFFFFFu);
    EXPECT_EQ(ParseOk({"write", "0", "0x938", "-2147483648"}).value, 0x80000000u);
    const struct {
        const char* word;
        bool number;
    } cases[] = {{"-1", true},    {"-0x1F", true}, {"-2.5", true}, {"-.5", true},
                 {"-1e-3", true}, {"-n", false},   {"-n3", false}, {"--", false},
                 {"-", false},    {"--1", false},  {"-x1", false}, {"-h", false}};
    for (const auto& test : cases) {
        EXPECT_EQ(IsNegativeNumber(test.word), test.number) << test.word;
    }
}

TEST(CommandLineTest, OptionsTakeTheFormsOfGetopt) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"grab", "cam", "-n3"},
          std::vector<std::string>{"grab", "cam", "-n", "3"},
          std::vector<std::string>{"grab", "cam", "--frames=3"},
          std::vector<std::string>{"grab", "cam", "--frames", "3"},
          std::vector<std::string>{"grab", "cam", "--fr=3"},
          std::vector<std::string>{"grab", "cam", "--n=3"}}) {
        EXPECT_EQ(ParseOk(words).frames, 3u) << words.back();
    }
    EXPECT_EQ(ParseOk({"grab", "cam", "--form", "raw"}).format, EImageFormat::Raw);
    EXPECT_EQ(ParseOk({"grab", "cam", "-ofolder"}).output, "folder");
    EXPECT_TRUE(ParseOk({"grab", "cam", "--debayer"}).debayer);
}

TEST(CommandLineTest, VersionAndHelpCommand) {
    EXPECT_TRUE(ParseOk({"--version"}).version);
    EXPECT_TRUE(ParseOk({"list", "-V"}).version);
    EXPECT_EQ(VersionText().rfind("portix ", 0), 0u);
    const CLI_OPTIONS help = ParseOk({"help", "grab"});
    EXPECT_EQ(help.command, ECommand::Help);
    EXPECT_EQ(help.helpTopic, ECommand::Grab);
    EXPECT_EQ(ParseOk({"help"}).helpTopic, ECommand::None);
    // Every command that works on a camera lists --bus in its own help.
    for (ECommand command : {ECommand::Info, ECommand::Read, ECommand::Write, ECommand::Xml,
                             ECommand::Features, ECommand::Get, ECommand::Set, ECommand::Grab}) {
        EXPECT_NE(UsageText(command).find("--bus BUS"), std::string::npos) << CommandName(command);
    }
    EXPECT_NE(UsageText(ECommand::None).find("--version"), std::string::npos);
    EXPECT_NE(UsageText(ECommand::None).find("4 the camera did not answer"), std::string::npos);
}

TEST(CommandLineTest, HelpNeedsNothingElse) {
    const CLI_OPTIONS general = ParseOk({"--help"});
    EXPECT_TRUE(general.help);
    EXPECT_EQ(general.command, ECommand::None);
    const CLI_OPTIONS grab = ParseOk({"grab", "-h"});
    EXPECT_TRUE(grab.help);
    EXPECT_EQ(grab.command, ECommand::Grab);
    EXPECT_NE(UsageText(ECommand::None).find("\n  grab DEVICE"), std::string::npos);
    EXPECT_NE(UsageText(ECommand::Grab).find("--format"), std::string::npos);
}

TEST(CommandLineTest, UnusableLinesSayWhy) {
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"info"}, "missing arguments; usage: portix info DEVICE"},
        {{"info", "a", "b"}, "too many arguments"},
        {{"list", "--frobnicate"}, "unknown option --frobnicate"},
        {{"read", "cam", "0x1G"}, "bad address '0x1G'"},
        {{"read", "cam", "0x100000000"}, "bad address"},
        {{"read", "cam", "0", "0"}, "bad byte count '0'"},
        {{"read", "cam", "0", "65537"}, "bad byte count"},
        {{"read", "cam", "0xFFFFFFFE", "4"}, "past the end of the 32-bit address space"},
        {{"write", "cam", "0", "0x100000000"}, "bad value"},
        {{"write", "cam", "0", "1", "--json"}, "--json does not go with write"},
        {{"grab", "cam", "-n"}, "option -n needs a value"},
        {{"grab", "cam", "-n", "0"}, "bad frame count '0'"},
        {{"grab", "cam", "--format", "png"}, "bad format 'png'"},
        {{"grab", "cam", "--buffers", "5000"}, "bad buffer count"},
        {{"info", "cam", "-o", "x"}, "option -o does not go with info"},
        {{"setup", "status", "--bus", "x"}, "option --bus does not go with setup"},
        {{"list", "--bus", ""}, "--bus needs a bus name"},
        {{"setup"}, "missing arguments"},
        {{"setup", "bind"}, "setup bind needs an interface name"},
        {{"setup", "status", "eth0"}, "setup status takes no further argument"},
        {{"setup", "remove"}, "unknown setup action 'remove'"},
        {{"setup", "uninstall", "--inf", "x"}, "--inf goes with setup install only"},
        {{"setup", "install", "--json"}, "--json goes with setup status only"},
        {{"info", ""}, "the DEVICE argument is empty"},
        {{"grab", "cam", "--b", "x"}, "option --b is ambiguous (--bus, --buffers)"},
        {{"grab", "cam", "--json=1"}, "option --json takes no value"},
        {{"grab", "cam", "-q"}, "unknown option -q"},
        {{"set", "cam", "Width=1", "Height"}, "expected NAME=VALUE, got 'Height'"},
        {{"set", "cam", "Width", "1", "2"}, "usage: portix set DEVICE FEATURE VALUE"},
        {{"set", "cam", "Width"}, "missing arguments"},
        {{"get", "cam"}, "missing arguments"},
        {{"write", "cam", "0", "-2147483649"}, "bad value"},
        {{"help", "frobnicate"}, "no command 'frobnicate'"},
        {{"help", "a", "b"}, "too many arguments"},
    };
    for (const auto& test : cases) {
        CLI_OPTIONS out;
        std::string error;
        std::string line;
        for (const std::string& word : test.words) {
            line += word + " ";
        }
        EXPECT_FALSE(Parse(test.words, out, error)) << line;
        EXPECT_NE(error.find(test.message), std::string::npos) << line << "-> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(SetupLanedriveArgsTest, ActionsAndTheirInterface) {
    struct CASE {
        std::vector<std::string> words;
        std::vector<std::string> arguments;
    };
    const CASE cases[] = {
        {{"setup", "lanedrive", "status"}, {"status"}},
        {{"setup", "lanedrive", "install", "--inf", "/opt/inf"}, {"install"}},
        {{"setup", "lanedrive", "uninstall"}, {"uninstall"}},
        {{"setup", "lanedrive", "add", "veth0"}, {"add", "veth0"}},
        {{"setup", "lanedrive", "remove", "veth0"}, {"remove", "veth0"}},
        {{"--json", "setup", "lanedrive", "status"}, {"status"}},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS out;
        std::string error;
        ASSERT_TRUE(Parse(c.words, out, error)) << error;
        EXPECT_EQ(out.command, ECommand::Setup);
        EXPECT_EQ(out.setupAction, ESetupAction::Lanedrive);
        EXPECT_EQ(out.lanedriveArguments, c.arguments);
    }
}

TEST(SetupLanedriveArgsTest, UnusableLinesSayWhy) {
    struct CASE {
        std::vector<std::string> words;
        std::string error;
    };
    const CASE cases[] = {
        {{"setup", "lanedrive"}, "unknown setup lanedrive action ''"},
        {{"setup", "lanedrive", "bind", "x"}, "unknown setup lanedrive action 'bind'"},
        {{"setup", "lanedrive", "add"}, "setup lanedrive add needs an interface name"},
        {{"setup", "lanedrive", "status", "x"}, "setup lanedrive status takes no further"},
        {{"setup", "lanedrive", "add", "--inf", "x", "veth0"}, "--inf goes with setup install"},
        {{"setup", "lanedrive", "install", "--json"}, "--json goes with setup status only"},
        {{"setup", "bind", "eth0", "eth1"}, "too many arguments"},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS out;
        std::string error;
        EXPECT_FALSE(Parse(c.words, out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
