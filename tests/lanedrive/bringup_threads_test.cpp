// Adapter bring-up: the order and values of the register writes, ring sizes, repeated and
// refused configurations, adapter indices, and the reset when the last handle closes.
#include <array>

#include "drivers/nicmodel/Nic8254x.h"
#include "tests/lanedrive/LanedriveFixture.h"

namespace lanedrivetest {
namespace {

using namespace nic8254x;
using nicmodel::REGISTER_WRITE;

TEST_F(CLanedriveTest, BringUpWritesTheRegistersInOrder) {
    const HANDLE handle = Open();
    m_model->ClearWriteLog();
    ASSERT_EQ(Configure(handle, 64, 16), STATUS_SUCCESS);
    const std::vector<REGISTER_WRITE> log = m_model->WriteLog();
    ASSERT_GT(log.size(), 10u);
    const uint32_t rxRing = log[5].value;
    const uint32_t txRing = log[log.size() - 5].value;
    EXPECT_EQ(rxRing % 16, 0u);
    EXPECT_LT(uint64_t{rxRing} + 65 * 16, uint64_t{1} << 32);
    const std::vector<REGISTER_WRITE> expected = {
        {CTRL, 0x04000000}, {CTRL, 0x00000040}, {CTRL, 0x10000040}, {IMS, 0x00010007},
        {RDBAH, 0},         {RDBAL, rxRing},    {RDLEN, 64 * 16},   {RDH, 0},
        {RDT, 63},          {RDTR, 10000},      {RADV, 10000},      {RSRPD, 600},
        {IMS, 0x00010087},  {IMS, 0x00010087},  {IMS, 0x00010097},  {RCTL, 0x00010000},
        {RCTL, 0x00011000}, {RCTL, 0x02011000}, {RCTL, 0x06011000}, {RCTL, 0x06011020},
        {RCTL, 0x06011024}, {RCTL, 0x06011024}, {RCTL, 0x06411024}, {RCTL, 0x06419024},
        {RCTL, 0x06419026}, {TCTL, 0x000400F8}, {TDBAH, 0},         {TDBAL, txRing},
        {TDLEN, 16 * 16},   {TDH, 0},           {TDT, 0},           {TCTL, 0x000400FA},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(m_model->ReadRegister(RCTL), 0x06419026u);
    EXPECT_TRUE(m_driver->Adapter(0)->IsConfigured());
}

TEST_F(CLanedriveTest, RingSizesFollowTheConfigurationAndTransmitHasAtLeastEight) {
    const HANDLE handle = Open();
    ASSERT_EQ(Configure(handle, 2048, 4), STATUS_SUCCESS);
    EXPECT_EQ(m_model->ReadRegister(RDLEN), 32768u);
    EXPECT_EQ(m_model->ReadRegister(TDLEN), 128u);
    EXPECT_EQ(m_model->ReadRegister(RDT), 2047u);
}

TEST_F(CLanedriveTest, ASecondConfigurationChangesNothing) {
    const HANDLE handle = Open();
    ASSERT_EQ(Configure(handle, 64, 16), STATUS_SUCCESS);
    m_model->ClearWriteLog();
    EXPECT_EQ(Configure(handle, 128, 32), STATUS_SUCCESS);
    uint8_t junk[3] = {};
    EXPECT_EQ(Control(handle, LD_CONFIG_ADAPTER, junk, sizeof junk, nullptr, 0), STATUS_SUCCESS);
    EXPECT_TRUE(m_model->WriteLog().empty());
    EXPECT_EQ(m_model->ReadRegister(RDLEN), 64u * 16);
}

TEST_F(CLanedriveTest, RefusedConfigurationsLeaveTheAdapterUnconfigured) {
    const HANDLE handle = Open();
    struct CASE {
        uint32_t receive;
        uint32_t transmit;
    };
    // No descriptors at all (the tail would wrap to 0xFFFFFFFF), counts that RDLEN or TDLEN
    // cannot hold, and counts beyond the 20-bit length fields.
    for (const CASE c : {CASE{0, 16}, CASE{12, 16}, CASE{64, 20}, CASE{65536, 16}}) {
        m_model->ClearWriteLog();
        EXPECT_EQ(Configure(handle, c.receive, c.transmit), STATUS_INVALID_PARAMETER)
            << c.receive << "/" << c.transmit;
        EXPECT_TRUE(m_model->WriteLog().empty());
        EXPECT_FALSE(m_driver->Adapter(0)->IsConfigured());
    }
    uint8_t shortConfig[7] = {};
    EXPECT_EQ(Control(handle, LD_CONFIG_ADAPTER, shortConfig, sizeof shortConfig, nullptr, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Configure(handle, 64, 16), STATUS_SUCCESS);
}

TEST_F(CLanedriveTest, ConfigurationWithoutMemoryFailsAndCanBeRetried) {
    // An arena too small for 4096 receive buffers of 16 KB.
    nicmodel::CNicModel small(kAdapterMac, size_t{8} << 20);
    const int index = m_driver->AddDevice(small);
    ASSERT_EQ(index, 1);
    const HANDLE handle = CreateFile(laneif::DeviceName(1), 0);
    ASSERT_NE(handle, kInvalidHandle);
    EXPECT_EQ(Configure(handle, 4096, 8), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(m_driver->Adapter(1)->IsConfigured());
    EXPECT_EQ(small.Arena().BytesInUse(), 0u);  // what was allocated went back
    EXPECT_EQ(Configure(handle, 64, 8), STATUS_SUCCESS);
    CloseHandle(handle);
    m_driver->RemoveDevice(1);
}

TEST_F(CLanedriveTest, UnknownRequestCodesAreRefused) {
    const HANDLE handle = Open();
    EXPECT_EQ(Control(handle, 0x222014, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Control(handle, 0x222038, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);
    uint8_t mac[6] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(Control(handle, LD_GET_MAC_ADDRESS, nullptr, 0, mac, 5), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Control(handle, LD_GET_MAC_ADDRESS, nullptr, 0, mac, 6, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(0, std::memcmp(mac, kAdapterMac, 6));
}

TEST_F(CLanedriveTest, AdapterIndicesAreTheLowestFreeUpToTen) {
    std::vector<std::unique_ptr<nicmodel::CNicModel>> models;
    for (int expected = 1; expected < 10; ++expected) {
        models.push_back(std::make_unique<nicmodel::CNicModel>(kAdapterMac, 1 << 20));
        EXPECT_EQ(m_driver->AddDevice(*models.back()), expected);
    }
    nicmodel::CNicModel eleventh(kAdapterMac, 1 << 20);
    EXPECT_EQ(m_driver->AddDevice(eleventh), -1);
    EXPECT_TRUE(m_driver->RemoveDevice(3));
    EXPECT_EQ(CreateFile(laneif::DeviceName(3), 0), kInvalidHandle);
    EXPECT_EQ(m_driver->AddDevice(eleventh), 3);
    const HANDLE handle = CreateFile(laneif::DeviceName(3), 0);
    EXPECT_NE(handle, kInvalidHandle);
    CloseHandle(handle);
    for (uint32_t index = 1; index < 10; ++index) {
        m_driver->RemoveDevice(index);
    }
}

TEST_F(CLanedriveTest, TheLastCloseResetsTheAdapterAndFreesTheRings) {
    const HANDLE first = Open();
    const HANDLE second = Open();
    ASSERT_EQ(Configure(first), STATUS_SUCCESS);
    const size_t inUse = m_model->Arena().BytesInUse();
    EXPECT_GT(inUse, 0u);
    Close(first);
    EXPECT_TRUE(m_driver->Adapter(0)->IsConfigured());
    EXPECT_EQ(m_model->ReadRegister(RCTL), 0x06419026u);
    Close(second);
    EXPECT_FALSE(m_driver->Adapter(0)->IsConfigured());
    EXPECT_EQ(m_model->ReadRegister(RCTL), 0u);
    EXPECT_EQ(m_model->ReadRegister(TCTL), 0u);
    EXPECT_EQ(m_model->ReadRegister(IMS), 0u);
    EXPECT_EQ(m_model->Arena().BytesInUse(), 0u);
    // And it can be configured again.
    const HANDLE third = Open();
    EXPECT_EQ(Configure(third), STATUS_SUCCESS);
    EXPECT_EQ(m_model->Arena().BytesInUse(), inUse);
}

TEST_F(CLanedriveTest, AnInterruptWithoutCauseIsNotClaimed) {
    const HANDLE handle = Open();
    ASSERT_EQ(Configure(handle), STATUS_SUCCESS);
    EXPECT_FALSE(m_driver->Adapter(0)->InterruptRoutine());
    m_model->SetLink(false);  // LSC: claimed
    EXPECT_EQ(m_model->Counters().interrupts, 1u);
    EXPECT_EQ(m_model->Counters().unclaimedInterrupts, 0u);
    EXPECT_FALSE(m_driver->Adapter(0)->InterruptRoutine());
}

}  // namespace
}  // namespace lanedrivetest
