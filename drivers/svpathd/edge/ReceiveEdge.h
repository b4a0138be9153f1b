// The receive edge of one bound adapter: it binds the adapter to the engine, runs the thread
// that offers every frame of its source to the engine, and sends the engine's own frames
// (resend requests) through the source. The source is the packet ring when the process may
// open packet sockets, otherwise UDP sockets on the streams' ports; the rest of the system
// cannot tell which.
//
// Owned by the in-process engine (CSvpathEngine), one per bound adapter; the engine's
// driver must outlive it. Destroying it unbinds the adapter, then stops and joins the
// thread. UpdateTargets and the accessors may be called from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "drivers/svpathd/SvpathDriver.h"
#include "drivers/svpathd/edge/FrameSource.h"
#include "drivers/svpathd/edge/PacketRingSource.h"
#include "platform/Adapters.h"

namespace svpathd {

enum class EFrameSourceChoice {
    Automatic,  // the packet ring, or UDP sockets when packet sockets are refused
    PacketRing,
    UdpSockets,
};

struct EDGE_OPTIONS {
    EFrameSourceChoice source = EFrameSourceChoice::Automatic;
    RING_GEOMETRY ring;
};

class CReceiveEdge final : private IFrameSink {
public:
    // The name of every edge thread.
    static constexpr char kThreadName[] = "svpathd-rx";

    // Null when no source can be opened for the adapter (*error: errno).
    static std::unique_ptr<CReceiveEdge> Create(CSvpathDriver& driver,
                                                const platform::ADAPTER_INFO& adapter,
                                                const EDGE_OPTIONS& options, int* error);
    ~CReceiveEdge() override;
    CReceiveEdge(const CReceiveEdge&) = delete;
    CReceiveEdge& operator=(const CReceiveEdge&) = delete;

    const platform::ADAPTER_INFO& Adapter() const { return m_adapter; }
    const char* SourceKind() const { return m_source->Kind(); }
    IFrameSource& Source() { return *m_source; }
    // Passes on what the engine's configured streams may take.
    void UpdateTargets(const std::vector<CAPTURE_TARGET>& targets) {
        m_source->SetTargets(targets);
    }
    // Frames the engine took (consumed) out of those offered.
    uint64_t FramesConsumed() const { return m_consumed.load(std::memory_order_relaxed); }
    // Processor time the edge's thread has used so far.
    double ThreadCpuSeconds() const;

private:
    CReceiveEdge(CSvpathDriver& driver, const platform::ADAPTER_INFO& adapter,
                 std::unique_ptr<IFrameSource> source);
    void Run();
    FRAME_OUTLOOK OnFrames(const FRAME_SPAN* frames, size_t count) override;

    CSvpathDriver& m_driver;
    const platform::ADAPTER_INFO m_adapter;
    std::unique_ptr<IFrameSource> m_source;
    CBinding* m_binding = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_consumed{0};
    std::thread m_thread;
    pthread_t m_threadHandle{};
};

}  // namespace svpathd
