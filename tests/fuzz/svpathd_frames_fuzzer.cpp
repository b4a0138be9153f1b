// libFuzzer target over the capture engine's frame input. Each input opens a stream with a
// configuration and buffers taken from its first bytes, then runs a script of operations:
// GVSP datagrams wrapped in frames from the configured camera (so that the fuzzer reaches
// block assembly at once), raw frames (hostile headers), time passing with timers firing,
// and the control requests that take, free and abort buffers. AddressSanitizer watches
// every buffer, which is allocated at exactly the size handed to the engine.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"
#include "gev/EthernetFrame.h"
#include "platform/Clock.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"
#include "svpath/SvpathControl.h"

namespace {

using namespace platform::kernel;

constexpr uint32_t kCamera = 0x0A07A8C0;  // 192.168.7.10 as it lies in the header
constexpr uint16_t kPort = 0xBD2F;        // 12221 as it lies

// Reads the input front to back; past its end every read gives 0.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_offset >= m_size; }
    uint8_t Byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    // Up to length bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t length) {
        const size_t n = std::min(length, m_size - std::min(m_offset, m_size));
        std::vector<uint8_t> out(m_data + m_offset, m_data + m_offset + n);
        m_offset += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

struct WORLD {
    WORLD() {
        platform::SetClock(&clock);
        driver = std::make_unique<svpathd::CSvpathDriver>();
        binding = driver->BindAdapter("fuzz0", [](const uint8_t* frame, size_t length) {
            // Resend requests are whole 62-byte frames; read every byte of them.
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < length; ++i) {
                sum = static_cast<uint8_t>(sum + frame[i]);
            }
            return length == sizeof(SVPATH_RESEND_FRAME);
        });
    }
    platform::CManualClock clock;
    std::unique_ptr<svpathd::CSvpathDriver> driver;
    svpathd::CBinding* binding = nullptr;
};

WORLD& World() {
    static WORLD world;
    return world;
}

std::vector<uint8_t> WrapDatagram(const std::vector<uint8_t>& datagram) {
    ethframe::IP_HEADER_FIELDS fields{};
    fields.sourceIp = kCamera;
    fields.destinationIp = htonl(0xC0A80701);
    std::vector<uint8_t> frame(ethframe::kUdpPayloadOffset + datagram.size() + 60);
    frame.resize(ethframe::BuildUdpFrame(frame, fields, htons(20202), kPort, datagram));
    return frame;
}

struct REQUEST {
    OVERLAPPED overlapped;  // first: a completion's OVERLAPPED* is its REQUEST*
    bool getImage = false;
    SVPATH_IMAGE_RESULT result{};
};

// Tokens of the buffers delivered since the last look.
void CollectDeliveries(HANDLE port, std::vector<uint32_t>& delivered) {
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 0) ==
           EPortWait::Dequeued) {
        const auto* request = reinterpret_cast<const REQUEST*>(overlapped);
        if (request->getImage && overlapped->status == STATUS_SUCCESS) {
            delivered.push_back(request->result.userAddress.Get());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WORLD& world = World();
    CReader in(data, size);

    const HANDLE device = CreateFile(kSvpathDeviceName, kFileFlagOverlapped);
    const HANDLE port = CreateIoCompletionPort(device, kInvalidHandle, 0);
    SVPATH_STREAM_CONFIG config{};
    config.SetCameraAddress(kCamera);
    config.SetPort(kPort);
    config.frameSize.Set(40 + in.Word() % 1600);  // also sizes the engine must refuse
    config.imageTime.Set(in.Byte());
    config.resendWindow.Set(in.Byte());
    config.resendEnable = in.Byte() & 1;
    svpath::BuildResendTemplate({}, config.resendTemplate);
    DeviceIoControl(device, SVPATHD_CONFIG_STREAM, &config, sizeof config, nullptr, 0, nullptr,
                    nullptr);

    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<std::unique_ptr<REQUEST>> requests;
    std::vector<uint32_t> delivered;
    const int bufferCount = 1 + in.Byte() % 3;
    for (int i = 0; i < bufferCount; ++i) {
        const uint32_t length = 1 + in.Word() % 8192;
        buffers.emplace_back(new uint8_t[length]);
        requests.push_back(std::make_unique<REQUEST>());
        DeviceIoControl(device, SVPATHD_PUT_BUFFER, nullptr, 0, buffers.back().get(), length,
                        nullptr, &requests.back()->overlapped);
    }

    for (int steps = 0; !in.Done() && steps < 256; ++steps) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // a datagram from the camera
                const std::vector<uint8_t> frame = WrapDatagram(in.Bytes(in.Word() % 2048));
                world.driver->ReceiveFrame(*world.binding, frame.data(), frame.size());
                break;
            }
            case 3: {  // any frame
                const std::vector<uint8_t> frame = in.Bytes(in.Word() % 2048);
                world.driver->ReceiveFrame(*world.binding, frame.data(), frame.size());
                break;
            }
            case 4:
                world.clock.Advance(uint32_t{in.Byte()} * 4);
                RunDueTimers();
                break;
            case 5: {  // take an image now or later
                requests.push_back(std::make_unique<REQUEST>());
                REQUEST& request = *requests.back();
                request.getImage = true;
                DeviceIoControl(device, SVPATHD_GET_IMAGE, nullptr, 0, &request.result,
                                sizeof request.result, nullptr, &request.overlapped);
                break;
            }
            case 6: {  // give a delivered buffer back, or name any token
                CollectDeliveries(port, delivered);
                uint32_t token = in.Word();
                if (!delivered.empty() && (op & 0x80) == 0) {
                    token = delivered.back();
                    delivered.pop_back();
                }
                DeviceIoControl(device, SVPATHD_FREE_BUFFER, &token, sizeof token, nullptr, 0,
                                nullptr, nullptr);
                break;
            }
            default: {
                SVPATH_STREAM_STATS stats;
                const uint32_t code =
                    (op & 0x80) != 0 ? SVPATHD_ABORT_STREAM : SVPATHD_GET_STREAM_STATS;
                DeviceIoControl(device, code, nullptr, 0,
                                code == SVPATHD_ABORT_STREAM ? nullptr : &stats,
                                code == SVPATHD_ABORT_STREAM ? 0 : sizeof stats, nullptr, nullptr);
                break;
            }
        }
    }
    // Closing completes every request before it returns; only then may the buffers and
    // request records go.
    CloseHandle(device);
    CloseHandle(port);
    FlushDeferredCalls();
    return 0;
}
