#include "portix/errors/ErrorReporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

class ErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetErrorReporter().ClearAllErrors();
        GetErrorReporter().ClearError();
        GetErrorReporter().ClearAllErrors();
    }

    static std::string Info(unsigned long size = 1024) {
        std::vector<char> buffer(size, 'x');
        char* result = Portix_GetLastErrorInfo(buffer.data(), size);
        return result == nullptr ? std::string("<null>") : std::string(result);
    }
};

TEST_F(ErrorReporterTest, NoReportReturnsNullAndLeavesBufferUntouched) {
    char buffer[16];
    std::memset(buffer, 'q', sizeof(buffer));
    EXPECT_EQ(Portix_GetLastErrorInfo(buffer, sizeof(buffer)), nullptr);
    for (char c : buffer) {
        EXPECT_EQ(c, 'q');
    }
}

TEST_F(ErrorReporterTest, FormatsTheReportWithItsMessage) {
    REPORT_ERROR("cam0", "CDevice::CDevice", 0x800F0380u);
    const unsigned line = __LINE__ - 1;
    char expected[512];
    std::snprintf(expected, sizeof(expected),
                  "Object: cam0\nFunction: CDevice::CDevice\nError Code: 800f0380\n"
                  "Error Message: GVCP Error - Invalid Address\nLine #:%05u",
                  line);
    EXPECT_EQ(Portix_GetLastError(), 0x800F0380u);
    EXPECT_EQ(Info(), expected);
}

struct LookupCase {
    uint32_t code;
    const char* text;
};

class MessageLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(MessageLookupTest, FindsTheTableText) {
    EXPECT_STREQ(ErrorReporter::LookupMessage(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageLookupTest,
    ::testing::Values(LookupCase{0x800F0380u, "GVCP Error - Invalid Address"},
                      LookupCase{0x800FFF8Fu, "GVCP Error - General Error (Non-specified)"},
                      LookupCase{0x40010001u, "Portix DLL - No Hidden Memory Found"},
                      LookupCase{0xC0030004u, "Portix DLL - Illegal packet size"},
                      LookupCase{0xC0FF0001u, "System - Failed to open socket"},
                      // Bits 29-24 take no part in the lookup.
                      LookupCase{0xBF0F0680u, "GVCP Error - Access Denied"},
                      // A class bit that differs does.
                      LookupCase{0x000F0680u, "(Unknown Error Code)"},
                      // GVCP interface parameter check with a status code: no entry.
                      LookupCase{0x80020280u, "(Unknown Error Code)"},
                      // 0x8001 and 0x8002 have no GVCP entry.
                      LookupCase{0x800F0180u, "(Unknown Error Code)"}));

TEST_F(ErrorReporterTest, ReportsComeOutNewestFirst) {
    REPORT_ERROR("A", "f", 0x80FF0005u);
    REPORT_ERROR("B", "f", 0x80FF0006u);
    EXPECT_NE(Info().find("Object: B"), std::string::npos);
    EXPECT_NE(Info().find("Object: A"), std::string::npos);
    EXPECT_EQ(Info(), "<null>");
}

TEST_F(ErrorReporterTest, SpecialCodesReplaceTheTextAndDropOlderReports) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x80FF0007u, "Error - No Ethernet Link, Check Connections"},
        {0x80050001u, "Error - No Hyperlane-supported NIC is installed"},
        {0x80FF0008u, "No Device was found"},
    };
    for (const auto& [code, text] : cases) {
        REPORT_ERROR("older", "f", 0x80FF0005u);
        REPORT_ERROR("nic", "f", code);
        EXPECT_EQ(Info(), text);
        EXPECT_EQ(Info(), "<null>") << "history not emptied for " << std::hex << code;
    }
}

TEST_F(ErrorReporterTest, TooSmallBufferReturnsNullAndConsumesTheReport) {
    REPORT_ERROR("nic", "f", 0x80FF0007u);
    const std::string text = "Error - No Ethernet Link, Check Connections";
    std::vector<char> buffer(text.size());  // one short: no room for the terminator
    EXPECT_EQ(Portix_GetLastErrorInfo(buffer.data(), buffer.size()), nullptr);
    EXPECT_EQ(Info(), "<null>");

    REPORT_ERROR("x", "f", 0x80FF0005u);
    EXPECT_EQ(Portix_GetLastErrorInfo(nullptr, 1024), nullptr);
    EXPECT_EQ(Info(), "<null>");
}

TEST_F(ErrorReporterTest, ExactFitIsAccepted) {
    REPORT_ERROR("nic", "f", 0x80FF0008u);
    char buffer[sizeof("No Device was found")];
    EXPECT_STREQ(Portix_GetLastErrorInfo(buffer, sizeof(buffer)), "No Device was found");
}

TEST_F(ErrorReporterTest, ClearErrorResetsTheCodeButKeepsTheReport) {
    REPORT_ERROR("dev", "CDevice::Open", 0x800F0680u);
    GetErrorReporter().ClearError();
    EXPECT_EQ(Portix_GetLastError(), 0u);
    EXPECT_NE(Info().find("GVCP Error - Access Denied"), std::string::npos);
}

TEST_F(ErrorReporterTest, NullObjectIsTracedButNotRecorded) {
    testsupport::CTraceCapture trace;
    REPORT_ERROR("kept", "f", 0x80FF0005u);
    EXPECT_FALSE(
        GetErrorReporter().ReportError(nullptr, "CImageStream::CImageStream", 7, 0xC0030004u));
    EXPECT_EQ(Portix_GetLastError(), 0x80FF0005u);
    EXPECT_EQ(GetErrorReporter().HistorySize(), 1u);
    EXPECT_TRUE(trace.Contains("CVXPORTIXEM: (null) CImageStream::CImageStream 7 3221422084\n"));
}

TEST_F(ErrorReporterTest, TraceLineCarriesTheReport) {
    testsupport::CTraceCapture trace;
    GetErrorReporter().ReportError("eth0", "CSocketManager::OpenSS", 42, 0xC0FF0001u);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0], "CVXPORTIXEM: eth0 CSocketManager::OpenSS 42 3237937153\n");
}

TEST_F(ErrorReporterTest, LongNamesAreCutTo127Characters) {
    const std::string longName(300, 'n');
    GetErrorReporter().ReportError(longName.c_str(), longName.c_str(), 1, 0x80FF0005u);
    error_reportTAG report{};
    ASSERT_TRUE(GetErrorReporter().PopErrorReport(report));
    EXPECT_EQ(strnlen(report.object, sizeof(report.object)), 127u);
    EXPECT_EQ(strnlen(report.function, sizeof(report.function)), 127u);
}

}  // namespace
