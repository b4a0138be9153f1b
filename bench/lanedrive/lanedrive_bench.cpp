// The dedicated-NIC receive path in memory: whole camera frames handed to the adapter
// model as from the wire (filtered, written into the receive ring with write-back and
// interrupt moderation), taken by the driver's receive deferred call on the deferred-call
// thread, matched to the stream and copied into a locked buffer; each block then taken
// with a get-image request and freed again. Reports packets per second and nanoseconds per
// packet for 1500- and 9000-byte packets; 1 GbE line rate is about 81 k packets/s of 1500
// bytes.
#include <memory>
#include <vector>

#include "bench/common/BlockFrames.h"
#include "benchmark/benchmark.h"
#include "drivers/lanedrive/LanedriveDriver.h"
#include "drivers/nicmodel/NicModel.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelHandle.h"
#include "tests/svpathd/GvspFrames.h"

namespace {

using namespace platform::kernel;

constexpr int kBuffers = 4;
constexpr uint8_t kMac[6] = {0x02, 0x4C, 0x44, 0x00, 0x00, 0x01};

// The camera streams to the adapter model's own address.
gvspframes::CAMERA CameraOfTheModel() {
    gvspframes::CAMERA camera;
    camera.hostMac = _MAC_ADDR_TAG{{kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5]}};
    return camera;
}

class CRig {
public:
    explicit CRig(uint32_t packetSize)
        : m_model(kMac, size_t{96} << 20),
          m_camera(CameraOfTheModel()),
          m_block(m_camera, packetSize),
          m_buffers(m_block.Buffers(kBuffers)),
          m_puts(kBuffers) {
        m_driver.AddDevice(m_model);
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
        for (int i = 0; i < kBuffers; ++i) {
            DeviceIoControl(m_device.Get(), LD_PUT_BUFFER, &m_stream, 4, m_buffers[i].data(),
                            static_cast<uint32_t>(m_buffers[i].size()), nullptr, &m_puts[i]);
        }
    }

    // The device goes first: closing it completes the requests that write into the buffers.
    ~CRig() { m_device.Reset(); }

    bool RunBlock() {
        for (const gvspframes::Frame& frame : m_block.NextBlock()) {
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

    const benchblocks::CBlockFrames& Block() const { return m_block; }
    uint64_t Missed() { return m_model.Counters().framesMissed; }

private:
    nicmodel::CNicModel m_model;
    lanedrive::CLanedriveDriver m_driver;
    const gvspframes::CAMERA m_camera;
    benchblocks::CBlockFrames m_block;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<OVERLAPPED> m_puts;
    platform::kernel::CKernelHandle m_device;
    uint32_t m_stream = 0;
};

// range(0): packet size P.
void BM_ReceiveBlocks(benchmark::State& state) {
    CRig rig(static_cast<uint32_t>(state.range(0)));
    int64_t incomplete = 0;
    for (auto _ : state) {
        incomplete += rig.RunBlock() ? 0 : 1;
    }
    benchblocks::ReportBlocks(state, rig.Block(), incomplete);
    state.counters["missed"] = static_cast<double>(rig.Missed());
}

BENCHMARK(BM_ReceiveBlocks)
    ->ArgNames({"packet"})
    ->Arg(1500)
    ->Arg(9000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
