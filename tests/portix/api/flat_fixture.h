// The flat interface over fake buses: a bus provider whose filter buses are fake camera buses
// (cameras answer inside the call, a manual clock lets discovery windows pass at once), a
// temporary registry and an open transport layer with heartbeat management off.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "portix/api/Portix.h"
#include "portix/device/Device.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/factories/SystemFactory.h"
#include "tests/portix/api/fake_buses.h"
#include "tests/support/TestSupport.h"

namespace flattest {

class FlatTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDeviceFactory::ClearDiscoveryCache();
        CSystemFactory::SetBusProvider(&m_provider);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        uint32_t off = 0;
        uint32_t size = 4;
        ASSERT_EQ(GCWriteData(m_tl, 4, &off, &size), GC_ERR_SUCCESS);  // no heartbeat thread
    }
    void TearDown() override {
        if (m_tl != nullptr) {
            TLClose(m_tl);
        }
        CSystemFactory::SetBusProvider(nullptr);
        CDeviceFactory::ClearDiscoveryCache();
    }

    // Lists the buses and opens the first as an interface.
    IF_HANDLE OpenInterface() {
        uint32_t count = 0;
        EXPECT_EQ(TLGetNumInterfaces(m_tl, &count), GC_ERR_SUCCESS);
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(TLOpenInterface(m_tl, kBus, &iface), GC_ERR_SUCCESS);
        return iface;
    }
    DEV_HANDLE OpenDevice(IF_HANDLE iface, int32_t access = DEVICE_ACCESS_NONE) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(TLOpenDevice(iface, kCameraName, access, &device), GC_ERR_SUCCESS);
        return device;
    }
    static CFakeCameraBus& BusOf(DEV_HANDLE device) {
        return *static_cast<CFakeCameraBus*>(static_cast<CDevice*>(device)->GetTheNIC());
    }

    testsupport::CTempRegistry m_registry;
    platform::CManualClock m_clock;
    platform::CScopedClock m_scopedClock{m_clock};
    CFakeBusProvider m_provider;
    TL_HANDLE m_tl = nullptr;
};

}  // namespace flattest
