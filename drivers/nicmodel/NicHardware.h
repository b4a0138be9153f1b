// What the dedicated-NIC driver needs of an adapter: its 32-bit register window, memory
// that the adapter reaches by bus address (common buffers), and an interrupt line. The
// software model (CNicModel) provides it here; a real adapter's window (for example a
// BAR mapped through VFIO, with an IOMMU-mapped DMA area and an eventfd interrupt) would
// provide the same interface.
//
// Thread-safe: registers may be read and written from the driver's routines on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nic8254x {

// One allocation the adapter can reach: its bus (logical) address, below 4 GiB, and the
// host address through which the driver reads and writes it.
struct COMMON_BUFFER {
    uint64_t busAddress = 0;
    uint8_t* hostAddress = nullptr;
    size_t length = 0;
};

// The interrupt routine: reads ICR, queues deferred calls; true when the interrupt was the
// adapter's. Called on the thread that raised the cause, outside the adapter's locks.
using INTERRUPT_ROUTINE = std::function<bool()>;

class INicHardware {
public:
    virtual ~INicHardware() = default;
    virtual uint32_t ReadRegister(uint32_t offset) = 0;
    virtual void WriteRegister(uint32_t offset, uint32_t value) = 0;
    // Zero-filled, 16-byte aligned; false when the area is exhausted.
    virtual bool AllocateCommonBuffer(size_t length, COMMON_BUFFER& out) = 0;
    virtual void FreeCommonBuffer(const COMMON_BUFFER& buffer) = 0;
    // Connects (or with an empty routine, disconnects) the interrupt; a disconnect waits
    // until a routine in progress has returned.
    virtual void ConnectInterrupt(INTERRUPT_ROUTINE routine) = 0;
};

}  // namespace nic8254x
