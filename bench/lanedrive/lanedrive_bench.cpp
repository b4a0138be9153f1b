// The dedicated-NIC receive path in memory: whole camera frames handed to the adapter
// model as from the wire (filtered, written into the receive ring with write-back and
// interrupt moderation), taken by the driver's receive deferred call on the deferred-call
// thread, matched to the stream and copied into a locked buffer; each block then taken
// with a get-image request and freed again. Reports packets per second and nanoseconds per
// packet for 1500- and 9000-byte packets; 1 GbE line rate is about 81 k packets/s of 1500
// bytes.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "drivers/lanedrive/LanedriveDriver.h"
#include "drivers/nicmodel/NicModel.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "tests/svpathd/GvspFrames.h"

namespace {

using namespace platform::kernel;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kBuffers = 4;
constexpr uint8_t kMac[6] = {0x02, 0x4C, 0x44, 0x00, 0x00, 0x01};

class CRig {
public:
    explicit CRig(uint32_t packetSize) : m_model(kMac, size_t{96} << 20) {
        m_driver.AddDevice(m_model);
        m_camera.hostMac = _MAC_ADDR_TAG{{kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5]}};
        m_device.Reset(CreateFile(laneif::DeviceName(0), kFileFlagOverlapped));
        LD_ADAPTER_CONFIG adapter;
        adapter.receiveDescriptors.Set(laneif::kPortixReceiveDescriptors);
        adapter.transmitDescriptors.Set(laneif::kPortixTransmitDescriptors);
        DeviceIoControl(m_device.Get(), LD_CONFIG_ADAPTER, &adapter, sizeof adapter, nullptr, 0,
                        nullptr, nullptr);
        const SVPATH_STREAM_CONFIG filter = gvspframes::StreamConfig(m_camera, packetSize);
        LD_STREAM_CONFIG config{};
        config.SetCameraAddress(filter.CameraAddress());
        config.SetPort(filter.Port());
        config.frameSize.Set(packetSize + 14);
        config.imageTime.Set(10000);
        config.resendWindow.Set(200);
        DeviceIoControl(m_device.Get(), LD_OPEN_STREAM, &config, sizeof config, &m_stream,
                        sizeof m_stream, nullptr, nullptr);
        const gvspframes::CBlock block(m_camera, packetSize, 1,
                                       gvspframes::MonoLeader(kWidth, kHeight),
                                       gvspframes::Pattern(size_t{kWidth} * kHeight, 1));
        m_frames = block.All();
        m_payloadBytes = block.Image().size();
        m_buffers.assign(kBuffers, std::vector<uint8_t>(block.Image().size()));
        m_puts.resize(kBuffers);
        for (int i = 0; i < kBuffers; ++i) {
            DeviceIoControl(m_device.Get(), LD_PUT_BUFFER, &m_stream, 4, m_buffers[i].data(),
                            static_cast<uint32_t>(m_buffers[i].size()), nullptr, &m_puts[i]);
        }
    }

    // The device goes first: closing it completes the requests that write into the buffers.
    ~CRig() { m_device.Reset(); }

    bool RunBlock() {
        ++m_blockId;
        if (m_blockId == 0) {
            m_blockId = 1;
        }
        for (std::vector<uint8_t>& frame : m_frames) {
            wire::StoreBE16(frame.data() + ethframe::kUdpPayloadOffset + 2, m_blockId);
            m_model.ReceiveFromWire(frame.data(), frame.size());
        }
        SVPATH_IMAGE_RESULT result;
        if (DeviceIoControl(m_device.Get(), LD_GET_IMAGE, &m_stream, 4, &result, sizeof result,
                            nullptr, nullptr) != STATUS_SUCCESS) {
            return false;
        }
        const uint32_t request[2] = {m_stream, result.userAddress.Get()};
        DeviceIoControl(m_device.Get(), LD_FREE_BUFFER, request, sizeof request, nullptr, 0,
                        nullptr, nullptr);
        return result.status.Get() == svpath::kBlockComplete;
    }

    size_t PacketsPerBlock() const { return m_frames.size(); }
    size_t PayloadBytesPerBlock() const { return m_payloadBytes; }
    uint64_t Missed() { return m_model.Counters().framesMissed; }

private:
    nicmodel::CNicModel m_model;
    lanedrive::CLanedriveDriver m_driver;
    gvspframes::CAMERA m_camera;
    platform::kernel::CKernelHandle m_device;
    uint32_t m_stream = 0;
    std::vector<gvspframes::Frame> m_frames;
    size_t m_payloadBytes = 0;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<OVERLAPPED> m_puts;
    uint16_t m_blockId = 0;
};

// range(0): packet size P.
void BM_ReceiveBlocks(benchmark::State& state) {
    CRig rig(static_cast<uint32_t>(state.range(0)));
    int64_t incomplete = 0;
    for (auto _ : state) {
        incomplete += rig.RunBlock() ? 0 : 1;
    }
    const double packets = static_cast<double>(state.iterations()) * rig.PacketsPerBlock();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rig.PayloadBytesPerBlock()));
    state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["time/packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["incomplete"] = static_cast<double>(incomplete);
    state.counters["missed"] = static_cast<double>(rig.Missed());
}

BENCHMARK(BM_ReceiveBlocks)
    ->ArgNames({"packet"})
    ->Arg(1500)
    ->Arg(9000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
