#include "portix/errors/Status.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(StatusTest, NamesMatchTheirValues) {
    const std::pair<int32_t, const char*> table[] = {
        {0, "GC_ERR_SUCCESS"},
        {-1, "GC_ERR_INVALID_BUFFER_SIZE"},
        {-2, "GC_ERR_INVALID_HANDLE"},
        {-3, "GC_ERR_INVALID_ID"},
        {-4, "GC_ERR_ACCESS_DENIED"},
        {-5, "GC_ERR_NO_DATA"},
        {-6, "GC_ERR_ERROR"},
        {-7, "GC_ERR_INVALID_PARAMETER"},
        {-8, "GC_ERR_TIMEOUT"},
        {-9, "GC_ERR_INVALID_FILENAME"},
        {-10, "GC_ERR_INVALID_ADDRESS"},
        {-11, "GC_ERR_FILE_IO"},
    };
    for (const auto& [value, name] : table) {
        EXPECT_STREQ(GCStatusName(value), name);
    }
    EXPECT_STREQ(GCStatusName(-12), "GC_ERR_UNKNOWN");
    EXPECT_STREQ(GCStatusText(GC_ERR_INVALID_HANDLE), "null or wrong kind of handle");
}

TEST(StatusTest, TraceReturnWritesOneLineAndYieldsTheStatus) {
    testsupport::CTraceCapture trace;
    const int32_t status = TRACE_RETURN(GC_ERR_INVALID_HANDLE, "GenICam::Client::TLOpenDevice");
    const int line = __LINE__ - 1;
    EXPECT_EQ(status, GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0], "CVXPORTIX: GC_ERR_INVALID_HANDLE at " + std::string(__FILE__) +
                                    ":" + std::to_string(line) +
                                    " (GenICam::Client::TLOpenDevice)\n");
}

TEST(StatusTest, TraceLinesAreCutAt1024Bytes) {
    testsupport::CTraceCapture trace;
    const std::string longName(2000, 'f');
    TraceStatus("GC_ERR_ERROR", "m.cpp", 1, longName.c_str());
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0].size(), 1023u);
}

}  // namespace
