// The filter capture path end to end: the vcam program streams into a veth pair from its own
// namespace; this process receives on the other end through the transport layer's filter
// manager, whose engine runs in-process with its receive edge on the adapter. Each run
// reports what the client received (packets, frames and bytes per second, incomplete and
// lost blocks), the capture thread's processor time per GB, and, in the run at full speed,
// the same stream received by a plain UDP socket on a thread of its own, side by side.
//
// Needs root (private network namespaces). Each benchmark is one timed run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/CameraLink.h"
#include "gev/GvspPacket.h"
#include "platform/FileDescriptor.h"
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

// Full-speed runs: 538 packets of 1500 bytes per frame.
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;
// Loss runs: 53 packets per frame. A block that misses more than 20 packets is given up
// without resends, so at 5 % loss larger frames would end incomplete by that rule.
constexpr uint32_t kLossWidth = 320;
constexpr uint32_t kLossHeight = 240;
constexpr int kBuffers = 32;
constexpr uint16_t kStreamPort = 12221;
constexpr double kBytesPerGB = 1e9;
constexpr size_t kFrameHeaders = 42;  // Ethernet, IPv4 and UDP around each datagram
// The capture threads' name (CReceiveEdge::kThreadName).
constexpr char kCaptureThreadName[] = "svpathd-rx";

// Processor time of one thread of this process, by its id.
double ThreadCpuSeconds(pid_t tid) {
    // A per-thread scheduler clock (CPUCLOCK_SCHED | CPUCLOCK_PERTHREAD_MASK).
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid)) << 3 | 6);
    timespec used{};
    return clock_gettime(clock, &used) == 0
               ? static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9
               : 0;
}

// The processor time of the engine's capture threads, summed.
double CaptureCpuSeconds() {
    double total = 0;
    const platform::CDirectoryStream tasks(opendir("/proc/self/task"));
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(tasks.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == kCaptureThreadName) {
            total += ThreadCpuSeconds(static_cast<pid_t>(std::stoi(entry->d_name)));
        }
    }
    return total;
}

// A plain UDP receiver of the same stream, as a socket-based client would build it: one
// datagram per system call, its payload copied to its place in a frame buffer. Counts
// what arrived and the packet ids that a block skipped.
class CSocketReceiver {
public:
    explicit CSocketReceiver(uint32_t frameBytes) : m_frame(frameBytes) {
        m_fd.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int size = 32 << 20;
        setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kStreamPort);
        m_bound = bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~CSocketReceiver() {
        m_stop = true;
        m_thread.join();
    }
    bool Bound() const { return m_bound; }
    double CpuSeconds() const { return ThreadCpuSeconds(m_tid.load()); }
    uint64_t Packets() const { return m_packets.load(); }
    uint64_t Bytes() const { return m_bytes.load(); }
    uint64_t Missing() const { return m_missing.load(); }

private:
    void Run() {
        m_tid = static_cast<pid_t>(gettid());
        std::vector<uint8_t> datagram(16384);
        uint32_t lastBlock = 0;
        uint32_t lastPacket = 0;
        pollfd wait{m_fd.Get(), POLLIN, 0};
        while (!m_stop.load(std::memory_order_relaxed)) {
            if (poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(m_fd.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(gvsp::kHeaderSize)) {
                continue;
            }
            const uint32_t block = wire::LoadBE16(datagram.data() + 2);
            const uint32_t packet = wire::LoadBE24(datagram.data() + 5);
            if (block == lastBlock && packet > lastPacket + 1) {
                m_missing.fetch_add(packet - lastPacket - 1, std::memory_order_relaxed);
            }
            lastBlock = block;
            lastPacket = packet;
            const size_t payload = static_cast<size_t>(n) - gvsp::kHeaderSize;
            const uint64_t offset = uint64_t{packet > 0 ? packet - 1 : 0} * payload;
            if (datagram[4] == gvsp::kFormatPayload && offset + payload <= m_frame.size()) {
                std::memcpy(m_frame.data() + offset, datagram.data() + gvsp::kHeaderSize, payload);
            }
            m_packets.fetch_add(1, std::memory_order_relaxed);
            m_bytes.fetch_add(static_cast<uint64_t>(n) + kFrameHeaders, std::memory_order_relaxed);
        }
    }

    std::vector<uint8_t> m_frame;
    platform::CFileDescriptor m_fd;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<uint64_t> m_packets{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_missing{0};
    std::thread m_thread;
};

// The namespaces, the camera program, the filter bus with its manager, the camera opened on
// it and its stream set up, with the buffers announced and queued.
class CRig {
public:
    CRig(uint32_t width, uint32_t height, const std::vector<std::string>& cameraOptions) {
        // One registry for the process: the engine reads the configuration from its threads.
        static testsupport::CTempRegistry registry;
        benchcommon::CAMERA_LINK opened = benchcommon::OpenCameraLink();
        if (!opened.error.empty()) {
            m_error = opened.error;
            return;
        }
        m_link = std::move(opened.link);
        const std::string vcam = opened.vcam;
        std::vector<std::string> argv{vcam,
                                      "--interface",
                                      m_link->CameraInterface(),
                                      "--width",
                                      std::to_string(width),
                                      "--height",
                                      std::to_string(height)};
        argv.insert(argv.end(), cameraOptions.begin(), cameraOptions.end());
        m_camera = std::make_unique<testsupport::CNamespaceProcess>(m_link->Camera(), argv);
        if (!testsupport::WaitForUdpPort(m_link->Camera(), gvcp::kGvcpPort, 5000)) {
            m_error = "the camera did not start: " + m_camera->Output();
            return;
        }
        m_scope = std::make_unique<testsupport::CNamespaceScope>(m_link->Host());
        if (!edgetest::InstallFilter()) {
            m_error = "the filter could not be installed";
            return;
        }
        std::vector<std::string> buses;
        CFilterManager::GetAdaptersList(buses);
        const std::string bus = std::string(CFilterManager::kNamePrefix) + m_link->HostInterface();
        if (buses != std::vector<std::string>{bus}) {
            m_error = "the engine did not bind the adapter";
            return;
        }
        m_manager = new CFilterManager(bus.c_str());
        m_factory = std::make_unique<CDeviceFactory>(m_manager, bus);
        const std::vector<std::string> names = m_factory->GetDeviceNames();
        if (names.size() != 1) {
            m_error = "the camera was not found";
            return;
        }
        m_device.reset(m_factory->Open(names[0].c_str()));
        if (!m_device || !m_device->IsValid()) {
            m_error = "the camera could not be opened";
            return;
        }
        m_device->GetRegisterAccess()->GetHbThread()->Resume();
        m_stream = m_device->GetImageStream(0);
        if (m_stream == nullptr || m_stream->InitImageStream() != 1) {
            m_error = "the stream channel could not be set up";
            return;
        }
        for (auto& buffer : m_buffers) {
            buffer.assign(size_t{width} * height, 0);
            uintptr_t id = 0;
            m_stream->StreamAnnounceBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                           nullptr, &id);
            m_stream->StreamQueueBuffer(id);
        }
    }

    ~CRig() {
        if (m_stream != nullptr) {
            m_stream->StreamStopAcquisition(0);
        }
        m_device.reset();
        m_factory.reset();
        if (m_manager != nullptr) {
            m_manager->Release();
        }
        if (m_scope) {
            edgetest::RemoveFilter();
            std::vector<std::string> buses;
            CFilterManager::GetAdaptersList(buses);  // the engine lets go of the adapter
        }
        m_scope.reset();
        if (m_camera) {
            m_camera->Stop(SIGTERM);
        }
    }

    const std::string& Error() const { return m_error; }
    CImageStream& Stream() { return *m_stream; }
    CFilterManager& Manager() { return *m_manager; }
    uint16_t WriteCamera(uint32_t address, uint32_t value) {
        const uint32_t raw = htonl(value);
        uint32_t count = 1;
        return m_device->GetRegisterAccess()->WriteRegisters(&raw, &address, &count);
    }

private:
    std::string m_error;
    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<testsupport::CNamespaceProcess> m_camera;
    std::unique_ptr<testsupport::CNamespaceScope> m_scope;
    CFilterManager* m_manager = nullptr;
    std::unique_ptr<CDeviceFactory> m_factory;
    std::unique_ptr<CDevice> m_device;
    CImageStream* m_stream = nullptr;
    std::vector<uint8_t> m_buffers[kBuffers];
};

// What the client saw in the timed part of a run.
struct TALLY {
    uint64_t complete = 0;
    uint64_t failed = 0;  // delivered with an error status
};

// Takes and gives back buffers until deadline.
TALLY Consume(CImageStream& stream, Clock::time_point deadline) {
    TALLY tally;
    while (Clock::now() < deadline) {
        ACQ_INFO info{};
        const int result = stream.StreamWaitForBuffer(100, 0, &info, nullptr);
        if (info.delivered == 0) {
            continue;
        }
        (result == GC_ERR_SUCCESS ? tally.complete : tally.failed)++;
        stream.StreamQueueBuffer(info.buffer.Id());
    }
    return tally;
}

// One run: the camera streams for warm-up + seconds; the counters cover the last seconds.
void Run(benchmark::State& state, uint32_t width, uint32_t height,
         const std::vector<std::string>& cameraOptions, double seconds, bool withSocketReceiver) {
    CRig rig(width, height, cameraOptions);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    std::unique_ptr<CSocketReceiver> receiver;
    if (withSocketReceiver) {
        // Bound before the engine's stream: the engine then leaves the port to it.
        receiver = std::make_unique<CSocketReceiver>(width * height);
        if (!receiver->Bound()) {
            state.SkipWithError("the plain receiver could not bind the stream port");
            return;
        }
    }
    if (rig.Stream().StreamStartAcquisition(0, 0) != GC_ERR_SUCCESS ||
        rig.WriteCamera(vcam::reg::ACQUISITION_START, 1) != 0) {
        state.SkipWithError("the acquisition did not start");
        return;
    }
    Consume(rig.Stream(), Clock::now() + std::chrono::milliseconds(500));

    SVPATH_STREAM_STATS before{};
    SVPATH_STREAM_STATS after{};
    rig.Manager().GetStats(0, 0, &before);
    const double captureCpu = CaptureCpuSeconds();
    const double socketCpu = receiver ? receiver->CpuSeconds() : 0;
    const uint64_t socketPackets = receiver ? receiver->Packets() : 0;
    const uint64_t socketBytes = receiver ? receiver->Bytes() : 0;
    const uint64_t socketMissing = receiver ? receiver->Missing() : 0;
    const auto started = Clock::now();
    TALLY tally;
    for (auto _ : state) {
        tally = Consume(rig.Stream(), started + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds)));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    rig.Manager().GetStats(0, 0, &after);
    const double captureUsed = CaptureCpuSeconds() - captureCpu;
    rig.WriteCamera(vcam::reg::ACQUISITION_STOP, 1);

    const double packets = after.packetsReceived.Get() - before.packetsReceived.Get();
    const double bytes =
        static_cast<double>(after.bytesReceived.Get() - before.bytesReceived.Get());
    state.counters["packets_per_s"] = packets / elapsed;
    state.counters["frames_per_s"] = static_cast<double>(tally.complete + tally.failed) / elapsed;
    state.counters["MB_per_s"] = bytes / elapsed / 1e6;
    state.counters["incomplete"] = static_cast<double>(tally.failed);
    state.counters["lost_no_buffer"] =
        after.blocksLostNoBuffer.Get() - before.blocksLostNoBuffer.Get();
    state.counters["ids_skipped"] = after.blockIdsSkipped.Get() - before.blockIdsSkipped.Get();
    state.counters["resent_packets"] = after.latePackets.Get() - before.latePackets.Get();
    state.counters["capture_cpu_s_per_GB"] = bytes > 0 ? captureUsed / (bytes / kBytesPerGB) : 0;
    // How much of one processor the capture thread took: the headroom left at this rate.
    state.counters["capture_cpu_share"] = captureUsed / elapsed;
    if (receiver) {
        const double socketGB = static_cast<double>(receiver->Bytes() - socketBytes) / kBytesPerGB;
        state.counters["socket_packets_per_s"] =
            static_cast<double>(receiver->Packets() - socketPackets) / elapsed;
        state.counters["socket_cpu_s_per_GB"] =
            socketGB > 0 ? (receiver->CpuSeconds() - socketCpu) / socketGB : 0;
        state.counters["socket_missing"] = static_cast<double>(receiver->Missing() - socketMissing);
    }
}

// The camera as fast as the link lets it, the plain receiver on the same stream.
void BM_FullSpeed(benchmark::State& state) {
    Run(state, kWidth, kHeight, {"--fps", "0"}, 3.0, true);
}
BENCHMARK(BM_FullSpeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same without the plain receiver competing for the processors.
void BM_FullSpeedAlone(benchmark::State& state) {
    Run(state, kWidth, kHeight, {"--fps", "0"}, 3.0, false);
}
BENCHMARK(BM_FullSpeedAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 frames per second with packets dropped (per mille): every block completes by resend.
void BM_Loss(benchmark::State& state) {
    Run(state, kLossWidth, kLossHeight,
        {"--fps", "100", "--loss", std::to_string(state.range(0)), "--seed", "5"}, 3.0, false);
}
BENCHMARK(BM_Loss)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
