// GVCP transactions over a veth pair between two private network namespaces: the virtual
// camera runs in one (on its own threads, inside this process), the socket manager and the
// register access in the other (this thread). Reports READREG round trips (per second,
// median, 99th percentile), the time to read a 256 KiB description file with READMEM, and
// the latency of a healthy camera's READREG while another thread keeps reading a second
// camera that froze (it hears requests and answers none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/Percentile.h"
#include "bench/common/SharedRig.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tests/support/NetNamespace.h"
#include "tools/vcam/UdpSocket.h"
#include "tools/vcam/VirtualCamera.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 256 * 1024;
constexpr _MAC_ADDR_TAG kNoMac{};

// A description file of exactly 256 KiB.
std::string LargeDescription() {
    const std::string head = "<?xml version=\"1.0\"?>\n<RegisterDescription>\n<!--";
    const std::string tail = "-->\n</RegisterDescription>\n";
    return head + std::string(kFileSize - head.size() - tail.size(), 'x') + tail;
}

// The namespaces, the camera and the host side, built once for the whole run.
struct RIG {
    std::unique_ptr<testsupport::CVethLink> link;
    std::unique_ptr<vcam::CVirtualCamera> camera;
    // A second camera on another address of the camera side, frozen on demand.
    std::unique_ptr<vcam::CVirtualCamera> second;
    uint32_t secondIp = 0;  // host order
    std::unique_ptr<testsupport::CNamespaceScope> scope;
    std::unique_ptr<gvcptest::CTestSocketManager> nic;
    std::unique_ptr<CDeviceRegisterAccess> access;
    uint32_t fileAddress = 0;
    std::string error;

    RIG() {
        error = testsupport::NetNamespaceUnavailableReason();
        if (!error.empty()) {
            return;
        }
        link = std::make_unique<testsupport::CVethLink>();
        if (!link->IsValid()) {
            error = "veth pair could not be set up";
            return;
        }
        link->Camera().Run([this] {
            vcam::CAMERA_CONFIG config;
            config.interfaceName = link->CameraInterface();
            config.descriptionOverride = LargeDescription();
            if (!vcam::LookupInterface(config.interfaceName, config.ip, config.subnetMask,
                                       config.mac, error)) {
                return;
            }
            config.macSet = true;
            camera = std::make_unique<vcam::CVirtualCamera>(config);
            if (!camera->Start(error)) {
                camera.reset();
            }
        });
        if (!camera) {
            return;
        }
        secondIp = link->AddCameraAddress();
        link->Camera().Run([this] {
            vcam::CAMERA_CONFIG config;
            config.ip = secondIp;
            config.subnetMask = 0xFFFFFF00;
            config.serial = "VC000002";
            config.gvcpPort = 0;  // the first camera holds 3956 on every address
            second = std::make_unique<vcam::CVirtualCamera>(config);
            if (secondIp == 0 || !second->Start(error)) {
                second.reset();
            }
        });
        if (!second) {
            error = "the second camera did not start: " + error;
            return;
        }
        scope = std::make_unique<testsupport::CNamespaceScope>(link->Host());
        const std::string name = std::string("Socket\\") + link->HostInterface();
        nic = std::make_unique<gvcptest::CTestSocketManager>(name.c_str());
        access = std::make_unique<CDeviceRegisterAccess>(
            nic.get(), htonl(testsupport::CVethLink::kCameraIp), "bench", &kNoMac);
        if (access->GetClaimedPrivilege() !=
            static_cast<int>(CDeviceRegisterAccess::EClaimedPrivilege::Control)) {
            error = "the camera did not grant control";
            return;
        }
        char url[gvcp::bootstrap::kUrlSize + 1] = {};
        uint32_t count = gvcp::bootstrap::kUrlSize / 4;
        unsigned long address = 0;
        unsigned long size = 0;
        char file[128];
        if (access->ReadMem(url, gvcp::bootstrap::FIRST_URL, &count) != 0 ||
            std::sscanf(url, "Local:%127[^;];%lx;%lx", file, &address, &size) != 3 ||
            size != kFileSize) {
            error = std::string("unexpected first URL: ") + url;
            return;
        }
        fileAddress = static_cast<uint32_t>(address);
    }
    ~RIG() {
        access.reset();
        nic.reset();
        scope.reset();
        if (second) {
            second->Stop();
        }
        if (camera) {
            camera->Stop();
        }
    }
};

// Built on first use, torn down in main before the process exits: the register access
// gives its privilege back with GVCP transactions, which must not run during static
// destruction.
benchcommon::CSharedRig<RIG> s_rig;

RIG& Rig() {
    return s_rig.Get();
}

bool Ready(benchmark::State& state) {
    return s_rig.Ready(state);
}

using benchcommon::Percentile;

void ReportLatencies(benchmark::State& state, const std::vector<double>& microseconds) {
    state.counters["median_us"] = Percentile(microseconds, 0.5);
    state.counters["p99_us"] = Percentile(microseconds, 0.99);
    state.counters["max_us"] = Percentile(microseconds, 1.0);
}

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One READREG of one register, through the register access (lock, command, socket).
void BM_ReadRegRoundTrip(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
    std::vector<double> latencies;
    latencies.reserve(100000);
    for (auto _ : state) {
        uint32_t value = 0;
        uint32_t count = 1;
        const auto start = Clock::now();
        if (Rig().access->ReadRegisters(&value, &address, &count) != 0) {
            state.SkipWithError("READREG failed");
            break;
        }
        latencies.push_back(MicrosecondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
    ReportLatencies(state, latencies);
}
BENCHMARK(BM_ReadRegRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole 256 KiB description file: 497 READMEMs of 528 bytes, one after the other.
void BM_ReadMem256KiB(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    std::vector<uint8_t> file(kFileSize);
    for (auto _ : state) {
        uint32_t count = kFileSize / 4;
        if (Rig().access->ReadMem(file.data(), Rig().fileAddress, &count) != 0 ||
            count != kFileSize / 4) {
            state.SkipWithError("READMEM failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ReadMem256KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// A healthy camera's READREG while another thread keeps reading the second camera, frozen:
// each of those transactions takes retries x timeout, and both heartbeats run. Each camera's
// transactions are serialized on its own channel only, so the healthy reads keep their usual
// latency. The argument is the communication timeout in ms.
void BM_ReadRegBesideFrozenCamera(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const uint32_t timeout = static_cast<uint32_t>(state.range(0));
    CDeviceRegisterAccess* healthy = Rig().access.get();
    auto frozen = std::make_unique<CDeviceRegisterAccess>(
        Rig().nic.get(), htonl(Rig().secondIp), "frozen", &kNoMac, htons(Rig().second->GvcpPort()));
    if (frozen->GetClaimedPrivilege() != 1) {
        state.SkipWithError("the second camera did not grant control");
        return;
    }
    healthy->GetHbThread()->Resume();
    frozen->GetHbThread()->Resume();
    Rig().second->SetFrozen(true);
    std::atomic<bool> stop{false};
    std::atomic<int> frozenTransactions{0};
    std::thread frozenLoop([&] {
        CTLCOverride wait(TLC_REGISTER_COMM_TIMEOUT, timeout);
        const uint32_t address = gvcp::bootstrap::CCP;
        while (!stop) {
            uint32_t value = 0;
            uint32_t count = 1;
            frozen->ReadRegisters(&value, &address, &count);
            ++frozenTransactions;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t address = gvcp::bootstrap::HEARTBEAT_TIMEOUT;
    std::vector<double> latencies;
    for (auto _ : state) {
        uint32_t value = 0;
        uint32_t count = 1;
        const auto start = Clock::now();
        healthy->ReadRegisters(&value, &address, &count);
        latencies.push_back(MicrosecondsSince(start));
    }
    stop = true;
    frozenLoop.join();
    Rig().second->SetFrozen(false);
    frozen.reset();
    ReportLatencies(state, latencies);
    state.counters["frozen_transactions"] = frozenTransactions.load();
}
BENCHMARK(BM_ReadRegBesideFrozenCamera)
    ->Arg(100)
    ->Arg(500)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return benchcommon::RunBenchmarks(argc, argv, s_rig);
}
