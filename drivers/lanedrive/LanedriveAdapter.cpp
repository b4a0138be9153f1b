/*
 * Brings a network adapter up on a configuration request, sends UDP datagrams and ready-made
 * frames through its transmit ring, and takes everything down when the last handle closes. Control
 * requests enter through DispatchDeviceControl and are sorted by ControlRequest; ConfigAdapter
 * resets the chip, builds the receive ring, then the transmit ring, and only then sets
 * m_configured. A send fills the buffer of the slot at the tail and queues an entry in
 * m_sendQueue; the interrupt routine later queues TransmitDpc, which walks the ring to the
 * hardware's head and completes the matching requests. Teardown, TransmitDpc and CancelSend settle
 * under m_txLock which of them completes a request.
 */
#include "drivers/lanedrive/LanedriveAdapter.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "drivers/lanedrive/LanedriveStream.h"
#include "drivers/nicmodel/Nic8254x.h"
#include "gev/EthernetFrame.h"
#include "gev/MacText.h"

namespace lanedrive {

using namespace nic8254x;
using platform::kernel::CFileObject;
using platform::kernel::CompleteRequest;
using platform::kernel::STATUS_BUFFER_TOO_SMALL;
using platform::kernel::STATUS_CANCELLED;
using platform::kernel::STATUS_INSUFFICIENT_RESOURCES;
using platform::kernel::STATUS_INVALID_DEVICE_REQUEST;
using platform::kernel::STATUS_INVALID_PARAMETER;
using platform::kernel::STATUS_PENDING;
using platform::kernel::STATUS_SUCCESS;
using platform::kernel::STATUS_UNSUCCESSFUL;

namespace {

// The wait must stay below 1,000,000 microseconds, because the product goes into the nanoseconds
// field, which nanosleep accepts only up to 999,999,999. The 10 used after a reset becomes 10,000
// ns.
void WaitMicroseconds(uint32_t micros) {
    const timespec pause{0, static_cast<long>(micros) * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

// Handles start at 0x01000000 for index 0 and at 0x02000000 for index 1. The hardware and the log
// are kept by reference and must outlive the adapter; no register is touched here.
CLanedriveAdapter::CLanedriveAdapter(uint32_t index, INicHardware& hardware,
                                     const platform::kernel::CDebugLog& log,
                                     svpathd::COPY_ROUTINE copy)
    : m_index(index),
      m_hardware(hardware),
      m_log(log),
      m_copy(copy),
      m_device(std::make_unique<platform::kernel::CDeviceRegistration>(*this)),
      // Handles of different adapters differ, so a handle given to the wrong adapter is
      // refused rather than taken for one of its own.
      m_nextHandle((index + 1) << 24),
      m_transmitDpc([this] { TransmitDpc(); }),
      m_receiveDpc([this] { ReceiveDpc(); }) {}

CLanedriveAdapter::~CLanedriveAdapter() {
    // No new request reaches the adapter; then everything it holds is completed.
    m_device.reset();
    // With the interrupt disconnected, no further deferred call is queued from it, so the flush
    // inside Teardown has a fixed amount of work to wait for.
    m_hardware.ConnectInterrupt(nullptr);
    std::lock_guard<std::mutex> guard(m_configLock);
    // Does nothing if the last cleanup has already torn the adapter down or it was never
    // configured.
    Teardown();
}

bool CLanedriveAdapter::Start() {
    // Connected before the device is published, since a configuration request may arrive as soon
    // as the name exists, and it enables interrupts. A failed publish undoes the connection.
    m_hardware.ConnectInterrupt([this] { return InterruptRoutine(); });
    if (!m_device->Publish(laneif::DeviceName(m_index))) {
        PrintStatus("LDAddDevice", "Cannot create symbolic link", STATUS_UNSUCCESSFUL);
        m_hardware.ConnectInterrupt(nullptr);
        return false;
    }
    return true;
}

bool CLanedriveAdapter::IsConfigured() {
    // The acquire pairs with the release store in ConfigAdapter: a thread that reads true also
    // sees the finished ring setup.
    return m_configured.load(std::memory_order_acquire);
}

// The registers hold the address with its first byte lowest. RAL0 = 0x33221100 and RAH0 =
// 0x80005544 give 00:11:22:33:44:55; the upper half of RAH0 is dropped.
void CLanedriveAdapter::OwnMac(uint8_t (&mac)[6]) {
    const uint32_t ral = m_hardware.ReadRegister(RAL0);
    const uint32_t rah = m_hardware.ReadRegister(RAH0);
    mac[0] = static_cast<uint8_t>(ral);
    mac[1] = static_cast<uint8_t>(ral >> 8);
    mac[2] = static_cast<uint8_t>(ral >> 16);
    mac[3] = static_cast<uint8_t>(ral >> 24);
    mac[4] = static_cast<uint8_t>(rah);
    mac[5] = static_cast<uint8_t>(rah >> 8);
}

ADAPTER_DIAGNOSTICS CLanedriveAdapter::Diagnostics() {
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    // Returns a copy taken under the lock, so the caller gets one consistent set of counts and
    // holds no reference to the live ones.
    return m_diagnostics;
}

void CLanedriveAdapter::Print(uint32_t classBits, const char* routine, const char* text) const {
    m_log.Print(classBits, "Lanedrive:%s: %s\n", routine, text);
}

void CLanedriveAdapter::PrintStatus(const char* routine, const char* text, NTSTATUS status) const {
    m_log.Print(kLogErrors, "Lanedrive:%s: %s: 0x%08X\n", routine, text, status);
}

// ---- Open and close ---------------------------------------------------------------

NTSTATUS CLanedriveAdapter::DispatchCreate(CFileObject&) {
    // The count changes under the configuration lock, so an open that meets the last close waits
    // until Teardown has finished.
    std::lock_guard<std::mutex> guard(m_configLock);
    ++m_openCount;
    return STATUS_SUCCESS;
}

void CLanedriveAdapter::DispatchCleanup(CFileObject&) {
    std::lock_guard<std::mutex> guard(m_configLock);
    // The test for zero comes first so that the count cannot wrap below 0. Going from 2 to 1
    // leaves the adapter running; going from 1 to 0 tears it down if it was configured.
    if (m_openCount > 0 && --m_openCount == 0 && m_configured.load()) {
        Teardown();
    }
}

// The caller holds m_configLock. The exchange lets one call through per successful configuration,
// so a later call finds false and returns at once.
void CLanedriveAdapter::Teardown() {
    if (!m_configured.exchange(false)) {
        return;
    }
    // The adapter stops and is reset (which masks its interrupts); the deferred calls see
    // the rings gone and do nothing, and those already queued finish before the rings go.
    {
        std::lock_guard<std::mutex> rx(m_receiveLock);
        m_receiving = false;
    }
    std::deque<SEND_ENTRY> sends;
    {
        // Taking the whole queue under the lock makes these requests ours: a CancelSend that runs
        // from here on no longer finds them and leaves their completion to the end of this method.
        std::lock_guard<std::mutex> tx(m_txLock);
        m_transmitting = false;
        sends.swap(m_sendQueue);
    }
    // Both directions are switched off and the chip is reset before any buffer is freed; otherwise
    // the hardware could still read or write memory that has been given back.
    m_hardware.WriteRegister(RCTL, m_hardware.ReadRegister(RCTL) & ~RCTL_EN);
    m_hardware.WriteRegister(TCTL, m_hardware.ReadRegister(TCTL) & ~TCTL_EN);
    m_hardware.WriteRegister(CTRL, m_hardware.ReadRegister(CTRL) | CTRL_RST);
    WaitMicroseconds(10);
    // Must be called with neither ring lock held: TransmitDpc takes m_txLock, so waiting for it
    // while holding that lock would never end.
    platform::kernel::FlushDeferredCalls();
    {
        std::lock_guard<std::mutex> tx(m_txLock);
        ReleaseRing(m_tx);
    }
    {
        std::lock_guard<std::mutex> rx(m_receiveLock);
        ReleaseRing(m_rx);
    }
    std::list<std::unique_ptr<CStream>> streams;
    {
        // The list is emptied under its lock, but the streams are cancelled and destroyed after it
        // is released, so the lock is not held while requests complete or timers are waited for.
        std::lock_guard<std::mutex> guard(m_streamListLock);
        streams.swap(m_streams);
    }
    for (const auto& stream : streams) {
        stream->capture.CancelAll();
    }
    streams.clear();  // waits for the streams' timers
    std::list<std::unique_ptr<SOCKET>> sockets;
    {
        std::lock_guard<std::mutex> guard(m_socketListLock);
        sockets.swap(m_sockets);
    }
    for (const auto& socket : sockets) {
        std::deque<CIrp*> requests;
        {
            // Same pattern as for the sends: requests leave the queue under its lock and are
            // completed outside it.
            std::lock_guard<std::mutex> queue(socket->queueLock);
            requests.swap(socket->receiveRequests);
        }
        for (CIrp* request : requests) {
            request->SetCancelRoutine(nullptr);
            CompleteRequest(*request, STATUS_CANCELLED, 0);
        }
    }
    for (const SEND_ENTRY& entry : sends) {
        // Entries without a request, for raw frames and cancelled sends, have nobody waiting and
        // are just dropped.
        if (entry.request != nullptr) {
            entry.request->SetCancelRoutine(nullptr);
            CompleteRequest(*entry.request, STATUS_CANCELLED, 0);
        }
    }
}

// ---- Configuration ----------------------------------------------------------------

NTSTATUS CLanedriveAdapter::ConfigAdapter(CIrp& irp) {
    // Held for the whole configuration, so two callers cannot both initialize the adapter and no
    // cleanup can tear it down halfway.
    std::lock_guard<std::mutex> guard(m_configLock);
    // A second configuration succeeds without reading its input: the descriptor counts of the
    // first stay in force until the adapter is torn down.
    if (m_configured.load()) {
        return STATUS_SUCCESS;
    }
    if (irp.InputBufferLength() != sizeof(LD_ADAPTER_CONFIG)) {
        return STATUS_INVALID_PARAMETER;
    }
    LD_ADAPTER_CONFIG config;
    std::memcpy(&config, irp.SystemBuffer(), sizeof config);
    const uint32_t receive = config.receiveDescriptors.Get();
    const uint32_t transmit = config.transmitDescriptors.Get();
    // RDLEN and TDLEN are 20-bit byte counts in multiples of 128 bytes: 8 to 65528
    // descriptors in steps of 8 are all the adapter can take. N = 0 would make the tail
    // N - 1 wrap and every "mod N" divide by zero.
    constexpr uint32_t kMaxDescriptors = 0xFFF80 / kDescriptorSize;
    // The two counts are judged differently. A receive count of 12 is refused, as it is not a
    // multiple of 8. A transmit count of 5 passes, because the multiple-of-8 test applies only
    // above 8; a count below kMinTransmitDescriptors is raised to it further down.
    if (receive < 8 || receive > kMaxDescriptors || receive % 8 != 0 ||
        transmit > kMaxDescriptors || (transmit > 8 && transmit % 8 != 0)) {
        PrintStatus("LDConfigAdapter", "Invalid descriptor count", STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    m_rx.count = receive;
    m_tx.count =
        transmit < laneif::kMinTransmitDescriptors ? laneif::kMinTransmitDescriptors : transmit;
    // Has to run before the rings are set up: it resets the chip, which would wipe ring addresses
    // and lengths programmed earlier.
    NTSTATUS status = InitializeAdapter();
    if (status != STATUS_SUCCESS) {
        PrintStatus("LDConfigAdapter", "Failed to initialize adapter", status);
        return status;
    }
    status = InitializeReceive(receive);
    if (status != STATUS_SUCCESS) {
        PrintStatus("LDConfigAdapter", "Failed to initialize receive", status);
        return status;
    }
    status = InitializeTransmit(std::max(transmit, laneif::kMinTransmitDescriptors));
    if (status != STATUS_SUCCESS) {
        PrintStatus("LDConfigAdapter", "Failed to initialize send", status);
        // Reception is already running here, yet m_configured is still false, so Teardown would
        // return without doing anything. The receive side therefore has to be stopped and released
        // on the spot.
        std::lock_guard<std::mutex> rx(m_receiveLock);
        m_receiving = false;
        m_hardware.WriteRegister(RCTL, m_hardware.ReadRegister(RCTL) & ~RCTL_EN);
        ReleaseRing(m_rx);
        return status;
    }
    // Set last, with release order: from here on requests for sockets, streams and sends are let
    // in, and they rely on both rings.
    m_configured.store(true, std::memory_order_release);
    return STATUS_SUCCESS;
}

NTSTATUS CLanedriveAdapter::InitializeAdapter() {
    m_hardware.WriteRegister(CTRL, m_hardware.ReadRegister(CTRL) | CTRL_RST);
    // Gives the reset time to finish before CTRL is read and modified again.
    WaitMicroseconds(10);
    m_hardware.WriteRegister(CTRL, m_hardware.ReadRegister(CTRL) | CTRL_SLU);
    m_hardware.WriteRegister(CTRL, m_hardware.ReadRegister(CTRL) | CTRL_TFCE);
    uint8_t mac[6];
    OwnMac(mac);
    m_log.Print(kLogTrace, "Lanedrive:LDInitializeAdapter-> MAC %s\n",
                ethframe::FormatMac(mac).c_str());
    // Bits written as 1 to IMS enable their causes and bits written as 0 change nothing. The
    // receive timer and low-descriptor causes are added by InitializeReceive, once its ring
    // exists.
    m_hardware.WriteRegister(IMS, ICR_TXDW | ICR_TXQE | ICR_LSC | ICR_SRPD);
    return STATUS_SUCCESS;
}

// Allocates the descriptors and one buffer per slot, and ties each buffer to its slot for the life
// of the ring. The name only selects the log texts. If a buffer cannot be had, everything
// allocated so far is released, so the caller has nothing to undo.
bool CLanedriveAdapter::AllocateRing(RING& ring, uint32_t count, const char* name) {
    const bool receive = std::strcmp(name, "Receive") == 0;
    // (count + 1) descriptors, so that the ring can start on a 16-byte boundary whatever
    // the allocation's alignment.
    if (!m_hardware.AllocateCommonBuffer((size_t{count} + 1) * kDescriptorSize, ring.descriptors)) {
        m_log.Print(kLogErrors, "Lanedrive:LDIni%s: %s: Out of memory\n",
                    receive ? "liatizeReceive" : "liatizeSend",
                    receive ? "Allocating receive descriptors" : "Allocating send descriptors");
        return false;
    }
    ring.buffers.clear();
    ring.buffers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        COMMON_BUFFER buffer;
        if (!m_hardware.AllocateCommonBuffer(laneif::kBufferSize, buffer)) {
            m_log.Print(kLogErrors, "Lanedrive:LDInilialize%s: %s: Out of memory\n",
                        receive ? "Receive" : "Send",
                        receive ? "Allocating receive buffer" : "Allocating send buffer");
            ReleaseRing(ring);
            return false;
        }
        ring.buffers.push_back(buffer);
        // Rounds the bus address up to 16 and applies the same shift to the host address. With a
        // bus address of 0x1008 the ring starts at 0x1010, 8 bytes in, so slot 2 lies at
        // hostAddress + 8 + 32.
        const uint64_t aligned = (ring.descriptors.busAddress + 15) / 16 * 16;
        uint8_t* slot = ring.descriptors.hostAddress + (aligned - ring.descriptors.busAddress) +
                        size_t{i} * kDescriptorSize;
        // The hardware finds the buffer through this bus address. Later sends rewrite only length,
        // command and status, so the address is stored just once.
        wire::StoreLE<uint64_t>(slot, buffer.busAddress);
    }
    ring.count = count;
    ring.next = 0;
    return true;
}

// Copes with a partly built or already released ring: buffers are cleared and the descriptor
// record is reset, so a second call frees nothing twice. The caller holds the ring's lock, and the
// hardware must have stopped using the memory. The count is left as it is, so users of a ring
// check m_receiving or m_transmitting and not just the count.
void CLanedriveAdapter::ReleaseRing(RING& ring) {
    for (const COMMON_BUFFER& buffer : ring.buffers) {
        m_hardware.FreeCommonBuffer(buffer);
    }
    ring.buffers.clear();
    if (ring.descriptors.hostAddress != nullptr) {
        m_hardware.FreeCommonBuffer(ring.descriptors);
        ring.descriptors = COMMON_BUFFER{};
    }
    ring.next = 0;
}

namespace {

// Must round exactly as AllocateRing does: the chip is given this address, while the buffer
// addresses were stored relative to the one computed there.
uint64_t AlignedRing(const COMMON_BUFFER& descriptors) {
    return (descriptors.busAddress + 15) / 16 * 16;
}

// Gives the host view of a slot. The shift is worked out on the bus address, since that is the one
// the chip needs aligned. The index is not checked, so callers reduce it modulo the count first.
uint8_t* DescriptorAt(const COMMON_BUFFER& descriptors, uint32_t index) {
    return descriptors.hostAddress + (AlignedRing(descriptors) - descriptors.busAddress) +
           size_t{index} * kDescriptorSize;
}

}  // namespace

// Builds the ring, then programs its registers, and enables reception last. If the allocation
// fails, no receive register has been touched.
NTSTATUS CLanedriveAdapter::InitializeReceive(uint32_t count) {
    std::lock_guard<std::mutex> rx(m_receiveLock);
    if (!AllocateRing(m_rx, count, "Receive")) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const uint32_t n = m_rx.count;
    m_hardware.WriteRegister(RDBAH, 0);
    m_hardware.WriteRegister(RDBAL, static_cast<uint32_t>(AlignedRing(m_rx.descriptors)));
    m_hardware.WriteRegister(RDLEN, n * kDescriptorSize);
    m_hardware.WriteRegister(RDH, 0);
    // Equal head and tail mean that the hardware owns no descriptor, so the tail is set one short
    // of a full circle. With 256 slots it is 255, which hands over slots 0 to 254 and keeps one
    // back.
    m_hardware.WriteRegister(RDT, n - 1);
    m_hardware.WriteRegister(RDTR, 10000);
    m_hardware.WriteRegister(RADV, 10000);
    m_hardware.WriteRegister(RSRPD, 600);
    m_hardware.WriteRegister(IMS, m_hardware.ReadRegister(IMS) | ICR_RXT0);
    m_hardware.WriteRegister(IMS, m_hardware.ReadRegister(IMS) | ICR_SRPD);
    m_hardware.WriteRegister(IMS, m_hardware.ReadRegister(IMS) | ICR_RXDMT0);
    uint32_t rctl = m_hardware.ReadRegister(RCTL);
    // A field of several bits has to be cleared before its new value is ORed in, or old and new
    // bits would mix. The running value is kept in rctl, so the later steps build on it without
    // reading the register again.
    rctl = (rctl & ~RCTL_BSIZE_MASK) | RCTL_BSIZE_01;
    m_hardware.WriteRegister(RCTL, rctl);
    rctl = (rctl & ~RCTL_RDMTS_MASK) | RCTL_BIT12;
    m_hardware.WriteRegister(RCTL, rctl);
    for (uint32_t bit : {RCTL_BSEX, RCTL_SECRC, RCTL_LPE, RCTL_SBP}) {
        rctl |= bit;
        m_hardware.WriteRegister(RCTL, rctl);
    }
    rctl &= ~RCTL_LBM_MASK;
    m_hardware.WriteRegister(RCTL, rctl);
    for (uint32_t bit : {RCTL_DPF, RCTL_BAM}) {
        rctl |= bit;
        m_hardware.WriteRegister(RCTL, rctl);
    }
    m_rx.next = 0;
    m_receiving = true;
    // The enable bit goes in last, because frames may land in the buffers from this write on; by
    // now the ring, its registers and m_receiving are in place.
    m_hardware.WriteRegister(RCTL, rctl | RCTL_EN);
    return STATUS_SUCCESS;
}

NTSTATUS CLanedriveAdapter::InitializeTransmit(uint32_t count) {
    std::lock_guard<std::mutex> tx(m_txLock);
    if (!AllocateRing(m_tx, count, "Send")) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_hardware.WriteRegister(TCTL, 0x400F8);
    m_hardware.WriteRegister(TDBAH, 0);
    m_hardware.WriteRegister(TDBAL, static_cast<uint32_t>(AlignedRing(m_tx.descriptors)));
    m_hardware.WriteRegister(TDLEN, m_tx.count * kDescriptorSize);
    // Head equal to tail means an empty transmit ring: nothing is sent until StartFrameLocked
    // moves the tail.
    m_hardware.WriteRegister(TDH, 0);
    m_hardware.WriteRegister(TDT, 0);
    m_tx.next = 0;
    m_transmitting = true;
    // Enabled only after the ring's address, length, head and tail are valid.
    m_hardware.WriteRegister(TCTL, m_hardware.ReadRegister(TCTL) | TCTL_EN);
    return STATUS_SUCCESS;
}

// ---- Interrupt --------------------------------------------------------------------

bool CLanedriveAdapter::InterruptRoutine() {
    // Reading ICR also clears the causes, so it is read once and all decisions are made on the
    // saved value.
    const uint32_t causes = m_hardware.ReadRegister(ICR);
    // No cause set means the interrupt was not raised by this adapter; false tells the caller so.
    if (causes == 0) {
        return false;
    }
    if ((causes & ICR_LSC) != 0) {
        m_log.Print(kLogTrace, "Lanedrive:LDISR-> Link status change (STATUS 0x%08X)\n",
                    m_hardware.ReadRegister(STATUS));
    }
    // The routine takes no adapter lock and leaves the real work to the deferred calls. This cause
    // follows from the report-status bit that StartFrameLocked sets on each frame.
    if ((causes & ICR_TXDW) != 0) {
        m_transmitDpc.Queue();
    }
    if ((causes & (ICR_SRPD | ICR_RXT0 | ICR_RXDMT0)) != 0) {
        m_receiveDpc.Queue();
    }
    return true;
}

// ---- Transmit ---------------------------------------------------------------------

bool CLanedriveAdapter::SpaceLocked() {
    // Called with m_txLock held. The test for a count of 0 also protects the modulo below.
    if (!m_transmitting || m_tx.count == 0) {
        return false;
    }
    const uint32_t tail = m_hardware.ReadRegister(TDT);
    // One slot always stays free, because a tail that caught up with the head would look like an
    // empty ring. With 8 slots, head 0 and tail 7, (7 + 1) % 8 equals the head, so the ring counts
    // as full with 7 frames in flight.
    return (tail + 1) % m_tx.count != m_hardware.ReadRegister(TDH);
}

// The caller holds m_txLock, has seen SpaceLocked return true, has copied the frame into the
// buffer of the tail slot and has queued its SEND_ENTRY. The length must fit 16 bits.
void CLanedriveAdapter::StartFrameLocked(uint32_t length) {
    const uint32_t slot = m_hardware.ReadRegister(TDT) % m_tx.count;
    uint8_t* descriptor = DescriptorAt(m_tx.descriptors, slot);
    wire::StoreLE<uint16_t>(descriptor + offsetof(TX_DESCRIPTOR, length),
                            static_cast<uint16_t>(length));
    // The frame is complete in this one descriptor (EOP), the chip appends the Ethernet checksum
    // (IFCS), and it reports completion (RS), without which TransmitDpc would not be triggered by
    // it.
    descriptor[offsetof(TX_DESCRIPTOR, command)] = TXCMD_EOP | TXCMD_IFCS | TXCMD_RS;
    descriptor[offsetof(TX_DESCRIPTOR, status)] = 0;
    // Moving the tail hands the slot to the hardware, so it must follow the descriptor writes.
    // From the last slot it wraps to 0.
    m_hardware.WriteRegister(TDT, (slot + 1) % m_tx.count);
}

bool CLanedriveAdapter::SendRawFrame(const uint8_t* frame, size_t length) {
    std::lock_guard<std::mutex> tx(m_txLock);
    // A full ring refuses the frame: a slot in flight is never overwritten.
    if (length == 0 || length > laneif::kBufferSize || !SpaceLocked()) {
        // An empty or oversized frame and an adapter that is not transmitting are counted here
        // too, not just a full ring.
        std::lock_guard<std::mutex> guard(m_diagnosticsLock);
        ++m_diagnostics.rawFramesRefused;
        return false;
    }
    const uint32_t slot = m_hardware.ReadRegister(TDT) % m_tx.count;
    std::memcpy(m_tx.buffers[slot].hostAddress, frame, length);
    // An entry without a request keeps the queue in step with the ring. Without it, TransmitDpc
    // would take the next caller's request for this slot and complete it too early.
    m_sendQueue.push_back(SEND_ENTRY{});
    StartFrameLocked(static_cast<uint32_t>(length));
    return true;
}

// The input is a 4-byte socket handle, the destination endpoint, then the data. An input of 116
// bytes carries 100 bytes of data; no data at all is accepted as well. Once STATUS_PENDING is
// returned, TransmitDpc, CancelSend or Teardown completes the request.
NTSTATUS CLanedriveAdapter::SendData(CIrp& irp) {
    const uint32_t in = irp.InputBufferLength();
    if (in < 4 + sizeof(LD_ENDPOINT)) {
        return STATUS_INVALID_PARAMETER;
    }
    // One frame per datagram: headers and data must fit one transmit buffer. The length
    // is at most 4 GiB here and compared before anything is added to it.
    const uint32_t length = in - 4 - static_cast<uint32_t>(sizeof(LD_ENDPOINT));
    if (length > laneif::kMaxDatagram) {
        Print(kLogErrors, "LDSendData", "Datagram too long");
        return STATUS_INVALID_PARAMETER;
    }
    const uint8_t* input = irp.SystemBuffer();
    // Held to the end, so that Teardown cannot take the socket away while its local address is
    // copied into the headers.
    std::lock_guard<std::mutex> sockets(m_socketListLock);
    SOCKET* socket = FindSocketLocked(wire::LoadLE<uint32_t>(input));
    if (socket == nullptr) {
        Print(kLogErrors, "LDSendData", "Invalid socket handle");
        return STATUS_INVALID_PARAMETER;
    }
    LD_ENDPOINT destination;
    std::memcpy(&destination, input + 4, sizeof destination);
    std::lock_guard<std::mutex> tx(m_txLock);
    if (!SpaceLocked()) {
        Print(kLogErrors, "LDSendData", "No space to send");
        return STATUS_UNSUCCESSFUL;
    }
    // Refused when the request is already cancelled; nothing has been queued or written to the
    // ring yet, so returning is enough. A cancel that comes right after arming waits for m_txLock
    // and then finds the entry pushed below.
    if (!irp.ArmCancelRoutine(&CLanedriveAdapter::CancelSend, this)) {
        return STATUS_CANCELLED;
    }
    irp.MarkPending();
    m_sendQueue.push_back(SEND_ENTRY{&irp});

    const uint32_t slot = m_hardware.ReadRegister(TDT) % m_tx.count;
    uint8_t* frame = m_tx.buffers[slot].hostAddress;
    std::memcpy(frame, destination.mac, 6);
    std::memcpy(frame + 6, socket->local.mac, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    // Version 4 with a header of five 32-bit words, that is 20 bytes without options.
    frame[14] = 0x45;
    frame[15] = 0;
    // 20 bytes of IP header and 8 of UDP header are added to the data: 100 bytes of data give 128
    // here and 108 in the UDP length below.
    wire::StoreBE16(frame + 16, static_cast<uint16_t>(length + 28));
    std::memset(frame + 18, 0, 4);  // identification, flags and fragment offset
    frame[22] = 128;
    frame[23] = 17;
    // The checksum field has to be zero while the sum over the header is computed.
    frame[24] = 0;
    frame[25] = 0;
    std::memcpy(frame + 26, socket->local.ip, 4);
    std::memcpy(frame + 30, destination.ip, 4);
    const uint16_t checksum = ethframe::IPCheckSum(frame + 14, 20);
    // The result is stored low byte first, the order in which IPCheckSum returns it; swapping the
    // two bytes would spoil the header.
    frame[24] = static_cast<uint8_t>(checksum);
    frame[25] = static_cast<uint8_t>(checksum >> 8);
    // Addresses and ports are copied byte for byte, so the endpoints must hold them in network
    // order already.
    std::memcpy(frame + 34, socket->local.port, 2);
    std::memcpy(frame + 36, destination.port, 2);
    wire::StoreBE16(frame + 38, static_cast<uint16_t>(length + 8));
    // A UDP checksum of zero means that none was computed, which IPv4 permits.
    frame[40] = 0;
    frame[41] = 0;
    std::memcpy(frame + laneif::kDatagramHeaders, input + 16, length);
    StartFrameLocked(length + laneif::kDatagramHeaders);
    return STATUS_PENDING;
}

// Retires the slots between m_tx.next and the hardware's head, one queue entry per slot. With 8
// slots, next 6 and head 1, it retires slots 6, 7 and 0 and stops with next at 1. Requests are
// collected under the lock and completed after it is released.
void CLanedriveAdapter::TransmitDpc() {
    std::vector<CIrp*> finished;
    {
        std::lock_guard<std::mutex> tx(m_txLock);
        if (!m_transmitting) {
            return;
        }
        const uint32_t head = m_hardware.ReadRegister(TDH) % m_tx.count;
        while (m_tx.next != head) {
            if (m_sendQueue.empty()) {
                Print(kLogErrors, "LDTransmitDpc", "No SendPacket IRP");
            } else {
                // Unlinked under the lock: a cancel routine running now finds nothing and
                // leaves the completion to us.
                if (m_sendQueue.front().request != nullptr) {
                    finished.push_back(m_sendQueue.front().request);
                }
                m_sendQueue.pop_front();
            }
            // Advances even if no entry was found, otherwise the loop would never reach the head.
            m_tx.next = (m_tx.next + 1) % m_tx.count;
        }
    }
    for (CIrp* request : finished) {
        request->SetCancelRoutine(nullptr);
        CompleteRequest(*request, STATUS_SUCCESS, 0);
    }
}

// Cancelling does not recall the frame, which stays in the ring; just the request ends early. If
// the request is no longer in the queue, TransmitDpc or Teardown has taken it and completes it, so
// it is completed once.
void CLanedriveAdapter::CancelSend(CIrp& irp, void* context) {
    auto* adapter = static_cast<CLanedriveAdapter*>(context);
    bool found = false;
    {
        std::lock_guard<std::mutex> tx(adapter->m_txLock);
        // The entry stays, in step with its ring slot; only its request goes.
        for (SEND_ENTRY& entry : adapter->m_sendQueue) {
            if (entry.request == &irp) {
                entry.request = nullptr;
                found = true;
                break;
            }
        }
    }
    if (found) {
        CompleteRequest(irp, STATUS_CANCELLED, 0);
    }
}

// ---- Dispatch ---------------------------------------------------------------------

NTSTATUS CLanedriveAdapter::DispatchDeviceControl(CIrp& irp) {
    m_log.Print(kLogEntryExit, "Lanedrive:LDDispatchDeviceControl: Entered\n");
    const NTSTATUS status = ControlRequest(irp);
    // The request itself must not be touched any more at this point: if it is pending, a deferred
    // call may have completed it already. Only the returned status is used.
    m_log.Print(kLogEntryExit, "Lanedrive:LDDispatchDeviceControl: Complete: 0x%08X\n", status);
    return status;
}

NTSTATUS CLanedriveAdapter::ControlRequest(CIrp& irp) {
    // These codes are answered before the configuration check, so a client can read the MAC
    // address or draw a request id on an adapter that is not set up.
    switch (irp.IoControlCode()) {
        case LD_CONFIG_ADAPTER:
            return ConfigAdapter(irp);
        case LD_NEXT_REQ_ID:
            return NextReqId(irp);
        case LD_GET_MAC_ADDRESS: {
            if (irp.OutputBufferLength() < 6) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            uint8_t mac[6];
            OwnMac(mac);
            std::memcpy(irp.SystemBuffer(), mac, sizeof mac);
            irp.SetInformation(sizeof mac);
            return STATUS_SUCCESS;
        }
        default:
            break;
    }
    // Just the codes that would create or use something on the adapter are refused here. The
    // others, such as a close, go on to their handlers even when it is not configured.
    if (!m_configured.load(std::memory_order_acquire)) {
        // Sockets and streams live on a configured adapter only.
        switch (irp.IoControlCode()) {
            case LD_OPEN_SOCKET:
            case LD_OPEN_STREAM:
            case LD_SEND_DATA:
                return STATUS_UNSUCCESSFUL;
            default:
                break;
        }
    }
    switch (irp.IoControlCode()) {
        case LD_OPEN_SOCKET:
            return OpenSocket(irp);
        case LD_CLOSE_SOCKET:
            return CloseSocket(irp);
        case LD_RECEIVE_DATA:
            return ReceiveData(irp);
        case LD_SEND_DATA:
            return SendData(irp);
        case LD_OPEN_STREAM:
            return OpenStream(irp);
        case LD_CLOSE_STREAM:
            return CloseStream(irp);
        case LD_PUT_BUFFER:
        case LD_GET_IMAGE:
        case LD_FREE_BUFFER:
        case LD_GET_STATS:
            return StreamRequest(irp);
        default:
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS CLanedriveAdapter::NextReqId(CIrp& irp) {
    if (irp.InputBufferLength() != 4 || irp.OutputBufferLength() < 2) {
        Print(kLogErrors, "LDIOGetNextReqId", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    // Input and output share the system buffer, so the 4-byte camera address is read before the
    // 2-byte id overwrites its start.
    const uint16_t id = m_requestIds.Next(wire::LoadLE<uint32_t>(irp.SystemBuffer()));
    wire::StoreLE(irp.SystemBuffer(), id);
    irp.SetInformation(sizeof id);
    return STATUS_SUCCESS;
}

uint32_t CLanedriveAdapter::NewHandle() {
    uint32_t handle = 0;
    do {
        // The atomic step hands concurrent callers different values; relaxed order is enough, as
        // nothing else is published through the counter. Zero, which can come up after a wrap, is
        // skipped.
        handle = m_nextHandle.fetch_add(1, std::memory_order_relaxed);
    } while (handle == 0);
    return handle;
}

}  // namespace lanedrive
