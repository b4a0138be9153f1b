#include "portix/managers/FilterManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/netcfg/NetCfg.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"
#include "portix/protocol/ImageStream.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "setup/svpathsetup/Utf16.h"
#include "svpath/Svpath.h"

namespace {

// Bus names carry at most this many bytes of a binding's name.
constexpr size_t kMaxBindingNameBytes = 256;
// Manager-allocated buffers start on a page, as the engine locks whole pages anyway.
constexpr size_t kAllocationAlignment = 4096;

// GetStatus commands and the statistics fields they report (offset, width).
struct STATUS_FIELD {
    int command;
    size_t offset;
    size_t width;
};
constexpr STATUS_FIELD kStatusFields[] = {
    {1400, offsetof(SVPATH_STREAM_STATS, imagesDelivered), 4},
    {1401, offsetof(SVPATH_STREAM_STATS, elapsedMs), 4},
    {1402, offsetof(SVPATH_STREAM_STATS, missingMinusLate), 4},
    {1403, offsetof(SVPATH_STREAM_STATS, blockIdsSkipped), 4},
    {1404, offsetof(SVPATH_STREAM_STATS, latePackets), 4},
    {1405, offsetof(SVPATH_STREAM_STATS, missingOutstanding), 8},
    {1406, offsetof(SVPATH_STREAM_STATS, latestBlockDurationUs), 8},
    {1408, offsetof(SVPATH_STREAM_STATS, incompleteImages), 4},
    {2, offsetof(SVPATH_STREAM_STATS, imagesDelivered), 4},
    {3, offsetof(SVPATH_STREAM_STATS, blocksLostNoBuffer), 4},
};
constexpr int kStatusAcquiring = 1;
constexpr int kStatusLatestDuration = 1406;
constexpr int kStatusImagesPerSecond = 1409;

// The adapter's description up to its first " - ", as bus names show it.
std::string DisplayName(const std::string& description) {
    return platform::CNetCfg::DisplayName(description);
}

}  // namespace

int CFilterManager::GetAdaptersList(std::vector<std::string>& names) {
    if (SVPATHIsDriverInstalled() == 0) {
        return 0;
    }
    names.clear();
    const std::vector<platform::ADAPTER_INFO> adapters = platform::Adapters().List();
    std::vector<SVPATH_BINDING_INFO> bindings(kMaxBindings);
    uint32_t count = kMaxBindings;
    if (SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, bindings.data(), &count) !=
        SVPATHSETUP_SUCCESS) {
        count = 0;
    }
    count = std::min(count, kMaxBindings);
    for (const platform::ADAPTER_INFO& adapter : adapters) {
        const std::string display = DisplayName(adapter.description);
        for (uint32_t i = 0; i < count; ++i) {
            std::string name;
            if (bindings[i].enabled == 0 ||
                !svpathsetup::Utf16ToUtf8(bindings[i].name, SVPATHSETUP_NAME_CHARS, name)) {
                continue;
            }
            if (name.size() > kMaxBindingNameBytes) {
                name.resize(kMaxBindingNameBytes);
            }
            if (name == display) {
                names.push_back(kNamePrefix + display);
                break;  // one bus per adapter, however many records name it
            }
        }
    }
    return static_cast<int>(adapters.size());
}

CFilterManager::CFilterManager(const char* busName) {
    if (SVPATHIsDriverInstalled() == 0) {
        return;  // invalid: no engine
    }
    std::snprintf(m_name, sizeof m_name, "%s", busName != nullptr ? busName : "");
    GetIPAddress();
    InitTrayIcon(m_name, ntohl(m_hostIP.load()));
    m_valid = 1;
    GetErrorReporter().ClearError();
}

CFilterManager::~CFilterManager() {
    // The engine must not write into buffers after their manager is gone.
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    if (m_stream != nullptr) {
        SVPATHCloseStream(m_stream);
        m_stream = nullptr;
    }
}

int CFilterManager::GetIPAddress() {
    m_hostIP = 0;
    m_netmask = htonl(0xFFFFFF00);
    m_hostIPCopy = 0;
    const std::string bus(m_name);
    if (bus.compare(0, kNamePrefixLength, kNamePrefix) != 0) {
        return 0;
    }
    const std::string display = bus.substr(kNamePrefixLength);
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        if (DisplayName(adapter.description) != display || adapter.ip == 0) {
            continue;
        }
        m_hostIP = adapter.ip;
        m_netmask = adapter.netmask;
        m_hostIPCopy = adapter.ip;
        std::memcpy(m_macAddress.bytes, adapter.mac, sizeof m_macAddress.bytes);
        SetSlotAdapter(adapter.name, adapter.index);
        return 1;
    }
    return 0;
}

uint16_t CFilterManager::GetNextReqId(uint32_t ip) {
    return static_cast<uint16_t>(SVPATHGetNextReqId(ip));
}

int CFilterManager::GetStats(int, short, void* stats) {
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    if (m_stream == nullptr || stats == nullptr) {
        return 0;
    }
    return SVPATHGetStatistics(m_stream, static_cast<SVPATH_STREAM_STATS*>(stats)) != 0 ? 1 : 0;
}

int CFilterManager::UnlockImage(int slot) {
    CSocketManager::UnlockImage(slot);
    if (slot < 0 || slot >= kNumImages) {
        return 1;
    }
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (m_stream != nullptr && m_slotBuffers[slot] != nullptr) {
        SVPATHFreeBuffer(m_stream, m_slotBuffers[slot]);
        m_slotBuffers[slot] = nullptr;
    }
    return 1;
}

// ---- Buffers ----------------------------------------------------------------------

int CFilterManager::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) {
    if (buffer == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, "CFilterManager::AnnounceBuffer");
    }
    std::lock_guard<std::mutex> guard(m_recordLock);
    const uintptr_t key = reinterpret_cast<uintptr_t>(buffer);
    if (m_buffers.count(key) == 0) {
        BUFFER_RECORD& entry = m_buffers[key];
        entry.record.info.SetBuffer(buffer);
        entry.record.info.SetSize(size);
        entry.record.info.SetBase(buffer);
        entry.record.info.SetUserPointer(userPointer);
        entry.record.info.clientSupplied = 1;
    }
    if (id != nullptr) {
        *id = key;
    }
    return GC_ERR_SUCCESS;
}

int CFilterManager::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                           uintptr_t* id) {
    const size_t bytes = (std::max<size_t>(size, 1) + kAllocationAlignment - 1) /
                         kAllocationAlignment * kAllocationAlignment;
    void* block = std::aligned_alloc(kAllocationAlignment, bytes);
    if (block == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::AllocAndAnnounceBuffer");
    }
    std::lock_guard<std::mutex> guard(m_recordLock);
    const uintptr_t key = reinterpret_cast<uintptr_t>(block);
    BUFFER_RECORD& entry = m_buffers[key];
    entry = BUFFER_RECORD{};
    entry.record.info.SetBuffer(block);
    entry.record.info.SetSize(size);
    entry.record.info.SetBase(block);
    entry.record.info.SetUserPointer(userPointer);
    entry.record.info.clientSupplied = 0;
    entry.allocated = true;
    if (buffer != nullptr) {
        *buffer = block;
    }
    if (id != nullptr) {
        *id = key;
    }
    return GC_ERR_SUCCESS;
}

int CFilterManager::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::RevokeBuffer");
    }
    // During an acquisition the engine may hold the buffer and write into it.
    if (m_acquiring.load() != 0) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::RevokeBuffer");
    }
    if (buffer != nullptr) {
        *buffer = it->second.record.info.Buffer();
    }
    if (userPointer != nullptr) {
        *userPointer = it->second.record.info.UserPointer();
    }
    if (it->second.allocated) {
        std::free(it->second.record.info.Buffer());
    }
    m_buffers.erase(it);
    return GC_ERR_SUCCESS;
}

int CFilterManager::QueueBuffer(uintptr_t id) {
    std::shared_lock<std::shared_mutex> lock(m_streamLock);
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::QueueBuffer");
    }
    BUFFER_RECORD& entry = it->second;
    if (m_acquiring.load() == 0 || m_stream == nullptr) {
        entry.record.queued = 1;
        return GC_ERR_SUCCESS;
    }
    void* const address = entry.record.info.Buffer();
    if (entry.inEngine) {
        // A delivered buffer goes back into use; one the engine still fills or keeps
        // ready must not be handed over a second time.
        if (!entry.delivered) {
            return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::QueueBuffer");
        }
        if (SVPATHFreeBuffer(m_stream, address) == 0) {
            return GC_ERR_ERROR;
        }
        entry.delivered = false;
        return GC_ERR_SUCCESS;
    }
    if (SVPATHPutBuffer(m_stream, address, entry.record.info.Size()) == 0) {
        return GC_ERR_ERROR;
    }
    entry.inEngine = true;
    entry.delivered = false;
    return GC_ERR_SUCCESS;
}

int CFilterManager::FlushQueue(int) {
    return GC_ERR_SUCCESS;
}

int CFilterManager::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end() || info == nullptr || size == nullptr || *size < sizeof(BUF_INFO)) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::GetBufferInfo");
    }
    std::memcpy(info, &it->second.record.info, sizeof(BUF_INFO));
    return GC_ERR_SUCCESS;
}

// ---- Acquisition ------------------------------------------------------------------

FILTER_STREAM_PARAMETERS CFilterManager::ParametersOf(const CImageStream& stream) {
    FILTER_STREAM_PARAMETERS parameters;
    parameters.cameraMac = *stream.GetDeviceMAC();
    parameters.cameraAddress = stream.GetDeviceIP();
    parameters.hostPort = stream.GetHostPort();
    parameters.channel = static_cast<uint16_t>(stream.GetIndex());
    parameters.packetSize = stream.GetPacketSize();
    parameters.imageTimeMs = stream.GetMaxImageTime();
    parameters.resendWindowMs = stream.GetMaxRetransTime();
    parameters.resendEnable = stream.GetRetransEnabled();
    return parameters;
}

void CFilterManager::BuildConfig(const FILTER_STREAM_PARAMETERS& stream) {
    m_config = SVPATH_STREAM_CONFIG{};
    svpath::RESEND_TEMPLATE_FIELDS fields{};
    fields.cameraMac = stream.cameraMac;
    fields.adapterMac = m_macAddress;
    fields.adapterAddress = m_hostIP.load();
    fields.cameraAddress = stream.cameraAddress;
    fields.streamChannel = stream.channel;
    svpath::BuildResendTemplate(fields, m_config.resendTemplate);
    m_config.SetCameraAddress(stream.cameraAddress);
    m_config.SetPort(htons(stream.hostPort));
    m_config.frameSize.Set(stream.packetSize + 14);
    m_config.imageTime.Set(stream.imageTimeMs);
    m_config.resendWindow.Set(stream.resendWindowMs);
    m_config.resendEnable = static_cast<uint8_t>(stream.resendEnable);
}

bool CFilterManager::HandOverQueued() {
    std::lock_guard<std::mutex> guard(m_recordLock);
    for (auto& [key, entry] : m_buffers) {
        if (entry.record.queued == 0) {
            continue;
        }
        if (SVPATHPutBuffer(m_stream, entry.record.info.Buffer(), entry.record.info.Size()) == 0) {
            // Closing the stream takes every buffer back: all that this start handed over
            // count as queued again for the next one.
            for (auto& [other, put] : m_buffers) {
                if (put.inEngine) {
                    put.record.queued = 1;
                    put.inEngine = false;
                    put.delivered = false;
                }
            }
            return false;
        }
        entry.record.queued = 0;
        entry.inEngine = true;
        entry.delivered = false;
    }
    return true;
}

int CFilterManager::StartAcquisition(CImageStream* stream, uint32_t, uint64_t) {
    if (stream == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::StartAcquisition");
    }
    return StartStream(ParametersOf(*stream));
}

int CFilterManager::StartStream(const FILTER_STREAM_PARAMETERS& stream) {
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    // A second start would open a second engine stream and lose the first with its buffers.
    if (m_acquiring.load() != 0 || m_stream != nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::StartAcquisition");
    }
    BuildConfig(stream);
    void* handle = nullptr;
    if (SVPATHOpenStream(&m_config, &handle) == 0) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::StartAcquisition");
    }
    m_stream = handle;
    if (!HandOverQueued()) {
        SVPATHCloseStream(m_stream);
        m_stream = nullptr;
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::StartAcquisition");
    }
    {
        std::lock_guard<std::mutex> guard(m_statsLock);
        m_stats = SVPATH_STREAM_STATS{};
    }
    m_acquiring = 1;
    GetErrorReporter().ClearError();
    return GC_ERR_SUCCESS;
}

int CFilterManager::StopAcquisition(uint32_t) {
    if (m_acquiring.exchange(0) == 0) {
        return GC_ERR_SUCCESS;
    }
    // A wait in progress sees the flag within one slice and lets go of the stream.
    std::unique_lock<std::shared_mutex> lock(m_streamLock);
    const int closed = SVPATHCloseStream(m_stream);
    m_stream = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_recordLock);
        for (auto& [key, entry] : m_buffers) {
            entry.inEngine = false;
            entry.delivered = false;
        }
        std::fill(std::begin(m_slotBuffers), std::end(m_slotBuffers), nullptr);
    }
    return closed != 0 ? GC_ERR_SUCCESS
                       : TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::StopAcquisition");
}

int CFilterManager::WaitForBuffer(uint32_t timeoutMs, uint32_t, ACQ_INFO* info, void**) {
    ACQ_INFO scratch{};
    ACQ_INFO& out = info != nullptr ? *info : scratch;
    if (m_acquiring.load() == 0) {
        return GC_ERR_TIMEOUT;
    }
    out = ACQ_INFO{};

    void* address = nullptr;
    uint32_t status = 0;
    SVPATH_BLOCK_INFO block;
    uint32_t waited = 0;
    for (;;) {
        std::shared_lock<std::shared_mutex> lock(m_streamLock);
        if (m_acquiring.load() == 0 || m_stream == nullptr) {
            return GC_ERR_TIMEOUT;
        }
        if (waited == 0) {
            SVPATH_STREAM_STATS fresh;
            if (SVPATHGetStatistics(m_stream, &fresh) != 0) {
                std::lock_guard<std::mutex> guard(m_statsLock);
                m_stats = fresh;
            }
        }
        const uint32_t slice = std::min(timeoutMs - waited, kWaitSliceMs);
        if (SVPATHGetImage(m_stream, slice, &address, &status, &block) != 0) {
            break;
        }
        if (SVPATHGetLastError() != SVPATH_ERROR_TIMEOUT) {
            return TRACE_RETURN(GC_ERR_NO_DATA, "CFilterManager::WaitForBuffer");
        }
        waited += slice;
        if (waited >= timeoutMs) {
            return GC_ERR_TIMEOUT;
        }
    }

    out.delivered = 1;
    int result = GC_ERR_SUCCESS;
    if (status == svpath::kBlockBufferTooSmall) {
        result = TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, "CFilterManager::WaitForBuffer");
    } else if (status == svpath::kBlockIncomplete) {
        result = TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::WaitForBuffer");
    }

    std::lock_guard<std::mutex> guard(m_recordLock);
    const auto it = m_buffers.find(reinterpret_cast<uintptr_t>(address));
    if (it == m_buffers.end()) {
        return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::WaitForBuffer");
    }
    BUFFER_RECORD& entry = it->second;
    entry.delivered = true;
    out.buffer = entry.record.info;
    {
        std::lock_guard<std::mutex> stats(m_statsLock);
        out.SetImagesDelivered(m_stats.imagesDelivered.Get());
        out.SetBlocksLostNoBuffer(m_stats.blocksLostNoBuffer.Get());
        out.SetBlocksSkippedOrIncomplete(uint64_t{m_stats.blockIdsSkipped.Get()} +
                                         m_stats.incompleteImages.Get());
    }
    entry.record.info.info = block;
    const uint64_t format = block.PixelFormat();
    if (format == kShortenedFormats[0] || format == kShortenedFormats[1]) {
        entry.record.info.info.SetSizeY(block.SizeY() - kShortenedLines);
    }
    return result;
}

// ---- Status -----------------------------------------------------------------------

uint64_t CFilterManager::StatsValue(size_t offset, size_t width) {
    std::lock_guard<std::mutex> guard(m_statsLock);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m_stats);
    return width == 8 ? wire::LoadLE<uint64_t>(bytes + offset)
                      : wire::LoadLE<uint32_t>(bytes + offset);
}

int CFilterManager::GetStatus(int command, void* data, uint32_t* size) {
    int result = m_acquiring.load() != 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
    uint64_t value = 0;
    size_t width = 0;
    if (command == 0) {
        return result;
    }
    if (command == kStatusAcquiring) {
        value = static_cast<uint32_t>(m_acquiring.load());
        width = 4;
        result = GC_ERR_SUCCESS;
    } else if (command == kStatusImagesPerSecond) {
        width = 8;
        const double images = static_cast<double>(StatsValue(0, 4));
        const double seconds =
            static_cast<double>(StatsValue(offsetof(SVPATH_STREAM_STATS, elapsedMs), 4)) / 1000.0;
        if (seconds > 1.0) {
            value = static_cast<uint64_t>(images / seconds);
        } else {
            result = GC_ERR_ERROR;
        }
    } else {
        const auto field =
            std::find_if(std::begin(kStatusFields), std::end(kStatusFields),
                         [&](const STATUS_FIELD& f) { return f.command == command; });
        if (field == std::end(kStatusFields)) {
            return TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::GetStatus");
        }
        width = field->width;
        value = StatsValue(field->offset, field->width);
        if (command == kStatusLatestDuration && value == 0) {
            result = TRACE_RETURN(GC_ERR_ERROR, "CFilterManager::GetStatus");
        }
    }
    if (size != nullptr) {
        *size = static_cast<uint32_t>(width);
    }
    if (data != nullptr) {
        std::memcpy(data, &value, width);  // little-endian: the low bytes for a 4-byte value
    }
    return result;
}
