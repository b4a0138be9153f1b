// Several cameras through one process: virtual cameras on their own addresses behind one
// veth link stream at once into this process, which opens each on the filter bus and
// receives all of them through the one in-process capture engine. Reports per run the
// frames complete and incomplete over all cameras, blocks lost for want of a buffer, and
// the processor time of the whole process per GB of image data, for one camera and for
// four on the same link (each at a quarter of the link's share, so that the link carries
// the same load: "CPU per GB no worse than one camera").
//
// Needs root (private network namespaces). Each benchmark is one timed run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/CameraLink.h"
#include "portix/device/Device.h"
#include "portix/device/ImageStream.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/managers/FilterManager.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/svpathd/edge_netcfg.h"
#include "tools/vcam/CameraRegisters.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CVethLink;

constexpr int kBuffersPerCamera = 24;
constexpr double kBytesPerGB = 1e9;
constexpr double kWarmUpSeconds = 0.5;
constexpr double kSeconds = 4.0;

// Processor time of this whole process so far.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One opened camera with its stream set up and its buffers queued.
struct CAMERA {
    std::unique_ptr<testsupport::CNamespaceProcess> program;
    // A filter manager holds one engine stream: each camera has its own on the one bus.
    CFilterManager* manager = nullptr;
    std::unique_ptr<CDeviceFactory> factory;
    std::unique_ptr<CDevice> device;
    CImageStream* stream = nullptr;
    std::vector<std::vector<uint8_t>> buffers;
    uint64_t complete = 0;
    uint64_t failed = 0;

    uint16_t Write(uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t count = 1;
        return device->GetRegisterAccess()->WriteRegisters(&raw, &address, &count);
    }
};

// The link, the camera programs (one address each), the filter bus and the opened cameras.
class CRig {
public:
    CRig(int cameras, uint32_t width, uint32_t height, double fps) {
        static testsupport::CTempRegistry registry;
        benchcommon::CAMERA_LINK opened = benchcommon::OpenCameraLink();
        if (!opened.error.empty()) {
            m_error = opened.error;
            return;
        }
        m_link = std::move(opened.link);
        const std::string vcam = opened.vcam;
        std::vector<uint32_t> addresses{CVethLink::kCameraIp};
        while (static_cast<int>(addresses.size()) < cameras) {
            addresses.push_back(m_link->AddCameraAddress());
        }
        for (size_t i = 0; i < addresses.size(); ++i) {
            in_addr address{htonl(addresses[i])};
            std::vector<std::string> argv{vcam,
                                          "--address",
                                          inet_ntoa(address),
                                          "--serial",
                                          "VC00010" + std::to_string(i),
                                          "--width",
                                          std::to_string(width),
                                          "--height",
                                          std::to_string(height),
                                          "--fps",
                                          std::to_string(fps)};
            m_cameras.emplace_back().program =
                std::make_unique<testsupport::CNamespaceProcess>(m_link->Camera(), argv);
        }
        if (!testsupport::WaitForUdpPort(m_link->Camera(), gvcp::kGvcpPort, 5000)) {
            m_error = "the cameras did not start";
            return;
        }
        m_scope = std::make_unique<testsupport::CNamespaceScope>(m_link->Host());
        if (!edgetest::InstallFilter()) {
            m_error = "the filter could not be installed";
            return;
        }
        const std::string bus = std::string(CFilterManager::kNamePrefix) + m_link->HostInterface();
        for (size_t i = 0; i < m_cameras.size(); ++i) {
            if (!Open(m_cameras[i], bus, addresses[i], size_t{width} * height)) {
                return;
            }
        }
    }

    ~CRig() {
        for (CAMERA& camera : m_cameras) {
            if (camera.stream != nullptr) {
                camera.stream->StreamStopAcquisition(0);
            }
            camera.device.reset();
            camera.factory.reset();
            if (camera.manager != nullptr) {
                camera.manager->Release();
            }
        }
        if (m_scope) {
            edgetest::RemoveFilter();
            std::vector<std::string> buses;
            CFilterManager::GetAdaptersList(buses);
        }
        m_scope.reset();
        for (CAMERA& camera : m_cameras) {
            if (camera.program) {
                camera.program->Stop(SIGTERM);
            }
        }
    }

    const std::string& Error() const { return m_error; }
    std::vector<CAMERA>& Cameras() { return m_cameras; }

private:
    // Cameras on their own addresses answer discoveries sent to them.
    bool Open(CAMERA& camera, const std::string& bus, uint32_t address, size_t imageBytes) {
        camera.manager = new CFilterManager(bus.c_str());
        camera.factory = std::make_unique<CDeviceFactory>(camera.manager, bus);
        std::string name;
        for (int attempt = 0; attempt < 20 && !camera.factory->DiscoverTarget(htonl(address), name);
             ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        camera.device.reset(name.empty() ? nullptr : camera.factory->Open(name.c_str()));
        if (!camera.device || !camera.device->IsValid()) {
            m_error = "camera " + name + " could not be opened";
            return false;
        }
        camera.device->GetRegisterAccess()->GetHbThread()->Resume();
        camera.stream = camera.device->GetImageStream(0);
        if (camera.stream == nullptr || camera.stream->InitImageStream() != 1) {
            m_error = "the stream channel of " + name + " could not be set up";
            return false;
        }
        camera.buffers.assign(kBuffersPerCamera, std::vector<uint8_t>(imageBytes, 0));
        for (std::vector<uint8_t>& buffer : camera.buffers) {
            uintptr_t id = 0;
            camera.stream->StreamAnnounceBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                                nullptr, &id);
            camera.stream->StreamQueueBuffer(id);
        }
        return true;
    }

    std::string m_error;
    std::unique_ptr<CVethLink> m_link;
    std::vector<CAMERA> m_cameras;
    std::unique_ptr<testsupport::CNamespaceScope> m_scope;
};

// Takes and gives back one camera's buffers until deadline, on a thread of its own as an
// application with several cameras does.
void Consume(CAMERA& camera, Clock::time_point deadline, bool count) {
    while (Clock::now() < deadline) {
        ACQ_INFO info{};
        const int result = camera.stream->StreamWaitForBuffer(100, 0, &info, nullptr);
        if (info.delivered == 0) {
            continue;
        }
        if (count) {
            (result == GC_ERR_SUCCESS ? camera.complete : camera.failed)++;
        }
        camera.stream->StreamQueueBuffer(info.buffer.Id());
    }
}

void ConsumeAll(std::vector<CAMERA>& cameras, double seconds, bool count) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (CAMERA& camera : cameras) {
        threads.emplace_back([&camera, deadline, count] { Consume(camera, deadline, count); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// range(0): cameras; range(1): image height (width 1024); range(2): frames per second.
void BM_Cameras(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const uint32_t width = 1024;
    const auto height = static_cast<uint32_t>(state.range(1));
    CRig rig(cameras, width, height, static_cast<double>(state.range(2)));
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    for (CAMERA& camera : rig.Cameras()) {
        if (camera.stream->StreamStartAcquisition(0, 0) != GC_ERR_SUCCESS ||
            camera.Write(vcam::reg::ACQUISITION_START, 1) != 0) {
            state.SkipWithError("an acquisition did not start");
            return;
        }
    }
    ConsumeAll(rig.Cameras(), kWarmUpSeconds, false);
    const double cpuBefore = ProcessCpuSeconds();
    const auto started = Clock::now();
    for (auto _ : state) {
        ConsumeAll(rig.Cameras(), kSeconds, true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    uint64_t complete = 0;
    uint64_t failed = 0;
    uint64_t noBuffer = 0;
    uint64_t skipped = 0;
    for (CAMERA& camera : rig.Cameras()) {
        camera.Write(vcam::reg::ACQUISITION_STOP, 1);
        complete += camera.complete;
        failed += camera.failed;
        SVPATH_STREAM_STATS stats{};
        camera.manager->GetStats(0, 0, &stats);
        noBuffer += stats.blocksLostNoBuffer.Get();
        skipped += stats.blockIdsSkipped.Get();
    }
    const double gigabytes = static_cast<double>(complete + failed) * width * height / kBytesPerGB;
    state.counters["complete"] = static_cast<double>(complete);
    state.counters["incomplete"] = static_cast<double>(failed);
    // Over the whole acquisition: blocks the engine had no buffer for, and block ids it
    // never saw (not sent, or lost before the engine).
    state.counters["lost_no_buffer"] = static_cast<double>(noBuffer);
    state.counters["ids_skipped"] = static_cast<double>(skipped);
    state.counters["MB_per_s"] = gigabytes * 1000 / elapsed;
    state.counters["cpu_s_per_GB"] = gigabytes > 0 ? cpu / gigabytes : 0;
}

// One camera at 100 MB/s, then four at 25 MB/s each and four at 100 MB/s each.
BENCHMARK(BM_Cameras)
    ->ArgNames({"cameras", "height", "fps"})
    ->Args({1, 1024, 100})
    ->Args({4, 256, 100})
    ->Args({4, 1024, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
