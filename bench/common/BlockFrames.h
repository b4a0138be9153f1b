// What the in-memory capture benchmarks share: one block of a 1920 x 1080 mono camera cut
// into whole frames (Ethernet, IPv4, UDP, GVSP), stamped with a fresh block id for each run,
// and the rate counters they report per block.
#pragma once

#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "gev/ByteOrder.h"
#include "gev/EthernetFrame.h"
#include "tests/svpathd/GvspFrames.h"

namespace benchblocks {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

class CBlockFrames {
public:
    CBlockFrames(const gvspframes::CAMERA& camera, uint32_t packetSize) {
        const gvspframes::CBlock block(camera, packetSize, 1,
                                       gvspframes::MonoLeader(kWidth, kHeight),
                                       gvspframes::Pattern(size_t{kWidth} * kHeight, 1));
        m_frames = block.All();
        m_payloadBytes = block.Image().size();
    }

    // The frames of the next block: its id (never 0) stamped into each of them.
    std::vector<gvspframes::Frame>& NextBlock() {
        if (++m_blockId == 0) {
            m_blockId = 1;
        }
        for (gvspframes::Frame& frame : m_frames) {
            wire::StoreBE16(frame.data() + ethframe::kUdpPayloadOffset + 2, m_blockId);
        }
        return m_frames;
    }

    size_t PacketsPerBlock() const { return m_frames.size(); }
    size_t PayloadBytesPerBlock() const { return m_payloadBytes; }
    // count buffers that each hold one block's payload.
    std::vector<std::vector<uint8_t>> Buffers(int count) const {
        return std::vector<std::vector<uint8_t>>(count, std::vector<uint8_t>(m_payloadBytes));
    }

private:
    std::vector<gvspframes::Frame> m_frames;
    size_t m_payloadBytes = 0;
    uint16_t m_blockId = 0;
};

// Items, bytes, packets per second, time per packet and the blocks that came back
// incomplete, for a benchmark that ran one block per iteration.
inline void ReportBlocks(benchmark::State& state, const CBlockFrames& frames, int64_t incomplete) {
    const double packets = static_cast<double>(state.iterations()) * frames.PacketsPerBlock();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(frames.PayloadBytesPerBlock()));
    state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    // Seconds per packet, shown with its SI prefix (ns).
    state.counters["time/packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["incomplete"] = static_cast<double>(incomplete);
}

}  // namespace benchblocks
