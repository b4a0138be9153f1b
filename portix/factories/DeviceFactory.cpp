#include "portix/factories/DeviceFactory.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "gev/MacText.h"
#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/protocol/DeviceRegisterAccess.h"

std::mutex CDeviceFactory::s_cacheLock;
std::map<std::string, CDeviceFactory::CACHE_ENTRY> CDeviceFactory::s_discoveryCache;
std::map<std::string, std::vector<CDeviceFactory::TARGET_ENTRY>> CDeviceFactory::s_targetCache;

namespace {

std::string FieldText(const char (&field)[CDevice::kIdentityTextSize]) {
    return gvcp::GetText(field, sizeof(field));
}

// Unicast answers remembered per bus at most; the oldest go first.
constexpr size_t kMaxTargetEntries = 64;
constexpr uint8_t kNoMac[6] = {};

bool HasNoMac(const gvcp::DISCOVERY_ACK& record) {
    uint8_t mac[6];
    record.GetMac(mac);
    return std::memcmp(mac, kNoMac, sizeof(mac)) == 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The number that follows marker in text, read as a decimal number; false when the marker is
// missing or no number follows.
bool NumberAfter(const std::string& text, const char* marker, double& value) {
    size_t at = text.find(marker);
    if (at == std::string::npos) {
        return false;
    }
    at += std::strlen(marker);
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    // Locale-independent, unlike strtod under a program that set a locale.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    return error == std::errc();
}

}  // namespace

CDeviceFactory::CDeviceFactory(CNICManager* manager, std::string busName)
    : m_nic(manager), m_busName(std::move(busName)) {}

CDeviceFactory::~CDeviceFactory() = default;

void CDeviceFactory::ClearDiscoveryCache() {
    std::lock_guard guard(s_cacheLock);
    s_discoveryCache.clear();
    s_targetCache.clear();
}

void CDeviceFactory::Discover() {
    std::lock_guard guard(s_cacheLock);
    auto cached = s_discoveryCache.find(m_busName);
    if (cached != s_discoveryCache.end()) {
        if (platform::Clock().GetTickCount() - cached->second.tick < kCacheLifetimeMs) {
            m_discovery = cached->second.discovery;
            return;
        }
        s_discoveryCache.erase(cached);
    }
    m_discovery.reset();
    if (m_nic == nullptr) {
        return;
    }
    // A port of its own: cameras answer the request's source port, so discoveries of other
    // threads and processes, each on its own port, never take each other's answers.
    CControlPort port(m_nic);
    auto discovery = std::make_shared<const CDiscovery>(m_nic, port.Slot(), 0, 0);
    m_discovery = discovery;
    if (!port.IsOpen()) {
        return;  // empty; not cached, so the next call tries again
    }
    s_discoveryCache[m_busName] = CACHE_ENTRY{platform::Clock().GetTickCount(), discovery};
}

uint32_t CDeviceFactory::GetNumDevices() {
    ClearDiscoveryCache();
    Discover();
    return m_discovery ? m_discovery->GetCount() : 0;
}

std::vector<std::string> CDeviceFactory::GetDeviceNames() {
    Discover();
    std::vector<std::string> names;
    if (m_discovery) {
        for (const gvcp::DISCOVERY_ACK& ack : m_discovery->GetAcks()) {
            names.push_back(FormatDeviceName(ack));
        }
    }
    return names;
}

bool CDeviceFactory::DiscoverTarget(uint32_t ip, std::string& name) {
    if (m_nic == nullptr || ip == 0 || ip == CDiscovery::kLimitedBroadcast) {
        return false;
    }
    CControlPort port(m_nic);
    if (!port.IsOpen()) {
        return false;
    }
    const CDiscovery discovery(m_nic, port.Slot(), 0, ip);
    const auto& records = discovery.GetAcks();
    // The target's own answer; a camera answering for another address (a second interface)
    // is taken only when nothing else came.
    size_t chosen = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (discovery.GetIPs()[i] == ip) {
            chosen = i;
            break;
        }
    }
    if (records.empty()) {
        return false;
    }
    const gvcp::DISCOVERY_ACK& record = records[chosen];
    std::lock_guard guard(s_cacheLock);
    std::vector<TARGET_ENTRY>& entries = s_targetCache[m_busName];
    std::erase_if(entries, [&](const TARGET_ENTRY& entry) {
        return CDiscovery::SameDevice(entry.record, record);
    });
    if (entries.size() >= kMaxTargetEntries) {
        entries.erase(entries.begin());
    }
    entries.push_back(TARGET_ENTRY{platform::Clock().GetTickCount(), record});
    name = FormatDeviceName(record);
    return true;
}

bool CDeviceFactory::FindTargeted(const char* name, gvcp::DISCOVERY_ACK& record) const {
    std::lock_guard guard(s_cacheLock);
    const auto bus = s_targetCache.find(m_busName);
    if (bus == s_targetCache.end()) {
        return false;
    }
    const uint32_t now = platform::Clock().GetTickCount();
    std::erase_if(bus->second,
                  [&](const TARGET_ENTRY& entry) { return now - entry.tick >= kCacheLifetimeMs; });
    for (auto entry = bus->second.rbegin(); entry != bus->second.rend(); ++entry) {
        if (NameMatches(name, entry->record)) {
            record = entry->record;
            return true;
        }
    }
    return false;
}

bool CDeviceFactory::FindDiscovered(const char* name, gvcp::DISCOVERY_ACK& record) const {
    if (!m_discovery) {
        return false;
    }
    for (const gvcp::DISCOVERY_ACK& ack : m_discovery->GetAcks()) {
        if (NameMatches(name, ack)) {
            record = ack;
            return true;
        }
    }
    return false;
}

bool CDeviceFactory::FindRecord(const char* name, gvcp::DISCOVERY_ACK& record) {
    _MAC_ADDR_TAG mac{};
    if (!ParseDeviceMac(name, mac)) {
        return false;
    }
    if (FindTargeted(name, record)) {
        return true;
    }
    Discover();
    return FindDiscovered(name, record);
}

uint16_t CDeviceFactory::ProbeControl(const gvcp::DISCOVERY_ACK& record, uint32_t* privilege) {
    CControlPort port(m_nic);
    if (!port.IsOpen()) {
        return GVCP_HELD_NO_MSG;
    }
    // One attempt: a camera that is there answers within one timeout.
    const GVCP_LIMITS limits{m_nic->GetSetting(TLC_REGISTER_COMM_TIMEOUT), 1};
    uint32_t address = gvcp::bootstrap::CCP;
    uint32_t value = 0;
    const CReadReg read(m_nic, port.Slot(), htonl(record.currentIp.Get()), &address, &value,
                        nullptr, 1, gvcp::kFlagAckRequired, GvcpDevicePort(), limits);
    if (read.GetStatus() == 0 && read.GetCount() == 1 && privilege != nullptr) {
        *privilege = ntohl(value);
    }
    return read.GetStatus();
}

std::string CDeviceFactory::FormatDeviceName(const gvcp::DISCOVERY_ACK& ack) {
    uint8_t mac[6];
    ack.GetMac(mac);
    const std::string macText = "MAC" + ethframe::FormatMac(mac);
    std::string address;
    if (HasNoMac(ack)) {
        // Several such cameras would share one name: their addresses tell them apart.
        const uint32_t ip = ack.currentIp.Get();
        char ipText[32];
        std::snprintf(ipText, sizeof(ipText), "IP%u.%u.%u.%u::", ip >> 24, (ip >> 16) & 0xFF,
                      (ip >> 8) & 0xFF, ip & 0xFF);
        address = ipText;
    }
    return FieldText(ack.manufacturerName) + "::" + FieldText(ack.modelName) + "::" + address +
           macText;
}

bool CDeviceFactory::NameMatches(const char* name, const gvcp::DISCOVERY_ACK& record) {
    _MAC_ADDR_TAG mac{};
    if (!ParseDeviceMac(name, mac)) {
        return false;
    }
    uint8_t recordMac[6];
    record.GetMac(recordMac);
    if (std::memcmp(recordMac, mac.bytes, sizeof(recordMac)) != 0) {
        return false;
    }
    if (!HasNoMac(record)) {
        return true;
    }
    // "...::IPa.b.c.d::MAC00:00:00:00:00:00": the address decides; a name without one
    // takes the first camera without MAC.
    const std::string_view head(name, std::strlen(name) - kMacTextLength);
    constexpr std::string_view kIpMark = "::IP";
    constexpr std::string_view kMacMark = "::MAC";
    const size_t at = head.rfind(kIpMark);
    if (at == std::string_view::npos || !head.ends_with(kMacMark) ||
        at + kIpMark.size() > head.size() - kMacMark.size()) {
        return true;
    }
    const std::string ipText(
        head.substr(at + kIpMark.size(), head.size() - kMacMark.size() - at - kIpMark.size()));
    in_addr parsed{};
    return inet_pton(AF_INET, ipText.c_str(), &parsed) == 1 &&
           ntohl(parsed.s_addr) == record.currentIp.Get();
}

bool CDeviceFactory::ParseDeviceMac(const char* name, _MAC_ADDR_TAG& mac) {
    if (name == nullptr) {
        return false;
    }
    const size_t length = std::strlen(name);
    if (length < kMacTextLength) {
        return false;
    }
    const char* text = name + length - kMacTextLength;
    for (size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(text[3 * i]);
        const int low = HexDigit(text[3 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        mac.bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool CDeviceFactory::ParseVersions(const std::string& version, double& microcode, double& fpga) {
    double uc = 0;
    double fp = 0;
    if (!NumberAfter(version, "uC:v", uc) || !NumberAfter(version, "FPGA:v", fp)) {
        return false;
    }
    microcode = uc;
    fpga = fp;
    return true;
}

CDevice* CDeviceFactory::Open(const char* name) {
    gvcp::DISCOVERY_ACK record;
    if (!FindRecord(name, record)) {
        return nullptr;
    }
    _MAC_ADDR_TAG mac{};
    record.GetMac(mac.bytes);
    uint32_t deviceIp;  // network order, as the acknowledge carries it
    std::memcpy(&deviceIp, record.currentIp.bytes, sizeof(deviceIp));
    CDevice* device = new (std::nothrow) CDevice(m_nic, deviceIp, &mac, 1);
    if (device == nullptr) {
        return nullptr;
    }
    const std::string version = FieldText(record.deviceVersion);
    device->SetIdentity(FieldText(record.manufacturerName), FieldText(record.modelName), version);
    double microcode = 0;
    double fpga = 0;
    if (ParseVersions(version, microcode, fpga)) {
        device->GetRegisterAccess()->SetMicrocodeVersion(microcode);
        device->GetRegisterAccess()->SetFPGAVersion(fpga);
    }
    return device;
}

int CDeviceFactory::IsLinkUp() {
    return m_nic != nullptr ? m_nic->IsLinkUp() : 0;
}

void CDeviceFactory::ForceNicInit() {
    if (m_nic != nullptr) {
        m_nic->ForceNicInit();
    }
}

int CDeviceFactory::IsLinkingInProgress() {
    if (m_nic == nullptr || m_nic->IsLinkUp() == 0) {
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    SYSTEMTIME time{};
    time.wYear = static_cast<uint16_t>(utc.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    time.wDay = static_cast<uint16_t>(utc.tm_mday);
    time.wHour = static_cast<uint16_t>(utc.tm_hour);
    time.wMinute = static_cast<uint16_t>(utc.tm_min);
    time.wSecond = static_cast<uint16_t>(utc.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(millis);
    return m_nic->StillEstablishingLinkTime(time) != 0 ? 1 : 0;
}

uint64_t CDeviceFactory::GetAllocatedMemory() {
    return m_nic != nullptr ? m_nic->GetMemoryAllocation() : 0;
}
