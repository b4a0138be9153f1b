// Which payload packets of one block have arrived, by packet id (1 to capacity). A block
// is complete when every id up to its count has arrived, not when a number of packets
// has: a duplicate must not stand in for a lost packet. Owned by a buffer descriptor and
// used under its stream's lock; sized when a block starts, never on the packet path.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace svpathd {

class CPacketBitmap {
public:
    // Forgets every arrival and makes room for ids 1..capacity.
    void Reset(uint32_t capacity) {
        const size_t words = (size_t{capacity} + 64) / 64;
        if (m_words.size() < words) {
            m_words.resize(words);
        }
        std::fill(m_words.begin(), m_words.begin() + static_cast<ptrdiff_t>(m_usedWords), 0);
        m_usedWords = words;
        m_capacity = capacity;
        m_count = 0;
    }

    uint32_t Capacity() const { return m_capacity; }
    // Distinct ids recorded.
    uint32_t Count() const { return m_count; }

    // Records id (1..capacity); true when it had not arrived before.
    bool Set(uint32_t id) {
        if (id == 0 || id > m_capacity) {
            return false;
        }
        uint64_t& word = m_words[id / 64];
        const uint64_t bit = uint64_t{1} << (id % 64);
        if ((word & bit) != 0) {
            return false;
        }
        word |= bit;
        ++m_count;
        return true;
    }

    bool Test(uint32_t id) const {
        return id != 0 && id <= m_capacity && (m_words[id / 64] >> (id % 64) & 1) != 0;
    }

    // The first id in [from, end) that has not arrived (ids above the capacity count as
    // arrived: nothing of them can be placed); end when there is none.
    uint32_t NextMissing(uint32_t from, uint32_t end) const { return NextWith(from, end, true); }
    // The first id in [from, end) that has arrived; end when there is none.
    uint32_t NextArrived(uint32_t from, uint32_t end) const { return NextWith(from, end, false); }

    // Whether every id 1..last (last <= capacity) has arrived.
    bool AllUpTo(uint32_t last) const {
        if (last > m_capacity || m_count < last) {
            return false;
        }
        uint32_t found = 0;
        const size_t lastWord = last / 64;
        for (size_t i = 0; i < lastWord; ++i) {
            found += static_cast<uint32_t>(std::popcount(m_words[i]));
        }
        const uint64_t tailMask = (uint64_t{2} << (last % 64)) - 1;  // bits 0..last%64
        found += static_cast<uint32_t>(std::popcount(m_words[lastWord] & tailMask));
        // Bit 0 (id 0) is never set, so the bits found are exactly ids 1..last.
        return found == last;
    }

private:
    // A word at a time: the scans run over whole blocks when their gaps are looked for.
    uint32_t NextWith(uint32_t from, uint32_t end, bool missing) const {
        const uint32_t start = std::max(from, 1u);
        const uint32_t limit = std::min(end, m_capacity + 1);
        // Ids above the capacity count as arrived.
        const uint32_t none = missing ? end : std::min(std::max(start, limit), end);
        for (uint32_t id = start; id < limit;) {
            const uint64_t word = missing ? ~m_words[id / 64] : m_words[id / 64];
            const uint64_t bits = word >> (id % 64);
            if (bits != 0) {
                const uint32_t found = id + static_cast<uint32_t>(std::countr_zero(bits));
                return found < limit ? found : none;
            }
            id = (id / 64 + 1) * 64;
        }
        return none;
    }

    std::vector<uint64_t> m_words;
    size_t m_usedWords = 0;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
};

}  // namespace svpathd
