// The capture engine in memory: whole camera frames (Ethernet, IPv4, UDP, GVSP) offered
// to the engine's receive entry on one thread, each block assembled into a locked buffer
// with its payload copied, then taken with a get-image request and freed again. Reports
// packets per second and nanoseconds per packet for 1500- and 9000-byte packets, with the
// copy routine this processor gets and with each routine forced, in batches and frame by
// frame. 10 GbE carries 812,744 frames of 1500 bytes a second (with preamble and gap).
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "drivers/svpathd/SvpathDriver.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "tests/svpathd/GvspFrames.h"

namespace {

using namespace platform::kernel;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kBuffers = 4;

// An engine with one configured stream and its buffers, and one block's frames.
class CRig {
public:
    CRig(uint32_t packetSize, svpathd::COPY_ROUTINE copy) : m_driver(copy) {
        m_binding = m_driver.BindAdapter("bench0", [](const uint8_t*, size_t) { return true; });
        m_device.Reset(CreateFile(kSvpathDeviceName, kFileFlagOverlapped));
        const SVPATH_STREAM_CONFIG config = gvspframes::StreamConfig(m_camera, packetSize);
        DeviceIoControl(m_device.Get(), SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0,
                        nullptr, nullptr);
        const gvspframes::CBlock block(m_camera, packetSize, 1,
                                       gvspframes::MonoLeader(kWidth, kHeight),
                                       gvspframes::Pattern(size_t{kWidth} * kHeight, 1));
        m_frames = block.All();
        for (const std::vector<uint8_t>& frame : m_frames) {
            m_spans.push_back({frame.data(), frame.size()});
        }
        m_payloadBytes = block.Image().size();
        m_buffers.assign(kBuffers, std::vector<uint8_t>(block.Image().size()));
        m_puts.resize(kBuffers);
        for (int i = 0; i < kBuffers; ++i) {
            DeviceIoControl(m_device.Get(), SVPATHD_PUT_BUFFER, nullptr, 0, m_buffers[i].data(),
                            static_cast<uint32_t>(m_buffers[i].size()), nullptr, &m_puts[i]);
        }
    }

    // The device goes first: closing it completes the requests that write into the buffers.
    ~CRig() { m_device.Reset(); }

    // One block through the engine, frame by frame or in batches as a receive edge hands
    // them over; false when it did not come back complete.
    bool RunBlock(bool batched) {
        ++m_blockId;
        if (m_blockId == 0) {
            m_blockId = 1;
        }
        for (std::vector<uint8_t>& frame : m_frames) {
            wire::StoreBE16(frame.data() + ethframe::kUdpPayloadOffset + 2, m_blockId);
            if (!batched) {
                m_driver.ReceiveFrame(*m_binding, frame.data(), frame.size());
            }
        }
        if (batched) {
            m_driver.ReceiveFrames(*m_binding, m_spans.data(), m_spans.size());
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

    size_t PacketsPerBlock() const { return m_frames.size(); }
    size_t PayloadBytesPerBlock() const { return m_payloadBytes; }

private:
    gvspframes::CAMERA m_camera;
    svpathd::CSvpathDriver m_driver;
    svpathd::CBinding* m_binding = nullptr;
    std::vector<gvspframes::Frame> m_frames;
    std::vector<svpathd::FRAME_SPAN> m_spans;  // the frames as one batch
    size_t m_payloadBytes = 0;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<OVERLAPPED> m_puts;
    uint16_t m_blockId = 0;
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

// range(0): packet size P; range(1): 0 chosen routine, 1 plain copy, 2 streaming stores;
// range(2): 1 in batches (the receive edges' way), 0 frame by frame.
void BM_CaptureBlocks(benchmark::State& state) {
    CRig rig(static_cast<uint32_t>(state.range(0)), Routine(state.range(1)));
    const bool batched = state.range(2) != 0;
    int64_t incomplete = 0;
    for (auto _ : state) {
        incomplete += rig.RunBlock(batched) ? 0 : 1;
    }
    const double packets = static_cast<double>(state.iterations()) * rig.PacketsPerBlock();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rig.PayloadBytesPerBlock()));
    state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    // Seconds per packet, shown with its SI prefix (ns).
    state.counters["time/packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["incomplete"] = static_cast<double>(incomplete);
}

BENCHMARK(BM_CaptureBlocks)
    ->ArgNames({"packet", "copy", "batch"})
    ->ArgsProduct({{1500, 9000}, {0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
