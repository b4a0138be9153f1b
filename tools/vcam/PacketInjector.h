// Seeded fault injection for the stream: each packet sent the first time is dropped,
// duplicated, held back behind the next packet (reordered) or sent as it is, with the given
// rates per mille; a drop may take the packets after it too (a burst). The same seed and the same
// packet sequence give the same faults, so a test can reproduce a run exactly.
//
// Owned by the streamer; used on its thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vcam {

enum class EPacketFate : uint8_t { Send, Drop, Duplicate, Reorder };

struct INJECTOR_STATS {
    uint64_t packets = 0;  // packets offered
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
};

class CPacketInjector {
public:
    using Emit = std::function<void(const std::vector<uint8_t>& packet)>;

    // burstLength: packets each loss drops in a row (1: the lost one alone).
    CPacketInjector(uint64_t seed, uint32_t lossPermille, uint32_t reorderPermille,
                    uint32_t duplicatePermille, uint32_t burstLength = 1);

    // The fate of the next packet; advances the sequence.
    EPacketFate Next();
    bool Active() const { return m_loss + m_reorder + m_duplicate != 0; }

    // Offers one packet: emit is called for what goes out now, in order.
    void Process(std::vector<uint8_t> packet, const Emit& emit);
    // Sends a packet still held back (at the end of a block).
    void Flush(const Emit& emit);

    const INJECTOR_STATS& Stats() const { return m_stats; }

private:
    uint64_t NextRandom();

    uint64_t m_state;
    uint32_t m_loss;
    uint32_t m_reorder;
    uint32_t m_duplicate;
    uint32_t m_burstLength;
    uint32_t m_burstLeft = 0;  // packets the current burst still drops
    bool m_holding = false;
    std::vector<uint8_t> m_held;
    INJECTOR_STATS m_stats;
};

}  // namespace vcam
