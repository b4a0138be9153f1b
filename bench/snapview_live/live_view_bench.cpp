// Live view keeps up with the camera: a camera thread delivers 1920 x 1200 Mono8 frames at
// 100 frames/s into the fake flat interface's stream while the acquisition thread converts
// at most 30 of them a second for the screen and queues every buffer again, and a screen
// thread takes the newest picture at its own pace. Reported: frames lost for lack of a
// buffer (must be 0), pictures drawn per second (at most 30), the arrival-to-screen latency
// p50/p95 in ms (p95 should stay under two display intervals, 66 ms), and the process CPU
// time per second of a window that is set up but stopped (should be 0).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "bench/common/Percentile.h"
#include "platform/Clock.h"
#include "snapview/acquisition/AcquisitionStream.h"
#include "snapview/acquisition/StreamSizes.h"
#include "snapview/acquisition/AcquisitionThread.h"
#include "snapview/display/LatestFrame.h"
#include "snapview/seams/FakePortix.h"

namespace {

using namespace snapview;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1200;
constexpr uint32_t kMono8 = 0x01080001;
constexpr int kCameraFps = 100;
constexpr int kFrames = 300;  // three seconds of camera

class CCamera final : public ICameraControl {
public:
    void AcquisitionStart() override {}
    void AcquisitionStop() override {}
    void SetParamsLocked(bool) override {}
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void BM_LiveView(benchmark::State& state) {
    for (auto _ : state) {
        CFakePortix fake;
        fake.AddDevice("Filter\\eth1", "CAM");
        TL_HANDLE tl = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        fake.TLOpen(&tl);
        fake.TLOpenInterface(tl, "Filter\\eth1", &iface);
        fake.TLOpenDevice(iface, "CAM", 0, &device);
        CAcquisitionStream stream(fake);
        std::string error;
        if (stream.SetUp(device, 0, uint64_t{kWidth} * kHeight, 50, error) != EStreamSetUp::Ready) {
            state.SkipWithError(error.c_str());
            return;
        }

        CLatestFrame slot;
        CDisplayConverter converter(nullptr);
        std::atomic<int> drawn{0};
        std::vector<double> latencies;
        ACQUISITION_HOOKS hooks;
        hooks.display = [&](const RAW_FRAME& frame, std::string& why) {
            if (!converter.Convert(frame, why)) {
                return false;
            }
            slot.Publish(std::make_shared<const DISPLAY_FRAME>(converter.Picture()));
            return true;
        };
        CCamera camera;
        CAcquisition acquisition(fake, platform::Clock(), hooks);
        ACQUISITION_SETTINGS settings;
        settings.pixelFormat = kMono8;
        uint64_t interval = 0;
        MinimumDisplayInterval(platform::Clock().QueryPerformanceFrequency(), 30, interval);
        acquisition.m_displayInterval = interval;
        if (!acquisition.Play(stream, camera, settings, {}, error)) {
            state.SkipWithError(error.c_str());
            return;
        }

        // The screen: takes the newest picture whenever one is there, as the UI's wake-up
        // does; the picture's first bytes carry the camera's send time.
        std::atomic<bool> done{false};
        std::thread screen([&] {
            while (!done) {
                if (auto picture = slot.Take()) {
                    int64_t sent = 0;
                    std::memcpy(&sent, picture->pixels.data(), sizeof(sent));
                    latencies.push_back((Now() - sent) / 1e6);
                    ++drawn;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::vector<uint8_t> frame(size_t{kWidth} * kHeight, 0x40);
        int lost = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(i * 1000000 / kCameraFps));
            const int64_t sent = Now();
            std::memcpy(frame.data(), &sent, sizeof(sent));
            lost += fake.DeliverFrame(kWidth, kHeight, kMono8, frame) ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        acquisition.Stop();
        done = true;
        screen.join();

        // A window that is set up but stopped: no thread, nothing to do.
        const double cpuBefore = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double idleCpu = (CpuSeconds() - cpuBefore) / 0.5;

        state.counters["lost_frames"] = lost;
        state.counters["received"] = acquisition.m_frameCount.load();
        state.counters["drawn_per_s"] = drawn.load() / seconds;
        state.counters["latency_p50_ms"] = benchcommon::Percentile(latencies, 0.5);
        state.counters["latency_p95_ms"] = benchcommon::Percentile(latencies, 0.95);
        state.counters["stopped_cpu_s_per_s"] = idleCpu;
    }
}
BENCHMARK(BM_LiveView)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
