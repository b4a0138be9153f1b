// The capture engine in memory: whole camera frames (Ethernet, IPv4, UDP, GVSP) offered
// to the engine's receive entry on one thread, each block assembled into a locked buffer
// with its payload copied, then taken with a get-image request and freed again. Reports
// packets per second and nanoseconds per packet for 1500- and 9000-byte packets, with the
// copy routine this processor gets and with each routine forced.
#include <memory>
#include <vector>

#include "bench/common/BlockFrames.h"
#include "benchmark/benchmark.h"
#include "drivers/svpathd/SvpathDriver.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "tests/svpathd/GvspFrames.h"

namespace {

using namespace platform::kernel;

constexpr int kBuffers = 4;

// An engine with one configured stream and its buffers, and one block's frames.
class CRig {
public:
    CRig(uint32_t packetSize, svpathd::COPY_ROUTINE copy)
        : m_driver(copy),
          m_block(m_camera, packetSize),
          m_buffers(m_block.Buffers(kBuffers)),
          m_puts(kBuffers) {
        m_binding = m_driver.BindAdapter("bench0", [](const uint8_t*, size_t) { return true; });
        m_device.Reset(CreateFile(kSvpathDeviceName, kFileFlagOverlapped));
        const SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(m_camera, packetSize);
        DeviceIoControl(m_device.Get(), SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0,
                        nullptr, nullptr);
        for (int i = 0; i < kBuffers; ++i) {
            DeviceIoControl(m_device.Get(), SVPATHD_PUT_BUFFER, nullptr, 0, m_buffers[i].data(),
                            static_cast<uint32_t>(m_buffers[i].size()), nullptr, &m_puts[i]);
        }
    }

    // The device goes first: closing it completes the requests that write into the buffers.
    ~CRig() { m_device.Reset(); }

    // One block through the engine; false when it did not come back complete.
    bool RunBlock() {
        for (const gvspframes::Frame& frame : m_block.NextBlock()) {
            m_driver.ReceiveFrame(*m_binding, frame.data(), frame.size());
        }
        SVPATH_IMAGE_RESULT result;
        if (DeviceIoControl(m_device.Get(), SVPATHD_GET_IMAGE, nullptr, 0, &result, sizeof result,
                            nullptr, nullptr) != STATUS_SUCCESS) {
            return false;
        }
        uint32_t token = result.userAddress.Get();
        DeviceIoControl(m_device.Get(), SVPATHD_FREE_BUFFER, &token, sizeof token, nullptr, 0,
                        nullptr, nullptr);
        return result.status.Get() == svpath::kBlockComplete;
    }

    const benchblocks::CBlockFrames& Block() const { return m_block; }

private:
    gvspframes::CAMERA m_camera;
    svpathd::CSvpathDriver m_driver;
    svpathd::CBinding* m_binding = nullptr;
    benchblocks::CBlockFrames m_block;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<OVERLAPPED> m_puts;
    platform::kernel::CKernelHandle m_device;
};

svpathd::COPY_ROUTINE Routine(int64_t index) {
    switch (index) {
        case 1:
            return &svpathd::CopyPlain;
        case 2:
            return &svpathd::CopyStreaming;
        default:
            return nullptr;  // the one chosen for this processor
    }
}

// range(0): packet size P; range(1): 0 chosen routine, 1 plain copy, 2 streaming stores.
void BM_CaptureBlocks(benchmark::State& state) {
    CRig rig(static_cast<uint32_t>(state.range(0)), Routine(state.range(1)));
    int64_t incomplete = 0;
    for (auto _ : state) {
        incomplete += rig.RunBlock() ? 0 : 1;
    }
    benchblocks::ReportBlocks(state, rig.Block(), incomplete);
}

BENCHMARK(BM_CaptureBlocks)
    ->ArgNames({"packet", "copy"})
    ->ArgsProduct({{1500, 9000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
