/*
 * Stands for one GigE Vision camera: its register access, its image streams, its event channel and
 * the URL of its description file. The constructor opens register access through a borrowed
 * CNICManager, reads the number of stream channels through it and builds that many streams; if the
 * access fails, the device stays marked invalid and hands out none. Events need a successful
 * OpenMessageChannel first: GetEvent then waits for a packet, parses it and remembers its sender,
 * and SendEventAck answers that sender. A lock keeps the remembered address and port a matching
 * pair between those two calls.
 */
#include "portix/device/Device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gev/GvcpWire.h"
#include "gev/MacText.h"
#include "platform/Clock.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"

namespace {

constexpr const char* kOpenMessageChannel = "CDevice::OpenMessageChannel";
constexpr const char* kGetEvent = "CDevice::GetEvent";
constexpr const char* kSendEventAck = "CDevice::SendEventAck";
// The smallest packet that can be an event: a command header and one 16-byte event.
constexpr size_t kMinEventPacket = gvcp::kHeaderSize + sizeof(gvcp::EVENT_ENTRY);
// Marks a request that keeps the port the camera already has, so port 65535 itself cannot be asked
// for.
constexpr uint16_t kKeepCameraPort = 0xFFFF;
// For the timeout and the retry count this leaves the register unwritten; for the destination
// address it selects the host's own address instead.
constexpr int32_t kKeepCameraValue = -1;

// One register by its raw (network-order) value; the status as held.
uint16_t WriteRaw(CDeviceRegisterAccess& access, uint32_t address, uint32_t raw) {
    uint32_t count = 1;
    return access.WriteRegisters(&raw, &address, &count);
}

// A read that reports success but did not deliver exactly one register becomes an error, so
// callers need to test only the status. The value stays in network order and needs ntohl.
uint16_t ReadRaw(CDeviceRegisterAccess& access, uint32_t address, uint32_t* raw) {
    uint32_t count = 1;
    const uint16_t status = access.ReadRegisters(raw, &address, &count);
    return status == 0 && count != 1 ? GVCP_HELD_ERROR : status;
}

// Cuts text that does not fit and terminates the field either way: "abcdef" into 4 bytes gives
// "abc". The size must be at least 1, since size - 1 would wrap at 0.
void CopyText(char* field, size_t size, std::string_view text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

CDevice::CDevice(CNICManager* manager, uint32_t deviceIp, const _MAC_ADDR_TAG* mac, int)
    : m_nic(manager), m_deviceIp(deviceIp) {
    if (mac != nullptr) {
        m_deviceMac = *mac;
    }
    if (m_nic != nullptr) {
        m_nic->GetMacAddress(&m_hostMac);
    }
    // The name is the camera's MAC address in lower-case letters with dashes. It must be ready
    // before the register access is made, which is given the name, and it also labels this
    // device's error reports.
    std::snprintf(
        m_name, sizeof(m_name), "%s",
        ethframe::FormatMac(m_deviceMac.bytes, '-', ethframe::EMacLetters::Lower).c_str());

    m_access = std::make_unique<CDeviceRegisterAccess>(m_nic, m_deviceIp, m_name, &m_deviceMac);
    m_streamCount = 1;  // what a camera that does not answer is given
    uint32_t raw = 0;
    // A camera that was silent at opening is not asked again here; it keeps the default of one
    // stream.
    if (m_access->IsValid() && m_access->AnsweredAtOpen() &&
        ReadRaw(*m_access, gvcp::bootstrap::NUMBER_OF_STREAM_CHANNELS, &raw) == 0) {
        // The camera's own figure is capped at kMaxStreamChannels. A camera that reports 0 gets no
        // streams, and GetImageStream then refuses every index.
        m_streamCount = std::min(ntohl(raw), kMaxStreamChannels);
    }
    m_messageStream = std::make_unique<CMessageStream>(this);
    m_messageStream->InitEvent(0);
    m_valid = m_access->IsValid() != 0 ? 1 : 0;
    if (m_valid == 0) {
        REPORT_ERROR(m_name, "CDevice::CDevice", ERR_OUT_OF_MEMORY);
    }
    GetErrorReporter().ClearError();
    if (m_valid == 0) {
        return;  // no control channel: streams could not be set up through it
    }
    m_streams.reserve(m_streamCount);
    // Each stream's channel number equals its position in the vector, which is what GetImageStream
    // relies on when it indexes.
    for (uint32_t i = 0; i < m_streamCount; ++i) {
        m_streams.push_back(std::make_unique<CImageStream>(this, static_cast<int>(i)));
    }
}

CDevice::~CDevice() {
    // Streams borrow the register access and the manager: they go first.
    m_streams.clear();
    // This still calls the manager when a channel is open, so the manager must outlive the device.
    CloseMessageSlot();
    m_messageStream.reset();
    m_access.reset();
}

void CDevice::SetIdentity(std::string_view manufacturer, std::string_view model,
                          std::string_view version) {
    CopyText(m_manufacturerName, sizeof(m_manufacturerName), manufacturer);
    CopyText(m_modelName, sizeof(m_modelName), model);
    CopyText(m_deviceVersion, sizeof(m_deviceVersion), version);
}

void CDevice::GetName(char* buffer, size_t size) const {
    // The buffer needs room for kNameLength characters and the terminator. A smaller or null
    // buffer is left untouched, without a report.
    if (buffer != nullptr && size > kNameLength) {
        CopyText(buffer, kNameLength + 1, m_name);
    }
}

CImageStream* CDevice::GetImageStream(int index) {
    if (m_valid == 0) {
        REPORT_ERROR(m_name, "CDevice::GetImageStream", ERR_BAD_OBJECT);
        return nullptr;
    }
    if (index < 0 || static_cast<size_t>(index) >= m_streams.size()) {
        REPORT_ERROR(m_name, "CDevice::GetImageStream", ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The device keeps ownership: the pointer dies with the device and must not be deleted by the
    // caller.
    return m_streams[static_cast<size_t>(index)].get();
}

unsigned long CDevice::AddRef() {
    return ++m_refCount;
}

unsigned long CDevice::Release() {
    // Stops the count from wrapping below zero. Reaching 0 destroys nothing here; the caller only
    // learns the remaining count.
    if (m_valid == 0 || m_refCount == 0) {
        return 0;
    }
    return --m_refCount;
}

// ---- Message channel -------------------------------------------------------------------

void CDevice::CloseMessageSlot() {
    if (m_messageChannel != CNICManager::kInvalidSlot && m_nic != nullptr) {
        m_nic->CloseSS(m_messageChannel);
    }
    // Forgetting the slot makes a repeated call harmless, which matters because opening, closing
    // and the destructor all come through here.
    m_messageChannel = CNICManager::kInvalidSlot;
}

int CDevice::OpenMessageChannel(const _CV_OPEN_MESSAGE_CHANNEL* request) {
    if (request == nullptr || m_nic == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kOpenMessageChannel);
    }
    namespace bs = gvcp::bootstrap;
    // The camera's answers do not matter here: a camera without some register still sends
    // its events with what it has.
    const _CV_OPEN_MESSAGE_CHANNEL r = *request;
    // The timeout and the retry count go to the registers as given, with no byte swap; of the
    // request's values only the port is converted here.
    if (r.transmitTimeout != kKeepCameraValue) {
        WriteRaw(*m_access, bs::MCTT, static_cast<uint32_t>(r.transmitTimeout));
    }
    if (r.retryCount != kKeepCameraValue) {
        WriteRaw(*m_access, bs::MCRC, static_cast<uint32_t>(r.retryCount));
    }
    const uint32_t destination = r.destinationIp != kKeepCameraValue
                                     ? static_cast<uint32_t>(r.destinationIp)
                                     : m_nic->GetHostIP();
    WriteRaw(*m_access, bs::MCDA, destination);
    uint16_t port = r.port;
    if (port == kKeepCameraPort) {
        uint32_t raw = 0;
        // Takes the low 16 bits of the register: 0x0000C350 after ntohl gives port 50000. A failed
        // read gives 0, which ends below as an error.
        port = ReadRaw(*m_access, bs::MCP, &raw) == 0 ? static_cast<uint16_t>(ntohl(raw)) : 0;
    } else {
        WriteRaw(*m_access, bs::MCP, htonl(port));
    }
    // The old slot goes before a new one is opened, so reopening does not leak it. If a later step
    // fails, the device is left without a channel, while the registers written above keep their
    // new values.
    CloseMessageSlot();
    // Port 0 is a closed channel: the camera sends nothing, so there is nothing to listen on.
    if (port == 0) {
        return TRACE_RETURN(GC_ERR_ERROR, kOpenMessageChannel);
    }
    const uint8_t slot = m_nic->OpenSS(htons(port), 0);
    if (slot == CNICManager::kInvalidSlot) {
        return TRACE_RETURN(GC_ERR_ERROR, kOpenMessageChannel);
    }
    m_messageChannel = slot;
    return GC_ERR_SUCCESS;
}

int CDevice::CloseMessageChannel() {
    // Port 0 tells the camera to stop sending before the local slot goes away. The write's status
    // is ignored, so closing succeeds even if the camera no longer answers.
    WriteRaw(*m_access, gvcp::bootstrap::MCP, 0);
    CloseMessageSlot();
    return GC_ERR_SUCCESS;
}

bool CDevice::ParseEventPacket(const uint8_t* packet, size_t length, _CV_EVENT& event) {
    gvcp::COMMAND_VIEW command;
    // The length check guarantees one whole event entry, so the subtractions below cannot wrap and
    // the entry count is at least 1.
    if (length < kMinEventPacket || !gvcp::DecodeCommand(packet, length, command)) {
        return false;
    }
    // Clearing happens before the command is examined, so a well-formed packet of another kind
    // returns false but still leaves the caller's event zeroed.
    std::memset(&event, 0, sizeof(event));
    gvcp::EVENT_ENTRY entry;
    if (command.command == gvcp::GVCP_EVENTDATA_CMD) {
        gvcp::DecodeRecord(packet, length, entry, gvcp::kHeaderSize);
        CV_EVENTDATA_PACKET& out = event.eventData;
        event.kind = kCvEventKindEventData;
        // The request id is kept as raw packet bytes so that SendEventAck can echo it unchanged.
        // The timestamps are also copied unconverted, unlike the ids that go through Get().
        std::memcpy(out.requestId, packet + 6, sizeof(out.requestId));
        out.eventId = entry.eventId.Get();
        out.streamChannel = entry.streamChannelIndex.Get();
        out.blockId = entry.blockId.Get();
        std::memcpy(out.timestampHigh, entry.timestampHigh.bytes, 4);
        std::memcpy(out.timestampLow, entry.timestampLow.bytes, 4);
        // What follows the single entry is the event's data, cut at kCvEventMaxData. With the
        // 8-byte header and 16-byte entry, a 40-byte packet carries 16 data bytes.
        const size_t dataLength = std::min(length - kMinEventPacket, kCvEventMaxData);
        out.dataLength = static_cast<uint16_t>(dataLength);
        std::memcpy(out.data, packet + kMinEventPacket, dataLength);
        return true;
    }
    if (command.command == gvcp::GVCP_EVENT_CMD) {
        CV_EVENT_PACKET& out = event.event;
        event.kind = kCvEventKindEvent;
        std::memcpy(out.requestId, packet + 6, sizeof(out.requestId));
        // Whole entries only: 40 bytes after the header give 2 entries and the last 8 bytes are
        // ignored. Entries beyond kCvEventMaxEntries are dropped.
        const size_t count =
            std::min((length - gvcp::kHeaderSize) / sizeof(gvcp::EVENT_ENTRY), kCvEventMaxEntries);
        out.count = static_cast<uint8_t>(count);
        for (size_t i = 0; i < count; ++i) {
            gvcp::DecodeRecord(packet, length, entry,
                               gvcp::kHeaderSize + i * sizeof(gvcp::EVENT_ENTRY));
            CV_EVENT_ENTRY& e = out.events[i];
            e.eventId = entry.eventId.Get();
            e.streamChannel = entry.streamChannelIndex.Get();
            e.blockId = entry.blockId.Get();
            std::memcpy(e.timestampHigh, entry.timestampHigh.bytes, 4);
            std::memcpy(e.timestampLow, entry.timestampLow.bytes, 4);
        }
        return true;
    }
    return false;
}

int CDevice::GetEvent(const _CV_GET_EVENT* request, _CV_EVENT* event) {
    if (request == nullptr || event == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kGetEvent);
    }
    platform::IClock& clock = platform::Clock();
    const int32_t timeoutMs = request->timeoutMs;
    // Any negative timeout waits without a deadline.
    const bool endless = timeoutMs < 0;
    if (m_messageChannel == CNICManager::kInvalidSlot || m_nic == nullptr) {
        // Nothing can arrive: let the caller's time pass rather than make it spin.
        if (endless) {
            return TRACE_RETURN(GC_ERR_ERROR, kGetEvent);
        }
        clock.Sleep(static_cast<uint32_t>(timeoutMs));
        return TRACE_RETURN(GC_ERR_TIMEOUT, kGetEvent);
    }
    // One deadline for the whole call: packets that are dropped do not extend it.
    const uint32_t start = clock.GetTickCount();
    auto expired = [&] {
        // Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit tick
        // count: from 0xFFFFFFF0 to 0x10 is 32 ms.
        return !endless && clock.GetTickCount() - start >= static_cast<uint32_t>(timeoutMs);
    };
    uint8_t packet[kEventPacketSize];
    for (;;) {
        const uint32_t waitMs = m_nic->GetSetting(TLC_REGISTER_COMM_TIMEOUT);
        // The deadline is looked at only between waits, so the call can overrun it. With a 1000 ms
        // timeout and empty waits of 300 ms, the loop ends at 1200 ms and the check below may wait
        // once more.
        while (m_nic->IsDataAvailable(m_messageChannel, waitMs) == 0 && !expired()) {
        }
        // Tells apart the two ways out of the loop, and still accepts a packet that came in just
        // as the time ran out.
        if (m_nic->IsDataAvailable(m_messageChannel, waitMs) == 0) {
            return TRACE_RETURN(GC_ERR_TIMEOUT, kGetEvent);
        }
        int32_t length = sizeof(packet);
        uint32_t sourceIp = 0;
        uint16_t sourcePort = 0;
        _MAC_ADDR_TAG sourceMac{};
        const short received = m_nic->RecvSSMessage(m_messageChannel, packet, &length, &sourceIp,
                                                    &sourcePort, &sourceMac);
        // Trusts the smallest of the returned count, the reported length and the buffer size. A
        // negative length is raised to 0 first, as it would otherwise turn into a huge size_t.
        const size_t size =
            received > 0
                ? std::min<size_t>({size_t(received), size_t(std::max(length, 0)), sizeof(packet)})
                : 0;
        // Only the camera's own packets are events; anything else could redirect the
        // acknowledge or fake an event.
        if (size != 0 && sourceIp == m_deviceIp && ParseEventPacket(packet, size, *event)) {
            {
                std::lock_guard guard(m_eventSourceLock);
                m_eventSourceIp = sourceIp;
                m_eventSourcePort = sourcePort;
            }
            if (event->kind == kCvEventKindEventData) {
                m_messageStream->SignalEvent(event->eventData.eventId);
            } else {
                // One packet may carry several events, and each is signalled by its own id.
                for (size_t i = 0; i < event->event.count; ++i) {
                    m_messageStream->SignalEvent(event->event.events[i].eventId);
                }
            }
            return GC_ERR_SUCCESS;
        }
        // Without this check, a steady flow of rejected packets could keep the call going past its
        // deadline.
        if (expired()) {
            return TRACE_RETURN(GC_ERR_TIMEOUT, kGetEvent);
        }
    }
}

int CDevice::SendEventAck(const _CV_SEND_EVENT_ACK* ack) {
    if (ack == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kSendEventAck);
    }
    uint32_t ip;
    uint16_t port;
    {
        std::lock_guard guard(m_eventSourceLock);
        ip = m_eventSourceIp;
        port = m_eventSourcePort;
    }
    // An address of 0 means GetEvent has not accepted an event so far.
    if (m_messageChannel == CNICManager::kInvalidSlot || m_nic == nullptr || ip == 0) {
        return TRACE_RETURN(GC_ERR_ERROR, kSendEventAck);  // no channel, or no event yet
    }
    uint8_t packet[gvcp::kHeaderSize];
    // The acknowledge is a bare header: status, command, payload length 0, request id. Status and
    // id are copied as bytes, so the caller supplies them in network order.
    std::memcpy(packet, ack->status, 2);
    wire::StoreBE16(packet + 2, ack->kind == kCvEventKindEventData ? gvcp::GVCP_EVENTDATA_ACK
                                                                   : gvcp::GVCP_EVENT_ACK);
    wire::StoreBE16(packet + 4, 0);
    std::memcpy(packet + 6, ack->requestId, 2);
    // The target is the sender of the latest accepted event, whichever event the request id
    // belongs to.
    if (m_nic->SendSS(m_messageChannel, packet, sizeof(packet), ip, port, m_nic->ArpLookForIP(ip)) <
        0) {
        return TRACE_RETURN(GC_ERR_ERROR, kSendEventAck);
    }
    return GC_ERR_SUCCESS;
}

// ---- Description file URL --------------------------------------------------------------

int CDevice::DevGetXml(char* buffer, unsigned* size, bool first) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    char text[4 * kUrlWords] = {};
    uint16_t status = 0;
    auto read = [&](uint32_t address) {
        // Clearing first keeps remains of a failed first read out of the second URL's text. A
        // short read counts as a failure too.
        std::memset(text, 0, sizeof(text));
        uint32_t count = kUrlWords;
        status = m_access->ReadMem(text, address, &count);
        return status == 0 && count == kUrlWords;
    };
    // The second URL is the fallback for the first; when the second was asked for, it is simply
    // read again. The status examined below is that of the last attempt.
    if (!read(first ? gvcp::bootstrap::FIRST_URL : gvcp::bootstrap::SECOND_URL) &&
        !read(gvcp::bootstrap::SECOND_URL)) {
        // A camera that never answered is a timeout, not a general failure.
        return status == GVCP_HELD_NO_MSG ? GC_ERR_TIMEOUT : GC_ERR_ERROR;
    }
    // The register need not hold a terminator.
    const size_t length = strnlen(text, sizeof(text));
    // Counts the terminator: a 20-character URL needs 21 bytes, and an empty register gives 1.
    const unsigned needed = static_cast<unsigned>(length + 1);
    if (*size < needed) {
        *size = needed;
        return GC_ERR_INVALID_BUFFER_SIZE;
    }
    // A null buffer with a large enough *size succeeds and just reports the size needed.
    if (buffer != nullptr) {
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
    }
    *size = needed;
    return GC_ERR_SUCCESS;
}
