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
#include "tests/portix/device/fake_camera_bus.h"
#include "tests/support/TestSupport.h"

namespace flattest {

using devicetest::CFakeCameraBus;
using devicetest::FAKE_CAMERA;

constexpr const char* kBus = "Filter\\Fake Adapter";
constexpr const char* kCameraName = "Acme::X1::MAC00:30:53:0A:0B:0C";

// A fake bus that counts the live instances, so tests see managers being freed.
class CCountedBus : public CFakeCameraBus {
public:
    CCountedBus() { ++s_live; }
    ~CCountedBus() override { --s_live; }
    void MakeInvalid() { m_valid = 0; }
    static std::atomic<int> s_live;
};
inline std::atomic<int> CCountedBus::s_live{0};

class CFakeBusProvider final : public IBusProvider {
public:
    std::vector<std::string> filterBuses{kBus};
    std::vector<std::string> mpBuses;
    std::vector<FAKE_CAMERA> cameras{FAKE_CAMERA{}};
    bool invalidManagers = false;
    int created = 0;
    // Builds the buses; a plain counted bus when empty.
    std::function<CCountedBus*()> make;

    void ListFilterBuses(std::vector<std::string>& names) override { names = filterBuses; }
    void ListMPBuses(std::vector<std::string>& names) override { names = mpBuses; }
    void ListSocketBuses(std::vector<std::string>& names) override { names.clear(); }
    CNICManager* CreateFilterManager(const std::string&) override { return Create(); }
    CNICManager* CreateMPManager(const std::string&) override { return Create(); }
    CNICManager* CreateSocketManager(const std::string&) override { return nullptr; }

private:
    CNICManager* Create() {
        ++created;
        CCountedBus* bus = make ? make() : new CCountedBus();
        for (const FAKE_CAMERA& camera : cameras) {
            bus->AddCamera(camera);
        }
        if (invalidManagers) {
            bus->MakeInvalid();
        }
        return bus;
    }
};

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
