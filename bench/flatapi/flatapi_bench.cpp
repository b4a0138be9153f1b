// The event path of the flat interface, end to end: the virtual camera streams small frames in
// one private network namespace; this process, in the other, opens it on a filter bus, grabs
// into announced buffers and waits on a new-buffer event's file descriptor like a client.
//
// BM_LastPacketToEvent: from the kernel's receive timestamp of a block's trailer (a separate
// packet socket on the host side of the link) to the moment the client's poll() returns for
// that block: median and 99th percentile.
// BM_CompletionToEvent: the flat interface's own share, in memory: from a fake bus completing a
// buffer to the client's poll() returning (the event worker's hand-over).
// BM_IdleEventCpu: the process's CPU time per second with no acquisition, without and then
// with a registered new-buffer event; the difference is the idle event's cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Percentile.h"
#include "bench/common/SharedRig.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "portix/api/Portix.h"
#include "portix/device/Device.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/factories/SystemFactory.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "tests/portix/api/fake_buses.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tools/vcam/UdpSocket.h"
#include "tools/vcam/VirtualCamera.h"

namespace {

// Measures event latency and idle cost with two rigs. RIG holds the veth link, camera and filter
// bus, and is shared through s_rig by the two benchmarks that need a network; MEMORY_RIG lives
// inside the one that completes buffers by hand. Both open system, interface, device and stream in
// that order, since each handle comes from the one before. In the network path a buffer's block id
// is the key that joins the client's wake-up time to the stamp CTrailerClock stored from its own
// thread. The results are in the counters, because loop time also contains waiting and
// bookkeeping.
constexpr uint32_t kAcquisitionStart = 0x00010024;
constexpr uint32_t kAcquisitionStop = 0x00010028;
constexpr uint32_t kPayloadSize = 0x0001001C;
constexpr uint16_t kStreamPort = 12221;
constexpr int kBuffers = 8;

// Wall-clock time, because SO_TIMESTAMPNS stamps packets with CLOCK_REALTIME; a steady clock has
// another origin and could not be subtracted from those stamps.
int64_t RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Records the kernel receive time of each GVSP trailer that reaches the stream port.
class CTrailerClock {
public:
    // Leaves m_fd invalid when the socket or the bind fails, which Valid() reports; the thread
    // starts only once the socket is fully configured.
    explicit CTrailerClock(const std::string& interface) {
        m_fd.Reset(
            socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));  // from the IP header
        if (!m_fd.IsValid()) {
            return;
        }
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_IP);
        // The index is looked up in the calling thread's network namespace, so the clock has to be
        // built after the rig has entered the host side.
        address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        const int on = 1;
        setsockopt(m_fd.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        const timeval wake{0, 100000};
        // A receive gives up after 100 ms, so Run() gets back to its m_stop test on a silent link;
        // without this the destructor's join could wait forever.
        setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
        if (bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            m_fd.Reset();
            return;
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CTrailerClock() {
        // The thread is joined in the destructor body, before the members go, so the socket, mutex
        // and map that Run() uses are still alive until it has ended.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool Valid() const { return m_fd.IsValid(); }
    // The arrival time of the block's trailer, waiting a little for the record; 0 if none.
    int64_t Arrival(uint16_t blockId) {
        // Up to 200 tries with 100 µs sleeps, so at least 20 ms before giving up. The client can
        // wake before Run() has stored the record; the lock is released during each sleep so that
        // Run() can store it.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard guard(m_lock);
                auto it = m_arrivals.find(blockId);
                if (it != m_arrivals.end()) {
                    return it->second;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return 0;
    }

private:
    void Run() {
        uint8_t frame[2048];
        char control[256];
        while (!m_stop) {
            iovec io{frame, sizeof(frame)};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            // The ancillary buffer and its length are set again for each call because recvmsg
            // overwrites msg_controllen with the size it used.
            const ssize_t n = recvmsg(m_fd.Get(), &message, 0);
            // IPv4 header, UDP (8), GVSP header (8): block id at 2, format byte at 4.
            const size_t ip = size_t{frame[0] & 0x0Fu} * 4;
            // SOCK_DGRAM strips the link header, so byte 0 is the IP version and header length:
            // 0x45 gives 5 * 4 = 20. The destination port is then at 22, the block id at 30 and
            // the format byte at 32, and at least 36 bytes are required. A timed-out receive
            // returns -1 and also leaves through this test.
            if (n < static_cast<ssize_t>(ip + 16) || frame[9] != IPPROTO_UDP ||
                ((frame[ip + 2] << 8) | frame[ip + 3]) != kStreamPort || frame[ip + 12] != 2) {
                continue;
            }
            // Stays 0 if the packet carries no timestamp, which Arrival() then returns just as it
            // does for a missing record.
            int64_t stamp = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    stamp = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
                }
            }
            const uint16_t blockId = static_cast<uint16_t>((frame[ip + 10] << 8) | frame[ip + 11]);
            std::lock_guard guard(m_lock);
            // Block ids have 16 bits here, so a repeated id replaces the older stamp.
            m_arrivals[blockId] = stamp;
        }
    }

    platform::CFileDescriptor m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::map<uint16_t, int64_t> m_arrivals;
    std::thread m_thread;
};

// Registers are big-endian on the device, so a value of 1 must go out as the bytes 00 00 00 01.
// The size is passed by pointer and therefore needs a variable.
GC_ERROR WriteRegister(DEV_HANDLE device, uint32_t address, uint32_t value) {
    const uint32_t raw = htonl(value);
    uint32_t size = 4;
    return GCWriteData(device, address, &raw, &size);
}

// The namespaces, the camera, the filter engine's configuration and an open stream.
struct RIG {
    // Declared first and so destroyed last, after the destructor body has closed the handles and
    // the other members have gone.
    testsupport::CTempRegistry registry;
    testsupport::CTempDir dir;
    std::unique_ptr<testsupport::CVethLink> link;
    std::unique_ptr<vcam::CVirtualCamera> camera;
    std::unique_ptr<testsupport::CNamespaceScope> scope;
    std::unique_ptr<CTrailerClock> trailers;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    // Backs the announced buffers: the stream is given pointers into these vectors, so they must
    // not be resized or freed before the buffers are revoked.
    std::vector<std::vector<uint8_t>> memory;
    std::vector<BUFFER_ID> ids;
    std::string error;

    RIG() {
        // An empty reason means namespaces can be used. Build() returns at the first step that
        // fails, leaving later members null, which the destructor allows for.
        error = testsupport::NetNamespaceUnavailableReason();
        if (error.empty()) {
            Build();
        }
    }
    void Build() {
        link = std::make_unique<testsupport::CVethLink>();
        if (!link->IsValid()) {
            error = "veth pair could not be set up";
            return;
        }
        // The camera is created and started inside the camera's namespace, so that its interface
        // lookup and its sockets belong to that end of the link.
        link->Camera().Run([this] {
            vcam::CAMERA_CONFIG config;
            config.interfaceName = link->CameraInterface();
            config.width = 64;
            config.height = 48;
            config.fps = 200;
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
        // A return inside the lambda leaves only the lambda, so the null pointer is what tells
        // Build() that the camera did not start.
        if (!camera) {
            return;
        }
        // From here on this thread works in the host's namespace. The packet socket and the opened
        // handles below depend on it.
        scope = std::make_unique<testsupport::CNamespaceScope>(link->Host());
        const std::string inf = dir.Path() + "/svpathd.inf";
        std::ofstream(inf) << "[Version]\n";
        // Widens byte by byte, one UTF-16 unit for each char, which is right for ASCII paths only.
        const std::u16string path(inf.begin(), inf.end());
        if (SVPATHSetupInstall(path.c_str(), path.c_str()) != SVPATHSETUP_SUCCESS) {
            error = "the filter engine could not be installed";
            return;
        }
        trailers = std::make_unique<CTrailerClock>(link->HostInterface());
        if (!trailers->Valid()) {
            error = "no packet socket for the trailer clock";
            return;
        }
        if (!Open()) {
            return;
        }
    }
    bool Open() {
        uint32_t count = 0;
        TLOpen(&tl);
        TLGetNumInterfaces(tl, &count);
        // Takes the first interface whose name begins with "Filter\"; rfind with position 0 is a
        // prefix test. The size is reset on each pass because the call may change it.
        for (uint32_t i = 0; i < count && iface == nullptr; ++i) {
            char name[512];
            uint32_t size = sizeof(name);
            if (TLGetInterfaceName(tl, i, name, &size) == GC_ERR_SUCCESS &&
                std::string(name).rfind("Filter\\", 0) == 0) {
                TLOpenInterface(tl, name, &iface);
            }
        }
        uint32_t cameras = 0;
        char name[512];
        uint32_t size = sizeof(name);
        // The order matters, since each call uses the handle the previous one filled and || stops
        // at the first failure. Handles opened by then stay in the members for the destructor to
        // close.
        if (iface == nullptr || TLGetNumDevices(iface, &cameras) != GC_ERR_SUCCESS ||
            cameras == 0 || TLGetDeviceName(iface, 0, name, &size) != GC_ERR_SUCCESS ||
            TLOpenDevice(iface, name, DEVICE_ACCESS_EXCLUSIVE, &device) != GC_ERR_SUCCESS ||
            DevCreateDataStream(device, 0, &stream) != GC_ERR_SUCCESS) {
            error = "no camera on a filter bus";
            return false;
        }
        uint32_t payload = 0;
        size = 4;
        GCReadData(device, kPayloadSize, &payload, &size);
        // GCReadData delivers the register's raw big-endian bytes, so the payload size has to be
        // swapped before it can size the buffers.
        payload = ntohl(payload);
        memory.assign(kBuffers, std::vector<uint8_t>(payload));
        ids.assign(kBuffers, 0);
        for (int i = 0; i < kBuffers; ++i) {
            DSAnnounceBuffer(stream, memory[i].data(), payload, nullptr, &ids[i]);
        }
        return true;
    }
    // Buffers are queued and the host's engine is started before the camera is told to send, so
    // the first block finds a running stream with buffers. Stop() goes the other way and silences
    // the camera first.
    void Start() {
        for (BUFFER_ID id : ids) {
            DSQueueBuffer(stream, id);
        }
        DSStartAcquisition(stream, 0, GENTL_INFINITE);
        WriteRegister(device, kAcquisitionStart, 1);
    }
    void Stop() {
        WriteRegister(device, kAcquisitionStop, 1);
        DSStopAcquisition(stream, 0);
    }
    // Buffers are revoked while the stream still exists, then handles close from child to parent.
    // The camera is stopped last, so it is still running while the device is closed. The null
    // tests cover a rig that was only partly built.
    ~RIG() {
        if (stream != nullptr) {
            for (BUFFER_ID id : ids) {
                DSRevokeBuffer(stream, id, nullptr, nullptr);
            }
        }
        if (device != nullptr) {
            DevClose(device);
        }
        if (iface != nullptr) {
            TLCloseInterface(iface);
        }
        if (tl != nullptr) {
            TLClose(tl);
        }
        trailers.reset();
        scope.reset();
        if (camera) {
            camera->Stop();
        }
    }
};

benchcommon::CSharedRig<RIG> s_rig;

RIG& Rig() {
    return s_rig.Get();
}

// Has to come before Rig() in a benchmark, which returns at once when this is false.
bool Ready(benchmark::State& state) {
    return s_rig.Ready(state);
}

using benchcommon::Percentile;

void BM_LastPacketToEvent(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    RIG& rig = Rig();
    USER_EVENT_HANDLE wake = Portix_CreateEvent(1, 0);
    EVENT_HANDLE event = nullptr;
    // Registered before acquisition starts, so that the first buffer already raises the event.
    GCRegisterEvent(rig.stream, EVENT_NEW_BUFFER, wake, &event);
    rig.Start();
    std::vector<double> latencies;
    int missing = 0;
    for (auto _ : state) {
        pollfd ready{Portix_EventFd(wake), POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1) {
            state.SkipWithError("no buffer within 2 s");
            // Leaves the loop instead of returning, so that the acquisition is still stopped and
            // the event still released below.
            break;
        }
        // Taken straight after poll(), so fetching the event data and waiting for the trailer
        // record do not count as latency.
        const int64_t woke = RealtimeNs();
        BUFFER_ID id = 0;
        uint32_t size = sizeof(id);
        const GC_ERROR result = GCGetEventData(event, &id, &size);
        uint32_t blockId = 0;
        size = 4;
        // Asked before the buffer is queued again, as a refill would replace its block id. The
        // 32-bit id is cut to 16 bits below to match the key Run() stores.
        DSGetBufferInfo(rig.stream, id, BUFFER_INFO_BLOCK_ID, nullptr, &blockId, &size);
        if (result == GC_ERR_SUCCESS) {
            const int64_t arrived = rig.trailers->Arrival(static_cast<uint16_t>(blockId));
            if (arrived != 0) {
                // Nanoseconds to microseconds: a difference of 150000 gives 150.0.
                latencies.push_back(static_cast<double>(woke - arrived) / 1000.0);
            } else {
                ++missing;
            }
        } else {
            ++missing;
        }
        DSQueueBuffer(rig.stream, id);
    }
    rig.Stop();
    GCUnregisterEvent(event, 0);
    Portix_CloseEvent(wake);
    state.counters["median_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["max_us"] = Percentile(latencies, 1.0);
    // Iterations whose event data failed or whose trailer had no stamp; they are left out of the
    // percentiles.
    state.counters["unmatched"] = missing;
}
// At the configured 200 frames per second a block is due each 5 ms, so 2000 iterations take about
// 10 s.
BENCHMARK(BM_LastPacketToEvent)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A device and stream on a fake bus whose buffers complete when told.
struct MEMORY_RIG {
    testsupport::CTempRegistry registry;
    flattest::CFakeBusProvider provider;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;

    MEMORY_RIG() {
        provider.make = [] { return new flattest::CStreamingBus(); };
        // The factory is handed the address of a member, so the destructor must take it back
        // before this object goes.
        CSystemFactory::SetBusProvider(&provider);
        // The manual clock lasts only for this constructor; the benchmark itself runs after the
        // scope has ended.
        platform::CManualClock clock;  // discovery windows pass at once
        platform::CScopedClock scoped(clock);
        uint32_t count = 0;
        const uint32_t off = 0;
        uint32_t size = 4;
        TLOpen(&tl);
        GCWriteData(tl, 4, &off, &size);  // no heartbeat
        TLGetNumInterfaces(tl, &count);
        TLOpenInterface(tl, flattest::kBus, &iface);
        TLOpenDevice(iface, flattest::kCameraName, DEVICE_ACCESS_NONE, &device);
        DevCreateDataStream(device, 0, &stream);
    }
    ~MEMORY_RIG() {
        DevClose(device);
        TLCloseInterface(iface);
        TLClose(tl);
        // Handles are closed first, while the provider is still set. Clearing it and the discovery
        // cache keeps the fake camera from turning up in later discoveries.
        CSystemFactory::SetBusProvider(nullptr);
        CDeviceFactory::ClearDiscoveryCache();
    }
    flattest::CStreamingBus& Bus() {
        // Both casts are unchecked: they hold because the handle is a CDevice and provider.make
        // creates nothing but CStreamingBus. The device must be open.
        return *static_cast<flattest::CStreamingBus*>(static_cast<CDevice*>(device)->GetTheNIC());
    }
};

void BM_CompletionToEvent(benchmark::State& state) {
    MEMORY_RIG rig;
    if (rig.stream == nullptr) {
        state.SkipWithError("no stream on the fake bus");
        return;
    }
    std::vector<uint8_t> memory(64);
    BUFFER_ID id = 0;
    DSAnnounceBuffer(rig.stream, memory.data(), 64, nullptr, &id);
    USER_EVENT_HANDLE wake = Portix_CreateEvent(1, 0);
    EVENT_HANDLE event = nullptr;
    GCRegisterEvent(rig.stream, EVENT_NEW_BUFFER, wake, &event);
    DSStartAcquisition(rig.stream, 0, GENTL_INFINITE);
    std::vector<double> latencies;
    for (auto _ : state) {
        // Started before Complete(), so the time spent in that call is part of the latency.
        const auto completed = std::chrono::steady_clock::now();
        rig.Bus().Complete(memory.data());
        pollfd ready{Portix_EventFd(wake), POLLIN, 0};
        if (poll(&ready, 1, 1000) != 1) {
            state.SkipWithError("no event within 1 s");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - completed)
                .count());
        // Takes the event out within the same iteration, so the next completion is not measured
        // against one left over.
        BUFFER_ID delivered = 0;
        uint32_t size = sizeof(delivered);
        GCGetEventData(event, &delivered, &size);
    }
    DSStopAcquisition(rig.stream, 0);
    GCUnregisterEvent(event, 0);
    Portix_CloseEvent(wake);
    state.counters["median_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["max_us"] = Percentile(latencies, 1.0);
}
BENCHMARK(BM_CompletionToEvent)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Counts the CPU time of all threads in the process, so the camera's threads and the trailer clock
// are included. For example 2 s and 500000000 ns give 2500 ms.
double ProcessCpuMs() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return cpu.tv_sec * 1000.0 + cpu.tv_nsec / 1e6;
}

// CPU milliseconds the process uses in one second of doing nothing.
double IdleCpuMsPerSecond() {
    // The sleep lasts about one second, so the difference is already a rate per second and needs
    // no division.
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return ProcessCpuMs() - before;
}

void BM_IdleEventCpu(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    RIG& rig = Rig();
    double baseline = 0;
    double withEvent = 0;
    // Each pass overwrites both values, so the counters show the last one. Unregistering at the
    // end keeps the event out of the next baseline; the rig's background threads run in both
    // halves and largely cancel out in the difference.
    for (auto _ : state) {
        baseline = IdleCpuMsPerSecond();
        EVENT_HANDLE event = nullptr;
        GCRegisterEvent(rig.stream, EVENT_NEW_BUFFER, nullptr, &event);
        withEvent = IdleCpuMsPerSecond();
        GCUnregisterEvent(event, 0);
    }
    state.counters["cpu_ms_per_s_baseline"] = baseline;
    state.counters["cpu_ms_per_s_idle_event"] = withEvent;
    state.counters["idle_event_cost_ms_per_s"] = withEvent - baseline;
}
BENCHMARK(BM_IdleEventCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The shared rig is passed along so that it can be torn down before static destruction begins.
int main(int argc, char** argv) {
    return benchcommon::RunBenchmarks(argc, argv, s_rig);
}
