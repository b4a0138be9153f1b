#include "tools/vcam/PacketInjector.h"

#include <algorithm>
#include <utility>

namespace vcam {

namespace {
constexpr uint32_t kPerMille = 1000;
}

CPacketInjector::CPacketInjector(uint64_t seed, uint32_t lossPermille, uint32_t reorderPermille,
                                 uint32_t duplicatePermille, uint32_t burstLength)
    : m_state(seed), m_burstLength(std::max(burstLength, 1u)) {
    // Rates add up to at most 1000; the ones named first win when they would overflow.
    m_loss = std::min(lossPermille, kPerMille);
    m_duplicate = std::min(duplicatePermille, kPerMille - m_loss);
    m_reorder = std::min(reorderPermille, kPerMille - m_loss - m_duplicate);
}

// splitmix64: small, fast, and the same on every platform.
uint64_t CPacketInjector::NextRandom() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

EPacketFate CPacketInjector::Next() {
    if (!Active()) {
        return EPacketFate::Send;
    }
    const uint32_t draw = static_cast<uint32_t>(NextRandom() % kPerMille);
    if (draw < m_loss) {
        return EPacketFate::Drop;
    }
    if (draw < m_loss + m_duplicate) {
        return EPacketFate::Duplicate;
    }
    if (draw < m_loss + m_duplicate + m_reorder) {
        return EPacketFate::Reorder;
    }
    return EPacketFate::Send;
}

void CPacketInjector::Process(std::vector<uint8_t> packet, const Emit& emit) {
    ++m_stats.packets;
    EPacketFate fate = EPacketFate::Drop;
    if (m_burstLeft != 0) {
        --m_burstLeft;
    } else {
        fate = Next();
        if (fate == EPacketFate::Drop) {
            m_burstLeft = m_burstLength - 1;
        }
    }
    // One packet is held back at a time; a second reorder while holding goes out as sent.
    if (fate == EPacketFate::Reorder && m_holding) {
        fate = EPacketFate::Send;
    }
    switch (fate) {
        case EPacketFate::Drop:
            ++m_stats.dropped;
            return;
        case EPacketFate::Reorder:
            ++m_stats.reordered;
            m_held = std::move(packet);
            m_holding = true;
            return;
        case EPacketFate::Duplicate:
            ++m_stats.duplicated;
            emit(packet);
            emit(packet);
            break;
        case EPacketFate::Send:
            emit(packet);
            break;
    }
    Flush(emit);
}

void CPacketInjector::Flush(const Emit& emit) {
    if (m_holding) {
        m_holding = false;
        emit(m_held);
        m_held.clear();
    }
}

}  // namespace vcam
