// Lanedrive's reception: the receive deferred call, frames to streams and sockets, and the
// socket and stream requests.
#include <cstring>
#include <new>

#include "drivers/lanedrive/LanedriveAdapter.h"
#include "drivers/lanedrive/LanedriveStream.h"
#include "drivers/nicmodel/Nic8254x.h"
#include "drivers/svpathd/StreamFrame.h"

namespace lanedrive {

using namespace nic8254x;
using platform::kernel::CompleteRequest;
using platform::kernel::STATUS_BUFFER_TOO_SMALL;
using platform::kernel::STATUS_CANCELLED;
using platform::kernel::STATUS_INSUFFICIENT_RESOURCES;
using platform::kernel::STATUS_INVALID_PARAMETER;
using platform::kernel::STATUS_PENDING;
using platform::kernel::STATUS_SUCCESS;
using platform::kernel::STATUS_UNSUCCESSFUL;

namespace {

// Two 6-byte MAC addresses and a 2-byte type; the IP header starts here.
constexpr size_t kEthernet = 14;
constexpr size_t kUdpHeader = 8;
constexpr size_t kSenderRecord = sizeof(LD_ENDPOINT);

}  // namespace

// ---- Receive deferred call ----------------------------------------------------------

void CLanedriveAdapter::ReceiveDpc() {
    // Held for the whole pass, frame processing included, so two passes cannot advance m_rx.next
    // together and frames are handled in ring order.
    std::lock_guard<std::mutex> rx(m_receiveLock);
    if (!m_receiving || m_rx.count == 0) {
        return;
    }
    // Read once: frames that arrive during the pass wait for a later one. The modulo keeps the
    // value inside the ring, so the loop below is sure to meet it; the zero count was ruled out
    // above.
    const uint32_t head = m_hardware.ReadRegister(RDH) % m_rx.count;
    // The ring starts at the first 16-byte boundary in the buffer. A bus address of 0x1008 gives
    // 0x1010, and the host pointer is moved by the same 8 bytes.
    const uint64_t ring = (m_rx.descriptors.busAddress + 15) / 16 * 16;
    const uint8_t* descriptors =
        m_rx.descriptors.hostAddress + (ring - m_rx.descriptors.busAddress);
    // Runs from the next unprocessed descriptor up to, but not including, the head. With 8
    // descriptors, next 6 and head 1, it handles 6, 7 and 0, leaving next at 1 and the tail at 0.
    while (m_rx.next != head) {
        const uint32_t index = m_rx.next;
        const uint8_t* descriptor = descriptors + size_t{index} * kDescriptorSize;
        // The length comes from the adapter; the frame never reaches past its buffer.
        size_t length = wire::LoadLE<uint16_t>(descriptor + offsetof(RX_DESCRIPTOR, length));
        if (length > laneif::kBufferSize) {
            length = laneif::kBufferSize;
        }
        ProcessFrame(m_rx.buffers[index].hostAddress, length);
        m_rx.next = (index + 1) % m_rx.count;
        // The processed descriptor goes back to the adapter at once. The tail names it
        // (one behind the next to process), so the adapter always owns every free
        // descriptor but one and the ring never looks empty to it once caught up.
        m_hardware.WriteRegister(RDT, index);
    }
}

void CLanedriveAdapter::ProcessFrame(const uint8_t* frame, size_t length) {
    {
        // Counted before parsing, so frames dropped later are included. The lock is released
        // before the list locks are taken.
        std::lock_guard<std::mutex> guard(m_diagnosticsLock);
        ++m_diagnostics.framesProcessed;
    }
    svpathd::STREAM_FRAME view;
    // IPv4 with a header of at least 20 bytes (IHL 5 or more), UDP, both headers within
    // the frame.
    if (!svpathd::ParseStreamFrame(frame, length, view)) {
        std::lock_guard<std::mutex> guard(m_diagnosticsLock);
        ++m_diagnostics.framesDropped;
        return;
    }
    {
        // Held while the stream processes the frame, so CloseStream cannot unlink and destroy it
        // meanwhile. Streams are tried before sockets and must match both the sender's address and
        // the port, whereas a socket matches on port alone.
        std::lock_guard<std::mutex> streams(m_streamListLock);
        for (const auto& stream : m_streams) {
            if (stream->cameraAddress == view.sourceAddress &&
                stream->port == view.destinationPort) {
                // The first matching stream takes the frame; no other sees it.
                stream->capture.ProcessPacket(view.sourceAddress, view.destinationPort, view.gvsp,
                                              view.gvspLength, length, nullptr);
                std::lock_guard<std::mutex> guard(m_diagnosticsLock);
                ++m_diagnostics.framesToStreams;
                return;
            }
        }
    }
    // The low four bits of the first IP byte count 4-byte words: 0x45 gives 5 * 4 = 20 bytes, 0x46
    // gives 24.
    const size_t ipHeader = size_t{frame[kEthernet] & 0x0Fu} * 4;
    // Keeps the socket alive through DeliverDatagram. The locks nest as socket list, then socket
    // queue, then diagnostics.
    std::lock_guard<std::mutex> sockets(m_socketListLock);
    for (const auto& socket : m_sockets) {
        // Where sockets share a port, the one opened first takes the datagram.
        if (socket->local.RawPort() == view.destinationPort) {
            DeliverDatagram(*socket, frame, ipHeader, view.gvsp, view.gvspLength);
            std::lock_guard<std::mutex> guard(m_diagnosticsLock);
            // Counts the match, not the delivery: a datagram that DeliverDatagram discards is also
            // counted in datagramsDropped.
            ++m_diagnostics.framesToSockets;
            return;
        }
    }
    std::lock_guard<std::mutex> guard(m_diagnosticsLock);
    ++m_diagnostics.framesDropped;
}

void CLanedriveAdapter::DeliverDatagram(SOCKET& socket, const uint8_t* frame, size_t ipHeader,
                                        const uint8_t* payload, size_t length) {
    // The sender record holds the source MAC at 0, the source IP address at 6 and the UDP source
    // port at 10, copied in wire byte order. With a 20-byte IP header they come from frame offsets
    // 6, 26 and 34.
    uint8_t sender[kSenderRecord];
    std::memcpy(sender, frame + 6, 6);
    std::memcpy(sender + 6, frame + kEthernet + 12, 4);
    std::memcpy(sender + 10, frame + kEthernet + ipHeader, 2);

    CIrp* request = nullptr;
    {
        std::lock_guard<std::mutex> queue(socket.queueLock);
        // A waiting request takes the datagram directly. A datagram is queued only when no request
        // waits, and ReceiveData queues a request only when no datagram waits, so at most one of
        // the two queues has entries.
        if (!socket.receiveRequests.empty()) {
            request = socket.receiveRequests.front();
            socket.receiveRequests.pop_front();
        } else {
            // A full queue discards the new datagram and keeps the older ones.
            if (socket.datagrams.size() >= kMaxQueuedDatagrams) {
                std::lock_guard<std::mutex> guard(m_diagnosticsLock);
                ++m_diagnostics.datagramsDropped;
                return;
            }
            DATAGRAM datagram;
            try {
                // The payload must be copied, because ReceiveDpc returns the frame buffer to the
                // adapter as soon as ProcessFrame is done.
                datagram.payload.assign(payload, payload + length);
            } catch (const std::bad_alloc&) {
                m_log.Print(kLogErrors, "Lanedrive:LDProcessSocketPacket: %s: Out of memory\n",
                            "Failed to allocate received");
                std::lock_guard<std::mutex> guard(m_diagnosticsLock);
                ++m_diagnostics.datagramsDropped;
                return;
            }
            std::memcpy(datagram.sender, sender, sizeof sender);
            socket.datagrams.push_back(std::move(datagram));
            return;
        }
    }
    // Unlinked under the queue lock: the completion is ours.
    request->SetCancelRoutine(nullptr);
    // The output needs room for the payload plus the sender record. A shorter request is completed
    // with an error, and the datagram is not queued for another one.
    if (request->OutputBufferLength() < length + kSenderRecord) {
        CompleteRequest(*request, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    uint8_t* out = request->SystemBuffer();
    std::memcpy(out, sender, sizeof sender);
    std::memcpy(out + kSenderRecord, payload, length);
    CompleteRequest(*request, STATUS_SUCCESS, length + kSenderRecord);
}

// ---- Sockets ----------------------------------------------------------------------

CLanedriveAdapter::SOCKET* CLanedriveAdapter::FindSocketLocked(uint32_t handle) {
    // The caller must hold m_socketListLock, and may use the result only while holding it, since
    // CloseSocket unlinks under that lock.
    for (const auto& socket : m_sockets) {
        if (socket->handle == handle) {
            return socket.get();
        }
    }
    return nullptr;
}

// Input and output share the system buffer: the endpoint is copied out of it before the 4-byte
// handle is written over its start.
NTSTATUS CLanedriveAdapter::OpenSocket(CIrp& irp) {
    if (irp.InputBufferLength() != sizeof(LD_ENDPOINT)) {
        Print(kLogErrors, "LDOpenSocket", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    if (irp.OutputBufferLength() < 4) {
        Print(kLogErrors, "LDOpenSocket", "Invalid output buffer size");
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::unique_ptr<SOCKET> socket(new (std::nothrow) SOCKET);
    if (!socket) {
        m_log.Print(kLogErrors, "Lanedrive:LDOpenSocket: %s: Out of memory\n",
                    "Failed to allocate socket data");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(&socket->local, irp.SystemBuffer(), sizeof socket->local);
    OwnMac(reinterpret_cast<uint8_t(&)[6]>(socket->local.mac));
    socket->handle = NewHandle();
    // Read before the move below, which leaves the local pointer null.
    const uint32_t handle = socket->handle;
    {
        std::lock_guard<std::mutex> guard(m_socketListLock);
        m_sockets.push_back(std::move(socket));
    }
    wire::StoreLE(irp.SystemBuffer(), handle);
    irp.SetInformation(4);
    return STATUS_SUCCESS;
}

// Unlinks the socket first and then cancels its waiting requests. Frames and new receives find
// sockets through the list, so nothing can be added once it is unlinked.
NTSTATUS CLanedriveAdapter::CloseSocket(CIrp& irp) {
    if (irp.InputBufferLength() != 4) {
        Print(kLogErrors, "LDCloseSocket", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_ptr<SOCKET> socket;
    {
        std::lock_guard<std::mutex> guard(m_socketListLock);
        const uint32_t handle = wire::LoadLE<uint32_t>(irp.SystemBuffer());
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
            if ((*it)->handle == handle) {
                socket = std::move(*it);
                m_sockets.erase(it);
                break;
            }
        }
    }
    if (!socket) {
        Print(kLogErrors, "LDCloseSocket", "Invalid socket handle");
        return STATUS_INVALID_PARAMETER;
    }
    // The requests are taken under the queue lock but completed with no lock held. A CancelReceive
    // running now no longer finds them through the list, so each is completed once, here.
    std::deque<CIrp*> requests;
    {
        std::lock_guard<std::mutex> queue(socket->queueLock);
        requests.swap(socket->receiveRequests);
    }
    for (CIrp* request : requests) {
        request->SetCancelRoutine(nullptr);
        CompleteRequest(*request, STATUS_CANCELLED, 0);
    }
    return STATUS_SUCCESS;
}

// Has three outcomes: an output buffer of exactly one sender record only polls, a larger one takes
// the oldest datagram, and with none queued the request waits for DeliverDatagram.
NTSTATUS CLanedriveAdapter::ReceiveData(CIrp& irp) {
    if (irp.InputBufferLength() != 4 || irp.OutputBufferLength() < kSenderRecord) {
        Print(kLogErrors, "LDReceiveData", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    // Held to the end, so the socket cannot be closed between the lookup and the queuing of the
    // request.
    std::lock_guard<std::mutex> guard(m_socketListLock);
    SOCKET* socket = FindSocketLocked(wire::LoadLE<uint32_t>(irp.SystemBuffer()));
    if (socket == nullptr) {
        Print(kLogErrors, "LDReceiveData", "Invalid socket handle");
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> queue(socket->queueLock);
    if (irp.OutputBufferLength() == kSenderRecord) {
        // A poll reports whether a datagram waits, without consuming it.
        return socket->datagrams.empty() ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;  // a poll
    }
    if (!socket->datagrams.empty()) {
        DATAGRAM datagram = std::move(socket->datagrams.front());
        socket->datagrams.pop_front();
        // The datagram is now local, so the copy need not hold up delivery to this socket.
        queue.unlock();
        // The datagram has already left the queue, so a request that is too small consumes it, as
        // in DeliverDatagram.
        if (irp.OutputBufferLength() < datagram.payload.size() + kSenderRecord) {
            Print(kLogErrors, "LDReceiveData", "Insufficient output buffer");
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(irp.SystemBuffer(), datagram.sender, kSenderRecord);
        std::memcpy(irp.SystemBuffer() + kSenderRecord, datagram.payload.data(),
                    datagram.payload.size());
        irp.SetInformation(datagram.payload.size() + kSenderRecord);
        return STATUS_SUCCESS;
    }
    // Armed before queuing, so a request that is refused never enters the list. A cancel that
    // fires after arming waits in CancelReceive for the list lock held here, and then finds the
    // request queued.
    if (!irp.ArmCancelRoutine(&CLanedriveAdapter::CancelReceive, this)) {
        return STATUS_CANCELLED;
    }
    // Marked while the queue lock is held, before a frame can take the request and complete it.
    irp.MarkPending();
    socket->receiveRequests.push_back(&irp);
    return STATUS_PENDING;
}

// Whoever unlinks a request completes it. If the search finds nothing, DeliverDatagram or
// CloseSocket has taken the request and this routine must leave it alone.
void CLanedriveAdapter::CancelReceive(CIrp& irp, void* context) {
    auto* adapter = static_cast<CLanedriveAdapter*>(context);
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(adapter->m_socketListLock);
        for (const auto& socket : adapter->m_sockets) {
            std::lock_guard<std::mutex> queue(socket->queueLock);
            for (auto it = socket->receiveRequests.begin(); it != socket->receiveRequests.end();
                 ++it) {
                if (*it == &irp) {
                    socket->receiveRequests.erase(it);
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
    }
    // Completed only after both locks are released.
    if (found) {
        CompleteRequest(irp, STATUS_CANCELLED, 0);
    }
}

// ---- Streams ----------------------------------------------------------------------

CLanedriveAdapter::CStream* CLanedriveAdapter::FindStreamLocked(uint32_t handle) {
    // As with sockets, the caller holds the list lock, here m_streamListLock, for as long as it
    // uses the result.
    for (const auto& stream : m_streams) {
        if (stream->handle == handle) {
            return stream.get();
        }
    }
    return nullptr;
}

NTSTATUS CLanedriveAdapter::OpenStream(CIrp& irp) {
    if (irp.InputBufferLength() != sizeof(LD_STREAM_CONFIG)) {
        Print(kLogErrors, "LDOpenStream", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    if (irp.OutputBufferLength() < 4) {
        Print(kLogErrors, "LDOpenStream", "Invalid output buffer size");
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Copied out first, because the handle later overwrites the start of the same buffer.
    LD_STREAM_CONFIG record;
    std::memcpy(&record, irp.SystemBuffer(), sizeof record);
    std::unique_ptr<CStream> stream(new (std::nothrow) CStream(*this, NewHandle()));
    if (!stream) {
        m_log.Print(kLogErrors, "Lanedrive:LDOpenStream: %s: Out of memory\n",
                    "Failed to allocate stream data");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    svpathd::CAPTURE_CONFIG config;
    config.cameraAddress = record.CameraAddress();
    config.port = record.Port();
    config.frameSize = record.frameSize.Get();
    std::memcpy(config.resendTemplate, record.resendTemplate, sizeof config.resendTemplate);
    config.imageTimeMs = record.imageTime.Get();
    config.resendWindowMs = record.resendWindow.Get();
    // Any nonzero value enables resends.
    config.resendEnabled = record.resendEnable != 0;
    // A frame size of 50 or less leaves no payload per packet: such a stream is refused
    // rather than left open (it would take its camera's frames from any later stream).
    const NTSTATUS status = stream->capture.Configure(config);
    // The stream is not in the list yet, so returning destroys it and no handle is reported.
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Set before the stream is listed, because ProcessFrame compares both fields as soon as it can
    // find the stream.
    stream->cameraAddress = config.cameraAddress;
    stream->port = config.port;
    const uint32_t handle = stream->handle;
    {
        std::lock_guard<std::mutex> guard(m_streamListLock);
        m_streams.push_back(std::move(stream));
    }
    wire::StoreLE(irp.SystemBuffer(), handle);
    irp.SetInformation(4);
    return STATUS_SUCCESS;
}

// Follows the order of CloseSocket: unlink under the list lock, then cancel, then destroy. Once
// unlinked, the stream gets no more frames or requests, because both reach it through the list.
NTSTATUS CLanedriveAdapter::CloseStream(CIrp& irp) {
    if (irp.InputBufferLength() != 4) {
        Print(kLogErrors, "LDCloseStream", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_ptr<CStream> stream;
    {
        std::lock_guard<std::mutex> guard(m_streamListLock);
        const uint32_t handle = wire::LoadLE<uint32_t>(irp.SystemBuffer());
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if ((*it)->handle == handle) {
                stream = std::move(*it);
                m_streams.erase(it);
                break;
            }
        }
    }
    if (!stream) {
        Print(kLogErrors, "LDCloseStream", "Invalid stream handle");
        return STATUS_INVALID_PARAMETER;
    }
    // Runs without the list lock; no request can be added behind it, since StreamRequest can no
    // longer find the stream.
    stream->capture.CancelAll();
    stream.reset();  // waits until no timer of the stream can still run
    return STATUS_SUCCESS;
}

// Serves four control codes whose input starts with the stream handle. Sizes are checked before
// the lock is taken, and the stream is then used entirely under the list lock.
NTSTATUS CLanedriveAdapter::StreamRequest(CIrp& irp) {
    const uint32_t code = irp.IoControlCode();
    const uint32_t in = irp.InputBufferLength();
    const uint32_t out = irp.OutputBufferLength();
    if (in < 4 || irp.SystemBuffer() == nullptr) {
        Print(kLogErrors, "LDStreamRequest", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    // A free request carries the 4-byte handle and a 4-byte token, 8 bytes in all; a statistics
    // request carries the handle alone.
    if ((code == LD_FREE_BUFFER && in != 8) || (code == LD_GET_STATS && in != 4)) {
        Print(kLogErrors, "LDStreamRequest", "Invalid input buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    // An image result must match the size exactly, while the statistics buffer below may be larger
    // than needed.
    if (code == LD_GET_IMAGE && out != sizeof(SVPATH_IMAGE_RESULT)) {
        Print(kLogErrors, "LDGetImage", "Invalid output buffer size");
        return STATUS_INVALID_PARAMETER;
    }
    if (code == LD_GET_STATS && out < sizeof(SVPATH_STREAM_STATS)) {
        Print(kLogErrors, "LDGetStats", "Invalid ouput buffer size");
        return STATUS_BUFFER_TOO_SMALL;
    }
    const uint32_t handle = wire::LoadLE<uint32_t>(irp.SystemBuffer());
    uint32_t token = 0;
    if (code == LD_FREE_BUFFER) {
        token = wire::LoadLE<uint32_t>(irp.SystemBuffer() + 4);
        if (token == 0) {
            Print(kLogErrors, "LDFreeBuffer", "Invalid buffer pointer");
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Held across the capture call, so CloseStream cannot destroy the stream during it.
    // CancelStreamRequest takes the same lock and therefore waits until the call has returned.
    std::lock_guard<std::mutex> guard(m_streamListLock);
    CStream* stream = FindStreamLocked(handle);
    if (stream == nullptr) {
        Print(kLogErrors, "LDStreamRequest", "Invalid stream handle");
        return STATUS_INVALID_PARAMETER;
    }
    switch (code) {
        case LD_PUT_BUFFER:
            return stream->capture.PutBuffer(irp, &CLanedriveAdapter::CancelStreamRequest, this);
        case LD_GET_IMAGE:
            return stream->capture.GetImage(irp, &CLanedriveAdapter::CancelStreamRequest, this);
        case LD_FREE_BUFFER:
            return stream->capture.FreeBuffer(token);
        // Reached by LD_GET_STATS. The output size is checked above for that code only, so the
        // caller must not route other codes here.
        default: {
            SVPATH_STREAM_STATS stats;
            stream->capture.ReadStatistics(stats);
            std::memcpy(irp.SystemBuffer(), &stats, sizeof stats);
            irp.SetInformation(sizeof stats);
            return STATUS_SUCCESS;
        }
    }
}

// The request does not say which stream holds it, so each is asked in turn until one claims it. If
// none does, the request has already left its stream and nothing is done.
void CLanedriveAdapter::CancelStreamRequest(CIrp& irp, void* context) {
    auto* adapter = static_cast<CLanedriveAdapter*>(context);
    std::lock_guard<std::mutex> guard(adapter->m_streamListLock);
    // Only the request's own descriptor or entry goes; the stream keeps capturing.
    for (const auto& stream : adapter->m_streams) {
        if (stream->capture.CancelRequest(irp)) {
            return;
        }
    }
}

}  // namespace lanedrive
