// Debug output by category and level: reading LUMENAR_TRACE, which lines reach the sink, and
// that a line nobody will see is never formatted.
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

uint8_t LevelOf(const TRACE_LEVELS& levels, TraceCategory category) {
    return levels.level[static_cast<size_t>(category)];
}

struct PARSE_CASE {
    const char* text;
    std::vector<std::pair<TraceCategory, uint8_t>> expected;  // every other category is 0
    size_t warnings;
};

TEST(TraceLevelsTest, ParsesCategoriesLevelsAndSkipsWhatItCannotRead) {
    using C = TraceCategory;
    const PARSE_CASE cases[] = {
        {"gvcp:2,svpathd:1", {{C::Gvcp, 2}, {C::Svpathd, 1}}, 0},
        {" gvcp : 2 ,, portix:0 ,", {{C::Gvcp, 2}}, 0},
        {"gvcp", {{C::Gvcp, 3}}, 0},  // a name alone: everything of it
        {"gvcp:9,lanedrive:12345678901", {{C::Gvcp, 3}, {C::Lanedrive, 3}}, 0},
        {"gvcp:1,gvcp:3", {{C::Gvcp, 3}}, 0},  // the later item wins
        {"all:1,vcam:0",
         {{C::Portix, 1},
          {C::Gvcp, 1},
          {C::Svpathd, 1},
          {C::Lanedrive, 1},
          {C::Setup, 1},
          {C::Components, 1},
          {C::Serial, 1}},
         0},
        {"2",
         {{C::Portix, 2},
          {C::Gvcp, 2},
          {C::Svpathd, 2},
          {C::Lanedrive, 2},
          {C::Setup, 2},
          {C::Components, 2},
          {C::Serial, 2},
          {C::Vcam, 2}},
         0},
        {"gvcp:x,svpathd:1", {{C::Svpathd, 1}}, 1},
        {"gvcp:-1", {}, 1},
        {"gvcp:", {}, 1},
        {"GVCP:2,tcp:1,svpathd:2", {{C::Svpathd, 2}}, 2},  // names are exact
        {"", {}, 0},
    };
    for (const PARSE_CASE& c : cases) {
        std::vector<std::string> warnings;
        const TRACE_LEVELS levels = ParseTraceLevels(c.text, &warnings);
        TRACE_LEVELS expected;
        for (const auto& [category, level] : c.expected) {
            expected.level[static_cast<size_t>(category)] = level;
        }
        for (size_t i = 0; i < kTraceCategoryCount; ++i) {
            EXPECT_EQ(levels.level[i], expected.level[i])
                << '"' << c.text << "\" " << TraceCategoryName(static_cast<TraceCategory>(i));
        }
        EXPECT_EQ(warnings.size(), c.warnings) << c.text;
    }
}

TEST(TraceLevelsTest, WarningsNameTheItemAndTheKnownCategories) {
    std::vector<std::string> warnings;
    ParseTraceLevels("gvcp:two,tcp:1", &warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "ignoring \"gvcp:two\": the level is not a number from 0 to 3");
    EXPECT_EQ(warnings[1].rfind("ignoring \"tcp:1\": unknown category (known: portix, gvcp,", 0),
              0u)
        << warnings[1];
    ParseTraceLevels("tcp", nullptr);  // no list to fill: still no crash
}

TEST(TraceLevelsTest, WithoutTheVariableTheLibraryIsOnAndTheEnginesFollowTheirMask) {
    const TRACE_LEVELS levels = DefaultTraceLevels();
    EXPECT_EQ(LevelOf(levels, TraceCategory::Portix), kTraceDetail);
    EXPECT_EQ(LevelOf(levels, TraceCategory::Gvcp), kTraceDetail);
    EXPECT_EQ(LevelOf(levels, TraceCategory::Setup), kTraceDetail);
    EXPECT_EQ(LevelOf(levels, TraceCategory::Svpathd), kTraceOff);
    EXPECT_EQ(LevelOf(levels, TraceCategory::Lanedrive), kTraceOff);
}

class TraceTest : public ::testing::Test {
protected:
    void TearDown() override { SetTraceLevels(DefaultTraceLevels()); }
};

TEST_F(TraceTest, OnlyLinesOfCategoriesSwitchedOnUpToTheirLevelReachTheSink) {
    testsupport::CTraceCapture trace;
    SetTraceLevels(ParseTraceLevels("gvcp:2,svpathd:1", nullptr));
    TraceLine(TraceCategory::Gvcp, kTraceFailures, 64, "gvcp %d\n", 1);
    TraceLine(TraceCategory::Gvcp, kTraceProgress, 64, "gvcp %d\n", 2);
    TraceLine(TraceCategory::Gvcp, kTraceDetail, 64, "gvcp %d\n", 3);
    TraceLine(TraceCategory::Svpathd, kTraceFailures, 64, "svpathd %d\n", 1);
    TraceLine(TraceCategory::Svpathd, kTraceProgress, 64, "svpathd %d\n", 2);
    TraceLine(TraceCategory::Portix, kTraceFailures, 64, "portix %d\n", 1);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"gvcp 1\n", "gvcp 2\n", "svpathd 1\n"}));
    EXPECT_FALSE(TraceEnabled(TraceCategory::Gvcp, kTraceOff)) << "level 0 is no line";
}

TEST_F(TraceTest, ADisabledCategoryCostsNoFormatting) {
    int formatted = 0;
    auto argument = [&formatted] {
        ++formatted;
        return "text";
    };
    testsupport::CTraceCapture trace;
    SetTraceLevels(ParseTraceLevels("gvcp:1", nullptr));
    LUMENAR_TRACE_LINE(TraceCategory::Gvcp, kTraceDetail, 64, "%s\n", argument());
    LUMENAR_TRACE_LINE(TraceCategory::Portix, kTraceFailures, 64, "%s\n", argument());
    EXPECT_EQ(formatted, 0) << "the arguments of a line that is off are never evaluated";
    EXPECT_TRUE(trace.Lines().empty());
    LUMENAR_TRACE_LINE(TraceCategory::Gvcp, kTraceFailures, 64, "%s\n", argument());
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"text\n"});
}

TEST_F(TraceTest, WithNowhereToWriteEveryCategoryIsOff) {
    if (TraceHasDestination()) {
        GTEST_SKIP() << "LUMENAR_TRACE sends the lines to stderr in this run";
    }
    SetTraceLevels(ParseTraceLevels("all:3", nullptr));
    EXPECT_FALSE(TraceEnabled(TraceCategory::Portix, kTraceFailures));
    {
        testsupport::CTraceCapture trace;
        EXPECT_TRUE(TraceEnabled(TraceCategory::Portix, kTraceFailures));
    }
    EXPECT_FALSE(TraceEnabled(TraceCategory::Portix, kTraceFailures)) << "sink removed";
}

}  // namespace
}  // namespace platform
