/*
 * Runs a bus whose image data arrives through the SVPATH engine. The bus name ties the steps
 * together: GetAdaptersList builds it from the prefix and an adapter's display name, the
 * constructor stores it, and GetIPAddress strips the prefix to find the adapter again. The
 * addresses found there go into the configuration of each stream that OpenEngineStream opens, both
 * for the manager's own receiver and for those made by CreateStreamReceiver. The buffer and
 * acquisition calls of the manager itself reach its own receiver only.
 */
#include "portix/managers/FilterManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/Adapters.h"
#include "platform/netcfg/NetCfg.h"
#include "portix/device/ImageStream.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "setup/svpathsetup/Utf16.h"
#include "svpath/Svpath.h"

namespace {

// Bus names carry at most this many bytes of a binding's name.
constexpr size_t kMaxBindingNameBytes = 256;
// The engine stream's calls through SVPATH.
bool SvpathTimedOut() {
    // The answer comes from the engine's last error, so it has meaning only directly after the
    // engine call it is asked about.
    return SVPATHGetLastError() == SVPATH_ERROR_TIMEOUT;
}
int SvpathGetImage(void* stream, uint32_t timeoutMs, void** address, uint32_t* status,
                   SVPATH_BLOCK_INFO* info) {
    return SVPATHGetImage(stream, timeoutMs, address, status, info);
}
constexpr char kOwner[] = "CFilterManager";
// The entries are positional and must keep the member order of DRIVER_STREAM_CALLS. The last one
// gives this engine a ready notice, an entry that the LaneIf table leaves null.
constexpr DRIVER_STREAM_CALLS kSvpathCalls = {
    SVPATHCloseStream, SVPATHPutBuffer,     SvpathGetImage,      SvpathTimedOut,
    SVPATHFreeBuffer,  SVPATHGetStatistics, SVPATHSetImageNotify};

// The adapter's description up to its first " - ", as bus names show it.
std::string DisplayName(const std::string& description) {
    // Listing and address lookup both shorten descriptions through this function, so a name put in
    // the list is found again by GetIPAddress.
    return platform::CNetCfg::DisplayName(description);
}

}  // namespace

// The result counts adapters, not names: with three adapters of which one has an enabled binding,
// it returns 3 and the list holds one name.
int CFilterManager::GetAdaptersList(std::vector<std::string>& names) {
    if (SVPATHIsDriverInstalled() == 0) {
        return 0;
    }
    names.clear();
    const std::vector<platform::ADAPTER_INFO> adapters = platform::Adapters().List();
    std::vector<SVPATH_BINDING_INFO> bindings(kMaxBindings);
    uint32_t count = kMaxBindings;
    // A failed query counts as no bindings, so the list ends up empty while the number of adapters
    // is still returned.
    if (SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, bindings.data(), &count) !=
        SVPATHSETUP_SUCCESS) {
        count = 0;
    }
    // count went in as the capacity and came back as the library's number; the cap keeps the loop
    // within the vector whatever was reported.
    count = std::min(count, kMaxBindings);
    for (const platform::ADAPTER_INFO& adapter : adapters) {
        const std::string display = DisplayName(adapter.description);
        for (uint32_t i = 0; i < count; ++i) {
            std::string name;
            if (bindings[i].enabled == 0 ||
                !svpathsetup::Utf16ToUtf8(bindings[i].name, SVPATHSETUP_NAME_CHARS, name)) {
                continue;
            }
            // The cut is made in bytes and before the comparison, so an adapter whose display name
            // is longer than the limit matches no binding.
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

// The open function borrows this. m_ownStream is declared after m_configLock and m_config and is
// therefore destroyed before them, so both still exist while it closes its stream.
CFilterManager::CFilterManager(const char* busName)
    : m_ownStream(kSvpathCalls, kOwner, [this](const FILTER_STREAM_PARAMETERS& stream) {
          return OpenEngineStream(stream);
      }) {
    if (SVPATHIsDriverInstalled() == 0) {
        return;  // invalid: no engine
    }
    // The name must be in place before GetIPAddress, which reads it, and the address before
    // InitTrayIcon. A null name becomes an empty one, which fails the prefix test and leaves the
    // host address 0.
    std::snprintf(m_name, sizeof m_name, "%s", busName != nullptr ? busName : "");
    GetIPAddress();
    InitTrayIcon(m_name, ntohl(m_hostIP.load()));
    m_valid = 1;
    GetErrorReporter().ClearError();
}

CFilterManager::~CFilterManager() = default;  // m_ownStream closes its engine stream

int CFilterManager::GetIPAddress() {
    m_hostIP = 0;
    m_netmask = htonl(0xFFFFFF00);
    m_hostIPCopy = 0;
    const std::string bus(m_name);
    // A name shorter than the prefix compares unequal too, so substr below cannot start past its
    // end.
    if (bus.compare(0, kNamePrefixLength, kNamePrefix) != 0) {
        return 0;
    }
    const std::string display = bus.substr(kNamePrefixLength);
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        // An adapter without an address is passed over, so another one with the same display name
        // can still match; the first that has an address wins.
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

// The index and kind are ignored: the figures are those of the manager's own stream, not of a
// receiver handed out to an image stream.
int CFilterManager::GetStats(int, short, void* stats) {
    return m_ownStream.GetStats(stats);
}

std::unique_ptr<IImageStreamReceiver> CFilterManager::CreateStreamReceiver() {
    return std::make_unique<CDriverStreamReceiver>(
        kSvpathCalls, kOwner,
        [this](const FILTER_STREAM_PARAMETERS& stream) { return OpenEngineStream(stream); });
}

void* CFilterManager::OpenEngineStream(const FILTER_STREAM_PARAMETERS& stream) {
    // Kept as a local because several receivers may open streams at once: each open reads its own
    // configuration, while m_config merely records the latest for StreamConfig.
    const auto config =
        MakeStreamConfig<SVPATH_STREAM_CONFIG>(stream, m_macAddress, m_hostIP.load());
    {
        std::lock_guard<std::mutex> guard(m_configLock);
        m_config = config;
    }
    void* handle = nullptr;
    // Nonzero means success here; on failure null is returned whatever the call left in handle.
    return SVPATHOpenStream(&config, &handle) != 0 ? handle : nullptr;
}

SVPATH_STREAM_CONFIG CFilterManager::StreamConfig() const {
    std::lock_guard<std::mutex> guard(m_configLock);
    return m_config;
}

// Reports 1 whatever the slot number; a number outside the range still goes to the base class but
// touches no entry here.
int CFilterManager::UnlockImage(int slot) {
    CSocketManager::UnlockImage(slot);
    if (slot < 0 || slot >= kNumImages) {
        return 1;
    }
    void* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_slotLock);
        buffer = std::exchange(m_slotBuffers[slot], nullptr);
    }
    m_ownStream.Buffers().FreeBuffer(buffer);
    return 1;
}

// ---- Buffers and acquisition ------------------------------------------------------

int CFilterManager::AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) {
    return m_ownStream.AnnounceBuffer(buffer, size, userPointer, id);
}

int CFilterManager::AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                           uintptr_t* id) {
    return m_ownStream.AllocAndAnnounceBuffer(size, userPointer, buffer, id);
}

int CFilterManager::RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    return m_ownStream.RevokeBuffer(id, buffer, userPointer);
}

int CFilterManager::QueueBuffer(uintptr_t id) {
    return m_ownStream.QueueBuffer(id);
}

int CFilterManager::FlushQueue(int queueType) {
    return m_ownStream.FlushQueue(queueType);
}

int CFilterManager::GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    return m_ownStream.GetBufferInfo(id, info, size);
}

// ---- Acquisition ------------------------------------------------------------------

FILTER_STREAM_PARAMETERS CFilterManager::ParametersOf(const CImageStream& stream) {
    return StreamParametersOf(stream);
}

int CFilterManager::StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) {
    return m_ownStream.StartAcquisition(stream, flags, count);
}

int CFilterManager::StartStream(const FILTER_STREAM_PARAMETERS& stream) {
    return m_ownStream.StartStream(stream);
}

// Stops the manager's own stream only; receivers from CreateStreamReceiver are stopped through
// their own calls. The result is kept so that the slot entries are cleared even when stopping
// reports an error.
int CFilterManager::StopAcquisition(uint32_t flags) {
    const int result = m_ownStream.StopAcquisition(flags);
    std::lock_guard<std::mutex> guard(m_slotLock);
    std::fill(std::begin(m_slotBuffers), std::end(m_slotBuffers), nullptr);
    return result;
}

int CFilterManager::WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                                  void** buffer) {
    return m_ownStream.WaitForBuffer(timeoutMs, flags, info, buffer);
}

int CFilterManager::GetStatus(int command, void* data, uint32_t* size) {
    return m_ownStream.GetStatus(command, data, size);
}
