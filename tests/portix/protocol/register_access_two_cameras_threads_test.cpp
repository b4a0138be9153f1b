// End to end on loopback: two virtual cameras (127.0.0.2 and 127.0.0.3) in this process, one
// socket manager, one register access per camera with its heartbeat running. One camera
// freezes and another thread keeps reading it; the healthy camera's reads must keep their
// usual latency, far below what one transaction with the frozen camera costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portix/protocol/DeviceRegisterAccess.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tools/vcam/VirtualCamera.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr _MAC_ADDR_TAG kNoMac{};
// Short limits keep the test quick; a transaction with a frozen camera costs 2 x 150 ms.
constexpr uint32_t kTimeoutMs = 150;
constexpr uint32_t kAttempts = 2;

std::unique_ptr<vcam::CVirtualCamera> StartCamera(uint32_t ipHostOrder, const char* serial) {
    vcam::CAMERA_CONFIG config;
    config.ip = ipHostOrder;
    config.gvcpPort = 0;
    config.serial = serial;
    auto camera = std::make_unique<vcam::CVirtualCamera>(config);
    std::string error;
    if (!camera->Start(error)) {
        ADD_FAILURE() << "camera " << serial << ": " << error;
        return nullptr;
    }
    return camera;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

TEST(TwoCamerasTest, AFrozenCameraDoesNotDelayAnotherCamerasReads) {
    auto healthyCamera = StartCamera(0x7F000002, "HEALTHY");
    auto frozenCamera = StartCamera(0x7F000003, "FROZEN");
    ASSERT_TRUE(healthyCamera && frozenCamera);

    gvcptest::CTestSocketManager nic;
    ASSERT_EQ(nic.IsValid(), 1);
    nic.SetTransportSettings([](uint32_t address) {
        return address == TLC_REGISTER_COMM_TIMEOUT     ? kTimeoutMs
               : address == TLC_REGISTER_NUM_OF_RETRIES ? kAttempts
                                                        : TLCDefaultValue(address);
    });
    CDeviceRegisterAccess healthy(&nic, htonl(0x7F000002), "healthy", &kNoMac,
                                  htons(healthyCamera->GvcpPort()));
    CDeviceRegisterAccess frozen(&nic, htonl(0x7F000003), "frozen", &kNoMac,
                                 htons(frozenCamera->GvcpPort()));
    ASSERT_EQ(healthy.GetClaimedPrivilege(), 1);
    ASSERT_EQ(frozen.GetClaimedPrivilege(), 1);
    // Both heartbeats run, at a quick pace, so the frozen camera's beats compete as well.
    healthy.SetHeartBeatTO(50);
    frozen.SetHeartBeatTO(50);
    healthy.GetHbThread()->Resume();
    frozen.GetHbThread()->Resume();

    frozenCamera->SetFrozen(true);
    std::atomic<bool> stop{false};
    std::atomic<int> frozenReads{0};
    std::atomic<uint16_t> frozenStatus{0};
    std::thread reader([&] {
        const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
        while (!stop.load()) {
            uint32_t value = 0;
            uint32_t count = 1;
            frozenStatus = frozen.ReadRegisters(&value, &address, &count);
            ++frozenReads;
        }
    });

    // Reads of the healthy camera for longer than three transactions with the frozen one.
    const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
    std::vector<double> latenciesMs;
    const auto end = Clock::now() + std::chrono::milliseconds(3 * kTimeoutMs * kAttempts + 100);
    while (Clock::now() < end) {
        uint32_t value = 0;
        uint32_t count = 1;
        const auto start = Clock::now();
        ASSERT_EQ(healthy.ReadRegisters(&value, &address, &count), 0);
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        EXPECT_EQ(ntohl(value), 3000u);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    reader.join();

    // The reader shares the frozen camera's channel with its heartbeat, so it completes a
    // read every one or two transactions; it was inside one all along.
    EXPECT_GE(frozenReads.load(), 1) << "the frozen camera was read all along";
    EXPECT_EQ(frozenStatus.load(), GVCP_HELD_NO_MSG);
    ASSERT_FALSE(latenciesMs.empty());
    const double p50 = Percentile(latenciesMs, 0.5);
    const double p99 = Percentile(latenciesMs, 0.99);
    RecordProperty("healthy_p50_ms", std::to_string(p50));
    RecordProperty("healthy_p99_ms", std::to_string(p99));
    // One frozen transaction costs 300 ms; a healthy read that waited for one would show it.
    EXPECT_LT(p99, kTimeoutMs / 3.0) << "p50 " << p50 << " ms";
    EXPECT_LT(Percentile(latenciesMs, 1.0), kTimeoutMs) << "p50 " << p50 << " ms";
    EXPECT_GE(latenciesMs.size(), 20u) << "reads kept coming while the other camera hung";

    frozenCamera->SetFrozen(false);
}

}  // namespace
