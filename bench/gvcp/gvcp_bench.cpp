// GVCP transactions over a veth pair between two private network namespaces: the virtual
// camera runs in one (on its own threads, inside this process), the socket manager and the
// register access in the other (this thread). Reports READREG round trips (per second,
// median, 99th percentile), the time to read a 256 KiB description file with READMEM, and
// how long a healthy camera's READREG waits while another thread talks to a dead camera
// under the process-wide GVCP lock.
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
        scope = std::make_unique<testsupport::CNamespaceScope>(link->Host());
        const std::string name = std::string("Socket\\") + link->HostInterface();
        nic = std::make_unique<gvcptest::CTestSocketManager>(name.c_str());
        access = std::make_unique<CDeviceRegisterAccess>(
            nic.get(), htonl(testsupport::CVethLink::kCameraIp), "bench", &kNoMac);
        if (access->GetClaimedPrivilege() != CDeviceRegisterAccess::kClaimedControl) {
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

// A healthy camera's READREG while another thread keeps reading from a camera that never
// answers (an address nobody holds), each of its transactions taking retries x timeout under
// the one GVCP lock. The argument is the dead camera's communication timeout in ms.
void BM_ReadRegBesideDeadCamera(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const uint32_t deadTimeout = static_cast<uint32_t>(state.range(0));
    CDeviceRegisterAccess* healthy = Rig().access.get();
    std::unique_ptr<CDeviceRegisterAccess> dead;
    {
        CTLCOverride quick(TLC_REGISTER_COMM_TIMEOUT, 10);
        dead = std::make_unique<CDeviceRegisterAccess>(
            Rig().nic.get(), htonl(testsupport::CVethLink::kCameraIp + 50), "dead", &kNoMac);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> deadTransactions{0};
    std::thread deadLoop([&] {
        CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, deadTimeout);
        const uint32_t address = gvcp::bootstrap::CCP;
        while (!stop) {
            uint32_t value = 0;
            uint32_t count = 1;
            dead->ReadRegisters(&value, &address, &count);
            ++deadTransactions;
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
    deadLoop.join();
    ReportLatencies(state, latencies);
    state.counters["dead_transactions"] = deadTransactions.load();
}
BENCHMARK(BM_ReadRegBesideDeadCamera)
    ->Arg(100)
    ->Arg(500)
    ->Iterations(12)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchcommon::RunBenchmarks(argc, argv, s_rig);
}
