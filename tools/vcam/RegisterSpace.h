// The camera's address space: 32-bit registers and byte blocks (text fields, URLs, the
// description file, the serial bridge windows), each read-only or read-write. Reads and
// writes go through whole aligned words and answer with GigE Vision status codes, so GVCP
// READREG/READMEM/WRITEREG/WRITEMEM map onto it directly.
//
// Registers may carry hooks: a write hook validates (and may adjust) a value before it is
// stored, a read hook computes the value returned. Blocks may carry a hook told after bytes
// were stored. Hooks run on the caller's thread with whatever lock the caller holds.
//
// Owned by CCameraDevice; not thread-safe by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace vcam {

enum class EAccess : uint8_t { ReadOnly, ReadWrite };

class CRegisterSpace {
public:
    // Returns a GigE Vision status; on success the (possibly adjusted) value is stored.
    using WriteHook = std::function<uint16_t(uint32_t address, uint32_t& value)>;
    // Returns the value a read sees, given the stored one.
    using ReadHook = std::function<uint32_t(uint32_t address, uint32_t stored)>;
    // Told after size bytes were stored at offset into the block.
    using BlockWriteHook = std::function<void(uint32_t offset, size_t size)>;

    // address must be aligned and free. Returns false when it is not.
    bool AddRegister(uint32_t address, uint32_t initial, EAccess access, WriteHook onWrite = {},
                     ReadHook onRead = {});
    // A block of size bytes (rounded up to whole words), zero-filled. base must be aligned and
    // the block must not overlap anything.
    bool AddBlock(uint32_t base, size_t size, EAccess access, BlockWriteHook onWrite = {});

    // Word-aligned reads of size bytes (a multiple of 4) into out. Every word must be mapped;
    // otherwise nothing is read and the status says why.
    uint16_t Read(uint32_t address, uint8_t* out, size_t size) const;

    // Writes size bytes (a multiple of 4). Every word is checked for existence and access
    // first (nothing is written when one fails); then words are stored in order, and a
    // write hook that refuses stops there. wordsWritten tells how far it got.
    uint16_t Write(uint32_t address, const uint8_t* data, size_t size, size_t* wordsWritten);

    // Device-side access, bypassing access rights and hooks.
    uint32_t Get(uint32_t address) const;
    void Set(uint32_t address, uint32_t value);
    // Bytes of a block (or of a register, 4 bytes) from its base, for the device's own use.
    bool SetBytes(uint32_t address, const uint8_t* data, size_t size);
    void SetText(uint32_t address, size_t fieldSize, std::string_view text);
    std::vector<uint8_t> GetBytes(uint32_t address, size_t size) const;

private:
    struct REGION {
        uint32_t base = 0;
        uint32_t size = 0;  // bytes, a multiple of 4
        EAccess access = EAccess::ReadOnly;
        std::vector<uint8_t> bytes;  // big-endian words
        WriteHook onWrite;
        ReadHook onRead;
        BlockWriteHook onBlockWrite;
        bool isRegister = false;
    };

    bool Insert(REGION region);
    // Alignment, size and that every word is mapped (and writable, for a write).
    uint16_t CheckRange(uint32_t address, const void* buffer, size_t size, bool forWrite) const;
    // The region holding the word at address, or null.
    const REGION* Find(uint32_t address) const;
    REGION* Find(uint32_t address);

    std::map<uint32_t, REGION> m_regions;  // by base
};

}  // namespace vcam
