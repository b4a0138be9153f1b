// Several cameras through one process: virtual cameras with their own MACs and addresses
// behind one veth link (as behind a switch: the link's end and macvlans beside it) stream at once
// into this process, which opens each as a client program does, through the flat interface on the
// one filter bus of the link, and receives all of them through the one in-process capture engine: a
// data stream, announced buffers and a new-buffer event per camera, each consumed on a thread of
// its own. Reports per run the frames complete and incomplete of every camera, blocks lost for want
// of a buffer, block ids never seen, the total rate, and the processor time of the whole process
// per GB of image data against that of one camera at the link's full share (the first run): "CPU
// per GB no worse than one camera".
//
// Needs root (private network namespaces). Each benchmark is one timed run.
// BENCH_CAMERA_OUTPUT=1 prints what each camera counted (packets sent, dropped, resent).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/CameraLink.h"
#include "gev/GvcpWire.h"
#include "portix/api/Portix.h"
#include "portix/managers/FilterManager.h"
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
constexpr uint32_t kWaitSliceMs = 100;
constexpr int kDiscoveryAttempts = 20;

// Processor time of this whole process so far.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One camera opened through the flat interface, its buffers queued and its new-buffer event
// registered, as a client program holds it.
struct CAMERA {
    std::unique_ptr<testsupport::CNamespaceProcess> program;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    USER_EVENT_HANDLE wake = nullptr;
    EVENT_HANDLE event = nullptr;
    std::vector<std::vector<uint8_t>> buffers;
    uint64_t complete = 0;
    uint64_t failed = 0;

    bool Write(uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t size = sizeof raw;
        return GCWriteData(device, address, &raw, &size) == GC_ERR_SUCCESS;
    }
    uint32_t StreamValue(int32_t command) {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        DSGetStreamInfo(stream, command, nullptr, &value, &size);
        return value;
    }
};

// The link, the camera programs (one address each), the filter bus and the opened cameras.
class CRig {
public:
    // lossPerMille: packets each camera drops on its first sending (0: none).
    CRig(int cameras, uint32_t width, uint32_t height, double fps, int lossPerMille) {
        static testsupport::CTempRegistry registry;
        benchcommon::CAMERA_LINK opened = benchcommon::OpenCameraLink();
        if (!opened.error.empty()) {
            m_error = opened.error;
            return;
        }
        m_link = std::move(opened.link);
        const std::string vcam = opened.vcam;
        // Each camera on an interface of its own, with its own MAC, as behind a switch.
        std::vector<uint32_t> addresses{CVethLink::kCameraIp};
        std::vector<std::string> interfaces{m_link->CameraInterface()};
        while (static_cast<int>(addresses.size()) < cameras) {
            uint32_t ip = 0;
            interfaces.push_back(m_link->AddCameraInterface(&ip));
            addresses.push_back(ip);
            if (interfaces.back().empty()) {
                m_error = "no interface for another camera";
                return;
            }
        }
        for (size_t i = 0; i < addresses.size(); ++i) {
            std::vector<std::string> argv{vcam,
                                          "--interface",
                                          interfaces[i],
                                          "--serial",
                                          "VC00010" + std::to_string(i),
                                          "--width",
                                          std::to_string(width),
                                          "--height",
                                          std::to_string(height),
                                          "--fps",
                                          std::to_string(fps),
                                          "--loss",
                                          std::to_string(lossPerMille),
                                          "--seed",
                                          std::to_string(i + 1)};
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
        uint32_t buses = 0;
        const std::string bus = std::string(CFilterManager::kNamePrefix) + m_link->HostInterface();
        if (TLOpen(&m_tl) != GC_ERR_SUCCESS || TLGetNumInterfaces(m_tl, &buses) != GC_ERR_SUCCESS ||
            TLOpenInterface(m_tl, bus.c_str(), &m_iface) != GC_ERR_SUCCESS) {
            m_error = "the filter bus " + bus + " could not be opened";
            return;
        }
        for (size_t i = 0; i < m_cameras.size(); ++i) {
            if (!Open(m_cameras[i], addresses[i], size_t{width} * height)) {
                return;
            }
        }
    }

    ~CRig() {
        for (CAMERA& camera : m_cameras) {
            if (camera.device != nullptr) {
                camera.Write(vcam::reg::ACQUISITION_STOP, 1);
                DSStopAcquisition(camera.stream, ACQ_STOP_FLAGS_DEFAULT);
                DevClose(camera.device);
            }
            if (camera.wake != nullptr) {
                Portix_CloseEvent(camera.wake);
            }
        }
        if (m_iface != nullptr) {
            TLCloseInterface(m_iface);
        }
        if (m_tl != nullptr) {
            TLClose(m_tl);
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
                if (std::getenv("BENCH_CAMERA_OUTPUT") != nullptr) {
                    std::fprintf(stderr, "%s", camera.program->Output().c_str());
                }
            }
        }
    }

    const std::string& Error() const { return m_error; }
    std::vector<CAMERA>& Cameras() { return m_cameras; }

private:
    // Each camera is found by a discovery sent to its address.
    bool Open(CAMERA& camera, uint32_t address, size_t imageBytes) {
        char name[256] = {};
        uint32_t size = sizeof name;
        GC_ERROR found = GC_ERR_TIMEOUT;
        for (int attempt = 0; attempt < kDiscoveryAttempts && found != GC_ERR_SUCCESS; ++attempt) {
            size = sizeof name;
            found = Portix_DiscoverDevice(m_iface, htonl(address), name, &size);
        }
        if (found != GC_ERR_SUCCESS ||
            TLOpenDevice(m_iface, name, DEVICE_ACCESS_CONTROL, &camera.device) != GC_ERR_SUCCESS) {
            m_error = "camera " + testsupport::FormatIp(address) + " could not be opened";
            return false;
        }
        if (DevCreateDataStream(camera.device, 0, &camera.stream) != GC_ERR_SUCCESS) {
            m_error = std::string("the stream channel of ") + name + " could not be set up";
            return false;
        }
        camera.buffers.assign(kBuffersPerCamera, std::vector<uint8_t>(imageBytes, 0));
        for (std::vector<uint8_t>& buffer : camera.buffers) {
            BUFFER_ID id = 0;
            DSAnnounceBuffer(camera.stream, buffer.data(), static_cast<uint32_t>(buffer.size()),
                             nullptr, &id);
            DSQueueBuffer(camera.stream, id);
        }
        camera.wake = Portix_CreateEvent(1, 0);
        if (GCRegisterEvent(camera.stream, EVENT_NEW_BUFFER, camera.wake, &camera.event) !=
            GC_ERR_SUCCESS) {
            m_error = "no new-buffer event";
            return false;
        }
        return true;
    }

    std::string m_error;
    std::unique_ptr<CVethLink> m_link;
    std::vector<CAMERA> m_cameras;
    std::unique_ptr<testsupport::CNamespaceScope> m_scope;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_iface = nullptr;
};

// Takes and gives back one camera's buffers until deadline, on a thread of its own as an
// application with several cameras does.
void Consume(CAMERA& camera, Clock::time_point deadline, bool count) {
    while (Clock::now() < deadline) {
        Portix_WaitEvent(camera.wake, kWaitSliceMs);
        uint32_t queued = 0;
        uint32_t size = sizeof queued;
        while (GCGetEventInfo(camera.event, EVENT_INFO_NUM_IN_QUEUE, nullptr, &queued, &size) ==
                   GC_ERR_SUCCESS &&
               queued > 0) {
            BUFFER_ID id = 0;
            size = sizeof id;
            const GC_ERROR result = GCGetEventData(camera.event, &id, &size);
            if (count) {
                (result == GC_ERR_SUCCESS ? camera.complete : camera.failed)++;
            }
            DSQueueBuffer(camera.stream, id);
            size = sizeof queued;
        }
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

// CPU-s per GB of the one-camera run, which the runs of several cameras are held against.
double s_oneCameraCpuPerGB = 0;

// range(0): cameras; range(1): image height (width 1024); range(2): frames per second;
// range(3): packets per mille each camera loses on their first sending.
void BM_Cameras(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const uint32_t width = 1024;
    const auto height = static_cast<uint32_t>(state.range(1));
    CRig rig(cameras, width, height, static_cast<double>(state.range(2)),
             static_cast<int>(state.range(3)));
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    for (CAMERA& camera : rig.Cameras()) {
        if (DSStartAcquisition(camera.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) !=
                GC_ERR_SUCCESS ||
            !camera.Write(vcam::reg::ACQUISITION_START, 1)) {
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
    uint64_t missing = 0;
    uint64_t recovered = 0;
    for (size_t i = 0; i < rig.Cameras().size(); ++i) {
        CAMERA& camera = rig.Cameras()[i];
        complete += camera.complete;
        failed += camera.failed;
        noBuffer += camera.StreamValue(STREAM_INFO_NUM_UNDERRUN);
        skipped += camera.StreamValue(STREAM_INFO_BLOCK_IDS_SKIPPED);
        const uint32_t late = camera.StreamValue(STREAM_INFO_LATE_PACKETS);
        recovered += late;
        missing += camera.StreamValue(STREAM_INFO_MISSING_MINUS_LATE) + uint64_t{late};
        if (rig.Cameras().size() > 1) {
            const std::string which = std::to_string(i);
            state.counters["complete_" + which] = static_cast<double>(camera.complete);
            state.counters["incomplete_" + which] = static_cast<double>(camera.failed);
        }
    }
    const double gigabytes = static_cast<double>(complete + failed) * width * height / kBytesPerGB;
    const double cpuPerGB = gigabytes > 0 ? cpu / gigabytes : 0;
    if (cameras == 1) {
        s_oneCameraCpuPerGB = cpuPerGB;
    }
    state.counters["complete"] = static_cast<double>(complete);
    state.counters["incomplete"] = static_cast<double>(failed);
    // Over the whole acquisition: blocks the engine had no buffer for, and block ids it
    // never saw (not sent, or lost before the engine).
    state.counters["lost_no_buffer"] = static_cast<double>(noBuffer);
    state.counters["ids_skipped"] = static_cast<double>(skipped);
    // Packets found missing in blocks that came, and those that came late (on request).
    state.counters["packets_missing"] = static_cast<double>(missing);
    state.counters["packets_late"] = static_cast<double>(recovered);
    state.counters["MB_per_s"] = gigabytes * 1000 / elapsed;
    state.counters["cpu_s_per_GB"] = cpuPerGB;
    if (s_oneCameraCpuPerGB > 0) {
        state.counters["cpu_vs_one"] = cpuPerGB / s_oneCameraCpuPerGB;
    }
}

// One camera at 100 MB/s, then four at 25 MB/s each and four at 100 MB/s each, and those
// four again with 1 % of their packets lost on the way (every one of them to be resent).
BENCHMARK(BM_Cameras)
    ->ArgNames({"cameras", "height", "fps", "loss_permille"})
    ->Args({1, 1024, 100, 0})
    ->Args({4, 256, 100, 0})
    ->Args({4, 1024, 100, 0})
    ->Args({4, 1024, 100, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
