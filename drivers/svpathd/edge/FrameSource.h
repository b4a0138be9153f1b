// Where a receive edge gets an adapter's frames from and how it puts the engine's own
// frames (resend requests) on that adapter. Two kinds exist: the packet ring (AF_PACKET,
// needs CAP_NET_RAW) and, without that right, UDP sockets on the streams' ports.
//
// Owned by its receive edge. Receive runs on the edge's thread only; Wake, SetTargets, Send
// and Counters may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"

namespace svpathd {

// Takes the frames a source receives, on the edge's thread: all that were there at once
// in one call (up to kMaxFrameBatch), in the order they arrived. The frames stay valid for
// the call only. Returns what the streams expect next (FRAME_OUTLOOK), for the source's
// wait.
class IFrameSink {
public:
    static constexpr size_t kMaxFrameBatch = 64;
    virtual ~IFrameSink() = default;
    virtual FRAME_OUTLOOK OnFrames(const FRAME_SPAN* frames, size_t count) = 0;
};

struct SOURCE_COUNTERS {
    uint64_t frames = 0;       // handed to the sink
    uint64_t bytes = 0;        // of those frames
    uint64_t kernelDrops = 0;  // lost before the source could take them (ring or socket full)
    uint64_t sent = 0;         // own frames that went out
    uint64_t sendFailures = 0;
};

// The counters a source keeps as it goes: frames by the edge's thread, sends by whoever
// sends. Read from any thread.
class CSourceTally {
public:
    void CountFrames(uint64_t frames, uint64_t bytes) {
        m_frames.fetch_add(frames, std::memory_order_relaxed);
        m_bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    void CountSend(bool sent) {
        (sent ? m_sent : m_sendFailures).fetch_add(1, std::memory_order_relaxed);
    }
    SOURCE_COUNTERS Snapshot() const {
        SOURCE_COUNTERS counters;
        counters.frames = m_frames.load(std::memory_order_relaxed);
        counters.bytes = m_bytes.load(std::memory_order_relaxed);
        counters.sent = m_sent.load(std::memory_order_relaxed);
        counters.sendFailures = m_sendFailures.load(std::memory_order_relaxed);
        return counters;
    }

private:
    std::atomic<uint64_t> m_frames{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_sendFailures{0};
};

class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    // "packet ring" or "udp sockets".
    virtual const char* Kind() const = 0;
    // Waits up to timeoutMs for frames and hands every frame that is there to sink, in the
    // order they arrived. Returns early when woken.
    virtual void Receive(int timeoutMs, IFrameSink& sink) = 0;
    // Makes a Receive in progress, and every later one, return at once.
    virtual void Wake() = 0;
    // The streams whose frames the source is to deliver; all others it may keep back.
    virtual void SetTargets(const std::vector<CAPTURE_TARGET>& targets) = 0;
    // Puts one complete Ethernet frame on the adapter.
    virtual bool Send(const uint8_t* frame, size_t length) = 0;
    virtual SOURCE_COUNTERS Counters() = 0;
};

// Completes a new source with its Setup (which returns 0 or the errno that stopped it): the
// source, or null with *error set.
template <class SOURCE>
std::unique_ptr<SOURCE> SetUpSource(SOURCE* created, int* error) {
    std::unique_ptr<SOURCE> source(created);
    const int failure = source->Setup();
    if (error != nullptr) {
        *error = failure;
    }
    return failure == 0 ? std::move(source) : nullptr;
}

}  // namespace svpathd
