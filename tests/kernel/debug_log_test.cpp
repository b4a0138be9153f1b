#include "gtest/gtest.h"
#include "platform/Registry.h"
#include "platform/kernel/DebugLog.h"
#include "tests/support/TestSupport.h"

namespace platform::kernel {
namespace {

constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\KTEST";

TEST(DebugLogTest, PrintsOnlyTheClassesTheMaskSwitchesOnAfterItIsRead) {
    testsupport::CTempRegistry registry;
    testsupport::CTraceCapture trace;
    CDebugLog log(kServiceKey);
    EXPECT_EQ(log.Reload(), 0u) << "no value: nothing printed";
    log.Print(0x1, "error %d\n", 1);
    EXPECT_TRUE(trace.Lines().empty());

    auto key = CRegistryKey::Open(Hive::LocalMachine, kServiceKey, true);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->SetDword("LogMask", 0x00080004));
    log.Print(0x4, "before reload\n");
    EXPECT_TRUE(trace.Lines().empty()) << "the mask takes effect when it is read again";

    EXPECT_EQ(log.Reload(), 0x00080004u);
    log.Print(0x4, "life %u\n", 7u);
    log.Print(0x1, "error\n");
    log.Print(0x80000, "[%u][%u]\n", 3u, 4u);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"life 7\n", "[3][4]\n"}));
    EXPECT_TRUE(log.Enabled(0x80000));
    EXPECT_FALSE(log.Enabled(0x10000));
}

// The classes of an engine are levels of its trace category: LUMENAR_TRACE=svpathd:2 prints
// the failure and progress classes without any LogMask, and the mask still adds its classes.
TEST(DebugLogTest, TheEnginesCategorySwitchesClassesOnByTheirLevel) {
    testsupport::CTempRegistry registry;
    testsupport::CTraceCapture trace;
    static constexpr LOG_CLASS_LEVEL kLevels[] = {
        {0x1, kTraceFailures}, {0x4, kTraceProgress}, {0x80000, kTraceDetail}};
    CDebugLog log(kServiceKey, TraceCategory::Svpathd, kLevels);
    log.Reload();
    SetTraceLevels(ParseTraceLevels("svpathd:2", nullptr));
    log.Print(0x1, "error\n");
    log.Print(0x4, "life\n");
    log.Print(0x80000, "packet\n");
    log.Print(0x10000, "class without a level\n");
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"error\n", "life\n"}));
    EXPECT_TRUE(log.Enabled(0x4 | 0x80000)) << "the lowest level of the classes counts";

    auto key = CRegistryKey::Open(Hive::LocalMachine, kServiceKey, true);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->SetDword("LogMask", 0x10000));
    log.Reload();
    trace.Clear();
    SetTraceLevels(ParseTraceLevels("gvcp:3", nullptr));  // the engine's category off
    log.Print(0x1, "error\n");
    log.Print(0x10000, "masked in\n");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"masked in\n"});
    SetTraceLevels(DefaultTraceLevels());
}

}  // namespace
}  // namespace platform::kernel
