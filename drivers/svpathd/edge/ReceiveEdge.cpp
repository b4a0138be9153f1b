#include "drivers/svpathd/edge/ReceiveEdge.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "drivers/svpathd/edge/UdpFrameSource.h"

namespace svpathd {

namespace {

// How long the thread waits for frames before it looks at its stop flag again; Wake ends
// a wait at once, so this only bounds a lost wake-up.
constexpr int kWaitMs = 200;

std::unique_ptr<IFrameSource> OpenSource(const platform::ADAPTER_INFO& adapter,
                                         const EDGE_OPTIONS& options, int* error) {
    if (options.source != EFrameSourceChoice::UdpSockets) {
        int failure = 0;
        std::unique_ptr<IFrameSource> ring =
            CPacketRingSource::Open(adapter, options.ring, &failure);
        if (ring || options.source == EFrameSourceChoice::PacketRing ||
            (failure != EPERM && failure != EACCES)) {
            *error = failure;
            return ring;
        }
    }
    return CUdpFrameSource::Open(adapter, error);
}

}  // namespace

std::unique_ptr<CReceiveEdge> CReceiveEdge::Create(CSvpathDriver& driver,
                                                   const platform::ADAPTER_INFO& adapter,
                                                   const EDGE_OPTIONS& options, int* error) {
    int failure = 0;
    std::unique_ptr<IFrameSource> source = OpenSource(adapter, options, &failure);
    if (!source) {
        if (error != nullptr) {
            *error = failure;
        }
        return nullptr;
    }
    return std::unique_ptr<CReceiveEdge>(new CReceiveEdge(driver, adapter, std::move(source)));
}

CReceiveEdge::CReceiveEdge(CSvpathDriver& driver, const platform::ADAPTER_INFO& adapter,
                           std::unique_ptr<IFrameSource> source)
    : m_driver(driver), m_adapter(adapter), m_source(std::move(source)) {
    // The streams that exist already; later changes come through UpdateTargets.
    m_source->SetTargets(m_driver.CaptureTargets());
    IFrameSource* const sender = m_source.get();
    m_binding = m_driver.BindAdapter(m_adapter.name, [sender](const uint8_t* frame, size_t length) {
        return sender->Send(frame, length);
    });
    m_thread = std::thread([this] { Run(); });
    m_threadHandle = m_thread.native_handle();
}

CReceiveEdge::~CReceiveEdge() {
    // Unbound first: once UnbindAdapter returns, the engine calls Send no more.
    m_driver.UnbindAdapter(m_binding);
    m_stop.store(true, std::memory_order_release);
    m_source->Wake();
    m_thread.join();
}

void CReceiveEdge::Run() {
    // Named, so that a process can find the capture threads among its own (their time).
    pthread_setname_np(pthread_self(), kThreadName);
    while (!m_stop.load(std::memory_order_acquire)) {
        m_source->Receive(kWaitMs, *this);
    }
}

FRAME_OUTLOOK CReceiveEdge::OnFrames(const FRAME_SPAN* frames, size_t count) {
    FRAME_OUTLOOK outlook;
    const size_t consumed = m_driver.ReceiveFrames(*m_binding, frames, count, &outlook);
    if (consumed != 0) {
        // This thread is the only writer: no locked add.
        m_consumed.store(m_consumed.load(std::memory_order_relaxed) + consumed,
                         std::memory_order_relaxed);
    }
    return outlook;
}

double CReceiveEdge::ThreadCpuSeconds() const {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(m_threadHandle, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

}  // namespace svpathd
