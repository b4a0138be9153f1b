// The feature interface against the virtual camera's own description file: the camera in one
// private network namespace, the transport layer in another (the test thread enters it),
// joined by veth; a socket bus carries the control traffic. Each call on its main path and on
// the errors a client meets: an unknown name, the wrong type, a value out of range, a
// read-only feature, a text buffer too small, a closed device. The C client (capi_features,
// compiled as C from the public headers) runs the same way in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/capi/feature_fixture.h"

using namespace testsupport;
using featuretest::FeatureApiTest;

namespace {

constexpr int kClientTimeoutSeconds = 60;
constexpr int64_t kPixMono8 = 0x01080001;
constexpr int64_t kPixMono16 = 0x01100007;

TEST_F(FeatureApiTest, CClientSetsWidthReadsItsRangeAndStartsTheCamera) {
    CNamespaceProcess client(m_link->Host(), {CAPI_FEATURES_PROGRAM});
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kClientTimeoutSeconds);
    while (client.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int status = client.Stop();
    const std::string output = client.Output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Width: 64 [16..64 step 4]"), std::string::npos) << output;
    EXPECT_NE(output.find("Width set: 20"), std::string::npos) << output;
    EXPECT_NE(output.find("AcquisitionStatus after AcquisitionStart: 1"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\nok\n"), std::string::npos) << output;
}

TEST_F(FeatureApiTest, TypedValuesReadAndWriteThroughTheCamera) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Integer("Width"), 64);
    EXPECT_EQ(Integer("Height"), 48);
    int64_t minimum = 0, maximum = 0, increment = 0;
    ASSERT_EQ(Portix_FeatureRange(m_features, "Width", &minimum, &maximum, &increment),
              GC_ERR_SUCCESS);
    EXPECT_EQ(minimum, 16);
    EXPECT_EQ(maximum, 64);
    EXPECT_EQ(increment, 4);
    ASSERT_EQ(Portix_FeatureSetInteger(m_features, "Width", 32), GC_ERR_SUCCESS) << LastText();
    EXPECT_EQ(Integer("Width"), 32);
    EXPECT_EQ(Integer("PayloadSize"), 32 * 48);  // the camera itself followed

    // An enumeration by entry name and by value.
    EXPECT_EQ(Text("PixelFormat"), "Mono8");
    EXPECT_EQ(Integer("PixelFormat"), kPixMono8);
    ASSERT_EQ(Portix_FeatureSetString(m_features, "PixelFormat", "Mono16"), GC_ERR_SUCCESS);
    EXPECT_EQ(Integer("PixelFormat"), kPixMono16);
    ASSERT_EQ(Portix_FeatureSetInteger(m_features, "PixelFormat", kPixMono8), GC_ERR_SUCCESS);
    EXPECT_EQ(Text("PixelFormat"), "Mono8");

    // Floats with their range (Gain has no increment); an integer reads as a float too.
    ASSERT_EQ(Portix_FeatureSetFloat(m_features, "Gain", 12.0), GC_ERR_SUCCESS) << LastText();
    double gain = -1;
    ASSERT_EQ(Portix_FeatureGetFloat(m_features, "Gain", &gain), GC_ERR_SUCCESS);
    EXPECT_NEAR(gain, 12.0, 0.01);
    double low = -1, high = -1, step = -1;
    ASSERT_EQ(Portix_FeatureFloatRange(m_features, "Gain", &low, &high, &step), GC_ERR_SUCCESS);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 48.0);
    EXPECT_EQ(step, 0.0);
    double width = 0;
    ASSERT_EQ(Portix_FeatureGetFloat(m_features, "Width", &width), GC_ERR_SUCCESS);
    EXPECT_EQ(width, 32.0);

    // Strings, booleans, commands.
    ASSERT_EQ(Portix_FeatureSetString(m_features, "DeviceUserID", "bench 3"), GC_ERR_SUCCESS)
        << LastText();
    EXPECT_EQ(Text("DeviceUserID"), "bench 3");
    EXPECT_FALSE(Text("DeviceVendorName").empty());
    int32_t acquiring = -1;
    ASSERT_EQ(Portix_FeatureGetBoolean(m_features, "AcquisitionStatus", &acquiring),
              GC_ERR_SUCCESS);
    EXPECT_EQ(acquiring, 0);
    ASSERT_EQ(Portix_FeatureExecute(m_features, "AcquisitionStart"), GC_ERR_SUCCESS) << LastText();
    ASSERT_EQ(Portix_FeatureGetBoolean(m_features, "AcquisitionStatus", &acquiring),
              GC_ERR_SUCCESS);
    EXPECT_EQ(acquiring, 1);
    ASSERT_EQ(Portix_FeatureExecute(m_features, "AcquisitionStop"), GC_ERR_SUCCESS);

    int32_t type = -1, access = -1;
    ASSERT_EQ(Portix_FeatureGetType(m_features, "Gain", &type), GC_ERR_SUCCESS);
    EXPECT_EQ(type, FEATURE_TYPE_FLOAT);
    ASSERT_EQ(Portix_FeatureGetType(m_features, "AcquisitionStart", &type), GC_ERR_SUCCESS);
    EXPECT_EQ(type, FEATURE_TYPE_COMMAND);
    ASSERT_EQ(Portix_FeatureGetAccess(m_features, "DeviceVendorName", &access), GC_ERR_SUCCESS);
    EXPECT_EQ(access, FEATURE_ACCESS_RO);
    ASSERT_EQ(Portix_FeatureGetAccess(m_features, "Width", &access), GC_ERR_SUCCESS);
    EXPECT_EQ(access, FEATURE_ACCESS_RW);
    EXPECT_EQ(Portix_GetLastError(), 0u);  // successes clear the last code
}

TEST_F(FeatureApiTest, EnumEntriesFollowTheSizeRule) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    uint32_t size = 0;
    uint32_t count = 0;
    ASSERT_EQ(Portix_FeatureEnumEntries(m_features, "PixelFormat", nullptr, &size, &count),
              GC_ERR_INVALID_BUFFER_SIZE);
    ASSERT_GT(size, 2u);
    std::vector<char> list(size + 8, 'x');
    uint32_t small = size - 1;
    EXPECT_EQ(Portix_FeatureEnumEntries(m_features, "PixelFormat", list.data(), &small, &count),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(small, size);
    EXPECT_EQ(list[0], 'x');  // nothing written
    uint32_t exact = size;
    ASSERT_EQ(Portix_FeatureEnumEntries(m_features, "PixelFormat", list.data(), &exact, &count),
              GC_ERR_SUCCESS);
    EXPECT_EQ(exact, size);
    EXPECT_EQ(list[size - 1], '\0');
    EXPECT_EQ(list[size - 2], '\0');  // the list ends with an empty entry
    EXPECT_EQ(list[size], 'x');       // nothing past *size
    std::vector<std::string> names;
    for (const char* p = list.data(); *p != '\0'; p += std::strlen(p) + 1) {
        names.emplace_back(p);
    }
    EXPECT_EQ(names.size(), count);
    EXPECT_NE(std::find(names.begin(), names.end(), "Mono8"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Mono16"), names.end());
}

TEST_F(FeatureApiTest, ErrorsHaveTheirStatusAndTheNodeMapsText) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    int64_t integer = 0;
    double floating = 0;
    int32_t boolean = 0;
    uint32_t size = 64;
    struct CASE {
        const char* what;
        GC_ERROR status;
        GC_ERROR expected;
    };
    const CASE cases[] = {
        {"unknown name", Portix_FeatureGetInteger(m_features, "NoSuchFeature", &integer),
         GC_ERR_INVALID_ID},
        {"null name", Portix_FeatureGetInteger(m_features, nullptr, &integer), GC_ERR_INVALID_ID},
        {"integer of a float", Portix_FeatureGetInteger(m_features, "Gain", &integer),
         GC_ERR_INVALID_PARAMETER},
        {"boolean of an integer", Portix_FeatureGetBoolean(m_features, "Width", &boolean),
         GC_ERR_INVALID_PARAMETER},
        {"execute an integer", Portix_FeatureExecute(m_features, "Width"),
         GC_ERR_INVALID_PARAMETER},
        {"float into an integer", Portix_FeatureSetFloat(m_features, "Width", 32.0),
         GC_ERR_INVALID_PARAMETER},
        {"value of a command", Portix_FeatureSetString(m_features, "AcquisitionStart", "1"),
         GC_ERR_INVALID_PARAMETER},
        {"above the maximum", Portix_FeatureSetInteger(m_features, "Width", 4096),
         GC_ERR_INVALID_PARAMETER},
        {"off the increment", Portix_FeatureSetInteger(m_features, "Width", 30),
         GC_ERR_INVALID_PARAMETER},
        {"float out of range", Portix_FeatureSetFloat(m_features, "Gain", 100.0),
         GC_ERR_INVALID_PARAMETER},
        {"no such entry", Portix_FeatureSetString(m_features, "PixelFormat", "Mono99"),
         GC_ERR_INVALID_PARAMETER},
        {"read-only", Portix_FeatureSetString(m_features, "DeviceVendorName", "me"),
         GC_ERR_ACCESS_DENIED},
        {"null result", Portix_FeatureGetFloat(m_features, "Gain", nullptr),
         GC_ERR_INVALID_PARAMETER},
        {"range of a float", Portix_FeatureRange(m_features, "Gain", nullptr, nullptr, nullptr),
         GC_ERR_INVALID_PARAMETER},
        {"entries of an integer",
         Portix_FeatureEnumEntries(m_features, "Width", nullptr, &size, nullptr),
         GC_ERR_INVALID_PARAMETER},
        {"null handle", Portix_FeatureGetFloat(nullptr, "Gain", &floating), GC_ERR_INVALID_HANDLE},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, c.expected);
    }
    EXPECT_EQ(Portix_FeatureSetInteger(m_features, "Width", 30), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Portix_GetLastError(), static_cast<unsigned long>(PORTIX_FEATURE_ERROR));
    char info[1024];
    ASSERT_NE(Portix_GetLastErrorInfo(info, sizeof(info)), nullptr);
    EXPECT_NE(std::string(info).find("Object: Width"), std::string::npos) << info;
    EXPECT_NE(std::string(info).find("Portix_FeatureSetInteger"), std::string::npos) << info;
    EXPECT_NE(LastText().find("Width"), std::string::npos);
    EXPECT_EQ(Integer("Width"), 64);  // nothing was written
    EXPECT_EQ(LastText(), "");        // and a success clears the text
}

TEST_F(FeatureApiTest, ErrorTextsNameWhatWentWrong) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    int64_t integer = 0;
    struct CASE {
        std::function<GC_ERROR()> call;
        const char* text;
    };
    const CASE cases[] = {
        {[&] { return Portix_FeatureGetInteger(m_features, "NoSuchFeature", &integer); },
         "no feature 'NoSuchFeature' in the camera's description file"},
        {[&] { return Portix_FeatureGetInteger(m_features, "Gain", &integer); },
         "feature 'Gain' is Float, not Integer"},
        {[&] { return Portix_FeatureSetString(m_features, "DeviceVendorName", "me"); },
         "feature 'DeviceVendorName' is not writable now (access RO)"},
        {[&] { return Portix_FeatureSetInteger(m_features, "Width", 4096); }, "4096"},
        {[&] { return Portix_FeatureSetString(m_features, "PixelFormat", "Mono99"); }, "Mono99"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(c.call(), GC_ERR_SUCCESS);
        EXPECT_NE(LastText().find(c.text), std::string::npos) << LastText();
        EXPECT_EQ(Portix_GetLastError(), static_cast<unsigned long>(PORTIX_FEATURE_ERROR));
    }
}

TEST_F(FeatureApiTest, TextBuffersTooSmallReportTheSizeAndStayUntouched) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    const std::string vendor = Text("DeviceVendorName");
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    uint32_t size = static_cast<uint32_t>(vendor.size());  // one short: no room for the NUL
    EXPECT_EQ(Portix_FeatureGetString(m_features, "DeviceVendorName", buffer, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, vendor.size() + 1);
    EXPECT_EQ(buffer[0], 'x');
    size = 0;
    EXPECT_EQ(Portix_FeatureGetString(m_features, "DeviceVendorName", nullptr, &size),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, vendor.size() + 1);
    // The error text follows the same rule.
    EXPECT_EQ(Portix_FeatureGetInteger(m_features, "NoSuchFeature", nullptr), GC_ERR_INVALID_ID);
    uint32_t textSize = 0;
    EXPECT_EQ(Portix_FeatureGetLastErrorText(nullptr, &textSize), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(textSize, LastText().size() + 1);
    EXPECT_EQ(Portix_FeatureGetLastErrorText(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(FeatureApiTest, HandlesAreCheckedAndTheDeviceMustStayOpen) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    FEATURE_HANDLE none = nullptr;
    EXPECT_EQ(Portix_FeatureOpen(nullptr, &none), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Portix_FeatureOpen(m_device, nullptr), GC_ERR_INVALID_PARAMETER);
    int64_t value = 0;
    EXPECT_EQ(Portix_FeatureGetInteger(m_device, "Width", &value), GC_ERR_INVALID_HANDLE);

    // A second handle on the same device; closed twice, the second close is refused.
    FEATURE_HANDLE second = nullptr;
    ASSERT_EQ(Portix_FeatureOpen(m_device, &second), GC_ERR_SUCCESS);
    EXPECT_EQ(Portix_FeatureClose(second), GC_ERR_SUCCESS);
    EXPECT_EQ(Portix_FeatureClose(second), GC_ERR_INVALID_HANDLE);

    // Once the device is closed the features refuse every call but close.
    ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
    EXPECT_EQ(Portix_FeatureGetInteger(m_features, "Width", &value), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(LastText().find("device"), std::string::npos);
    EXPECT_EQ(Portix_FeatureClose(m_features), GC_ERR_SUCCESS);
    m_features = nullptr;
}

}  // namespace

namespace {

// A camera that stops answering: the node map's port failure keeps the flat interface's
// status, GC_ERR_TIMEOUT, and its text says so.
TEST_F(FeatureApiTest, ACameraThatDoesNotAnswerGivesTimeout) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_camera->Signal(SIGSTOP));
    double temperature = 0;
    const GC_ERROR status = Portix_FeatureGetFloat(m_features, "DeviceTemperature", &temperature);
    const std::string text = LastText();
    m_camera->Signal(SIGCONT);
    EXPECT_EQ(status, GC_ERR_TIMEOUT);
    EXPECT_NE(text.find("did not answer"), std::string::npos) << text;
}

}  // namespace
