#include "portix/system/TLC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

class TLCTest : public ::testing::Test {
protected:
    void TearDown() override { DestroyTLC(); }

    static int Read(CTLC& tlc, int address, void* buffer, int size = 4) {
        return tlc.ReadData(buffer, &address, &size);
    }
    static int Write(CTLC& tlc, int address, const void* value, int size = 4) {
        return tlc.WriteData(const_cast<void*>(value), &address, &size);
    }
    static float ReadFloat(CTLC& tlc, int address) {
        float value = -1;
        EXPECT_EQ(Read(tlc, address, &value), GC_ERR_SUCCESS);
        return value;
    }
    static uint32_t ReadInt(CTLC& tlc, int address) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(Read(tlc, address, &value), GC_ERR_SUCCESS);
        return value;
    }

    testsupport::CTempRegistry m_registry;
};

TEST_F(TLCTest, DefaultsThroughThePort) {
    CTLC* tlc = GetTLC();
    ASSERT_NE(tlc, nullptr);
    EXPECT_EQ(ReadFloat(*tlc, 0), 500.0f);
    EXPECT_EQ(ReadInt(*tlc, 4), 1u);
    EXPECT_EQ(ReadInt(*tlc, 8), 3u);
    EXPECT_EQ(ReadFloat(*tlc, 12), 10000.0f);
    EXPECT_EQ(ReadFloat(*tlc, 16), 200.0f);
    EXPECT_EQ(ReadInt(*tlc, 20), 1u);
    EXPECT_EQ(ReadInt(*tlc, 24), 1u);
    EXPECT_EQ(ReadInt(*tlc, 264), 0u);
}

TEST_F(TLCTest, FloatRegistersTruncateOnWrite) {
    CTLC* tlc = GetTLC();
    const float written = 250.7f;
    EXPECT_EQ(Write(*tlc, 0, &written), GC_ERR_SUCCESS);
    EXPECT_EQ(tlc->GetRegVal(0), 250u);
    EXPECT_EQ(ReadFloat(*tlc, 0), 250.0f);
}

TEST_F(TLCTest, PortErrors) {
    testsupport::CTraceCapture trace;
    CTLC* tlc = GetTLC();
    uint64_t wide = 0;
    uint32_t value = 7;
    EXPECT_EQ(Read(*tlc, 0, &wide, 8), GC_ERR_ERROR);
    EXPECT_EQ(Read(*tlc, 28, &value), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(Write(*tlc, 264, &value), GC_ERR_ERROR);
    EXPECT_EQ(Write(*tlc, 8, nullptr), GC_ERR_ERROR);
    EXPECT_EQ(Write(*tlc, 8, &value, -4), GC_ERR_ERROR);
    EXPECT_EQ(tlc->ReadData(&value, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(trace.Contains("CVXPORTIX: GC_ERR_ERROR at "));
    EXPECT_TRUE(trace.Contains("(CTLC::ReadData)\n"));
    EXPECT_TRUE(trace.Contains("CVXPORTIX: GC_ERR_INVALID_ADDRESS at "));
    EXPECT_TRUE(trace.Contains("(CTLC::WriteData)\n"));
    // A read with a null buffer succeeds and copies nothing.
    EXPECT_EQ(Read(*tlc, 4, nullptr), GC_ERR_SUCCESS);
}

TEST_F(TLCTest, DriverTypeIsReadOnlyButSetByTheLibrary) {
    CTLC* tlc = GetTLC();
    tlc->SetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE, 4);
    EXPECT_EQ(ReadInt(*tlc, 264), 4u);
}

TEST_F(TLCTest, WritesPersistAndTheNextInstanceLoadsThem) {
    CTLC* tlc = GetTLC();
    const uint32_t retries = 5;
    ASSERT_EQ(Write(*tlc, 8, &retries), GC_ERR_SUCCESS);
    tlc->SetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE, 3);
    DestroyTLC();

    auto key = platform::CRegistryKey::Open(platform::Hive::CurrentUser,
                                            "Software\\Corvane\\Portix\\Parameters", false);
    ASSERT_TRUE(key.has_value());
    uint32_t stored = 0;
    ASSERT_TRUE(key->QueryDword("TLC_REGISTER_NUM_OF_RETRIES", stored));
    EXPECT_EQ(stored, 5u);
    EXPECT_EQ(key->QueryType("TLC_REGISTER_DRIVER_TYPE_INUSE"), platform::RegType::None);
    uint32_t timeout = 0;
    ASSERT_TRUE(key->QueryDword("TLC_REGISTER_COMM_TIMEOUT", timeout));
    EXPECT_EQ(timeout, 500u);

    CTLC* next = GetTLC();
    EXPECT_EQ(ReadInt(*next, 8), 5u);
    EXPECT_EQ(ReadInt(*next, 264), 0u);
}

TEST_F(TLCTest, RegistryValuesOverrideDefaults) {
    {
        auto key = platform::CRegistryKey::Open(platform::Hive::CurrentUser,
                                                "Software\\Corvane\\Portix\\Parameters", true);
        ASSERT_TRUE(key.has_value());
        key->SetDword("TLC_REGISTER_MAX_IMAGE_TIME", 1234);
        key->SetString("TLC_REGISTER_HEARTBEAT_MGMT", "not a dword");
    }
    CTLC* tlc = GetTLC();
    EXPECT_EQ(tlc->GetRegVal(TLC_REGISTER_MAX_IMAGE_TIME), 1234u);
    EXPECT_EQ(tlc->GetRegVal(TLC_REGISTER_HEARTBEAT_MGMT), 1u);
}

TEST_F(TLCTest, GetTLXMLReportsTheNeededSize) {
    CTLC* tlc = GetTLC();
    char buffer[64];
    unsigned size = 26;
    EXPECT_EQ(tlc->GetTLXML(buffer, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 27u);
    size = 27;
    EXPECT_EQ(tlc->GetTLXML(buffer, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, "file:TLCGigE_VORN_v1_0.xml");
    EXPECT_EQ(size, 27u);
}

TEST_F(TLCTest, ReferenceCountingAndDestroy) {
    CTLC* first = GetTLC();
    CTLC* second = GetTLC();
    EXPECT_EQ(first, second);
    EXPECT_EQ(CTLC::m_Ref.load(), 2u);
    EXPECT_EQ(ReleaseTLC(), 1u);
    EXPECT_EQ(CurrentTLC(), first);
    EXPECT_EQ(ReleaseTLC(), 0u);
    EXPECT_EQ(CurrentTLC(), nullptr);
    EXPECT_EQ(ReleaseTLC(), 0u);

    GetTLC();
    GetTLC();
    DestroyTLC();
    EXPECT_EQ(CTLC::m_Ref.load(), 0u);
    EXPECT_EQ(CurrentTLC(), nullptr);
}

TEST(TLCFloatTest, ConversionIsDefinedForEveryInput) {
    const std::pair<float, uint32_t> table[] = {
        {0.0f, 0},
        {250.7f, 250},
        {0.99f, 0},
        {-0.5f, 0},
        {-250.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu},
        {4294967296.0f, 0xFFFFFFFFu},
        {1e30f, 0xFFFFFFFFu},
        {4294967040.0f, 4294967040u},
    };
    for (const auto& [input, expected] : table) {
        EXPECT_EQ(TLCFloatToRegister(input), expected) << input;
    }
}

TEST_F(TLCTest, OverridesArePerThreadNestedAndNeverPersisted) {
    CTLC* tlc = GetTLC();
    {
        auto outer = std::make_unique<CTLCOverride>(TLC_REGISTER_COMM_TIMEOUT, 1100);
        auto inner = std::make_unique<CTLCOverride>(TLC_REGISTER_COMM_TIMEOUT, 2000);
        CTLCOverride retries(TLC_REGISTER_NUM_OF_RETRIES, 1);
        EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 2000u);
        EXPECT_EQ(tlc->GetRegVal(TLC_REGISTER_NUM_OF_RETRIES), 1u);

        uint32_t seenElsewhere = 0;
        std::thread([&] { seenElsewhere = TLCRegVal(TLC_REGISTER_COMM_TIMEOUT); }).join();
        EXPECT_EQ(seenElsewhere, 500u);

        // Released out of order: the inner one stays in force.
        outer.reset();
        EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 2000u);
        inner.reset();
        EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 500u);

        // An application write during the override lands in the register itself.
        const float written = 300.0f;
        int address = 0, size = 4;
        CTLCOverride again(TLC_REGISTER_COMM_TIMEOUT, 1100);
        ASSERT_EQ(tlc->WriteData(const_cast<float*>(&written), &address, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 1100u);
    }
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 300u);
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_NUM_OF_RETRIES), 3u);
    DestroyTLC();
    auto key = platform::CRegistryKey::Open(platform::Hive::CurrentUser,
                                            "Software\\Corvane\\Portix\\Parameters", false);
    ASSERT_TRUE(key.has_value());
    uint32_t retries = 0;
    ASSERT_TRUE(key->QueryDword("TLC_REGISTER_NUM_OF_RETRIES", retries));
    EXPECT_EQ(retries, 3u);
}

TEST(TLCRegValTest, DefaultsWithoutAnInstance) {
    ASSERT_EQ(CurrentTLC(), nullptr);
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 500u);
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_MAX_RETRANS_TIME), 200u);
    CTLCOverride override(TLC_REGISTER_COMM_TIMEOUT, 1100);
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), 1100u);
}

}  // namespace
