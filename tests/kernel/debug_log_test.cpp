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

}  // namespace
}  // namespace platform::kernel
