#include "portix/factories/DeviceFactory.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/system/TLC.h"

std::mutex CDeviceFactory::s_cacheLock;
std::map<std::string, CDeviceFactory::CACHE_ENTRY> CDeviceFactory::s_discoveryCache;

namespace {

std::string FieldText(const char (&field)[CDevice::kIdentityTextSize]) {
    return gvcp::GetText(field, sizeof(field));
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
    const uint8_t slot = m_nic->OpenSS(htons(kDiscoveryPort), 0);
    auto discovery = std::make_shared<const CDiscovery>(m_nic, slot, 0, 0);
    if (slot == CNICManager::kInvalidSlot) {
        m_discovery = discovery;  // empty; not cached, so the next call tries again
        return;
    }
    m_nic->CloseSS(slot);
    m_discovery = discovery;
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

std::string CDeviceFactory::FormatDeviceName(const gvcp::DISCOVERY_ACK& ack) {
    uint8_t mac[6];
    ack.GetMac(mac);
    char macText[32];
    std::snprintf(macText, sizeof(macText), "MAC%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1],
                  mac[2], mac[3], mac[4], mac[5]);
    return FieldText(ack.manufacturerName) + "::" + FieldText(ack.modelName) + "::" + macText;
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
    Discover();
    _MAC_ADDR_TAG mac{};
    if (!m_discovery || !ParseDeviceMac(name, mac)) {
        return nullptr;
    }
    const gvcp::DISCOVERY_ACK* found = nullptr;
    for (const gvcp::DISCOVERY_ACK& ack : m_discovery->GetAcks()) {
        uint8_t candidate[6];
        ack.GetMac(candidate);
        if (std::memcmp(candidate, mac.bytes, sizeof(candidate)) == 0) {
            found = &ack;
            break;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    uint32_t deviceIp;  // network order, as the acknowledge carries it
    std::memcpy(&deviceIp, found->currentIp.bytes, sizeof(deviceIp));
    CDevice* device = new (std::nothrow) CDevice(m_nic, deviceIp, &mac, 1);
    if (device == nullptr) {
        return nullptr;
    }
    const std::string version = FieldText(found->deviceVersion);
    device->SetIdentity(FieldText(found->manufacturerName), FieldText(found->modelName), version);
    double microcode = 0;
    double fpga = 0;
    if (ParseVersions(version, microcode, fpga)) {
        device->GetRegisterAccess()->SetMicrocodeVersion(microcode);
        device->GetRegisterAccess()->SetFPGAVersion(fpga);
    }
    // Recorded in the transport-layer object when one is open; none is made for it.
    if (CTLC* tlc = CurrentTLC(); tlc != nullptr && m_nic != nullptr) {
        tlc->SetRegVal(TLC_REGISTER_DRIVER_TYPE_INUSE, static_cast<uint32_t>(m_nic->GetNICType()));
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
