// The buffer and wait records that the accelerated receive managers exchange with the image
// stream, the data-stream functions and the event threads: BUF_INFO (what is known of one
// announced buffer), BUF_INFO_EX (the manager's record of it) and ACQ_INFO (the result of one
// buffer wait).
//
// Packed, alignment 1, fields read and written through accessors. Numbers are little-endian.
// Where the records once carried 32-bit addresses they carry pointer-sized (8-byte) ones on
// this 64-bit system, so every offset behind the first address moved; the constants below
// are the only place that knows where a field lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gev/ByteOrder.h"
#include "gev/GvspBlock.h"

#pragma pack(push, 1)

// One announced buffer; the buffer's address is also its id.
struct BUF_INFO {
    uint8_t buffer[8];
    uint8_t size[4];
    uint8_t base[8];  // the same as buffer
    uint8_t userPointer[8];
    uint8_t clientSupplied;  // 1: announced by the client; 0: allocated by the manager
    SVPATH_BLOCK_INFO info;  // of the buffer's latest delivery; undefined before the first
    uint8_t unused[3];

    void* Buffer() const { return LoadPointer(buffer); }
    uint32_t Size() const { return wire::LoadLE<uint32_t>(size); }
    void* Base() const { return LoadPointer(base); }
    void* UserPointer() const { return LoadPointer(userPointer); }
    uintptr_t Id() const { return wire::LoadLE<uint64_t>(base); }

    void SetBuffer(void* value) { StorePointer(buffer, value); }
    void SetSize(uint32_t value) { wire::StoreLE(size, value); }
    void SetBase(void* value) { StorePointer(base, value); }
    void SetUserPointer(void* value) { StorePointer(userPointer, value); }

    static void* LoadPointer(const uint8_t* field) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(wire::LoadLE<uint64_t>(field)));
    }
    static void StorePointer(uint8_t* field, void* value) {
        wire::StoreLE<uint64_t>(field, reinterpret_cast<uintptr_t>(value));
    }
};

// The manager's record of an announced buffer.
struct BUF_INFO_EX {
    uint8_t queued;  // 1: queued by the client while no acquisition ran
    uint8_t padding[3];
    BUF_INFO info;
};

// What one buffer wait found.
struct ACQ_INFO {
    BUF_INFO buffer;  // as it was before this delivery's block information was stored
    uint8_t reserved[8];
    uint8_t imagesDelivered[8];
    uint8_t blocksLostNoBuffer[8];
    uint8_t blocksSkippedOrIncomplete[8];  // block ids skipped plus incomplete images
    uint8_t delivered;                     // 1 when a buffer was delivered
    uint8_t reserved2[7];

    uint64_t ImagesDelivered() const { return wire::LoadLE<uint64_t>(imagesDelivered); }
    uint64_t BlocksLostNoBuffer() const { return wire::LoadLE<uint64_t>(blocksLostNoBuffer); }
    uint64_t BlocksSkippedOrIncomplete() const {
        return wire::LoadLE<uint64_t>(blocksSkippedOrIncomplete);
    }
    void SetImagesDelivered(uint64_t value) { wire::StoreLE(imagesDelivered, value); }
    void SetBlocksLostNoBuffer(uint64_t value) { wire::StoreLE(blocksLostNoBuffer, value); }
    void SetBlocksSkippedOrIncomplete(uint64_t value) {
        wire::StoreLE(blocksSkippedOrIncomplete, value);
    }
};

#pragma pack(pop)

static_assert(sizeof(BUF_INFO) == 92 && alignof(BUF_INFO) == 1);
static_assert(offsetof(BUF_INFO, size) == 8);
static_assert(offsetof(BUF_INFO, base) == 12);
static_assert(offsetof(BUF_INFO, userPointer) == 20);
static_assert(offsetof(BUF_INFO, clientSupplied) == 28);
static_assert(offsetof(BUF_INFO, info) == 29);
static_assert(offsetof(BUF_INFO, unused) == 89);

static_assert(sizeof(BUF_INFO_EX) == 96);
static_assert(offsetof(BUF_INFO_EX, info) == 4);

static_assert(sizeof(ACQ_INFO) == 132 && alignof(ACQ_INFO) == 1);
static_assert(offsetof(ACQ_INFO, reserved) == 92);
static_assert(offsetof(ACQ_INFO, imagesDelivered) == 100);
static_assert(offsetof(ACQ_INFO, blocksLostNoBuffer) == 108);
static_assert(offsetof(ACQ_INFO, blocksSkippedOrIncomplete) == 116);
static_assert(offsetof(ACQ_INFO, delivered) == 124);

// Where a wait result says that a buffer came, and where it names the buffer (its id).
constexpr size_t kAcqInfoDeliveredOffset = offsetof(ACQ_INFO, delivered);
constexpr size_t kAcqInfoBufferIdOffset = offsetof(ACQ_INFO, buffer) + offsetof(BUF_INFO, base);
