#include "platform/netcfg/NetDevices.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/FileDescriptor.h"
#include "platform/Registry.h"

namespace platform {

namespace {

constexpr char kModelRoot[] = "System\\CurrentControlSet\\Enum\\ROOT\\NICMODEL";
constexpr char kPciRoot[] = "System\\CurrentControlSet\\Enum\\PCI";
constexpr uint32_t kPciNetworkClass = 0x02;

std::mutex s_rootLock;
std::string s_pciRoot = "/sys/bus/pci/devices";

std::string PciRoot() {
    std::lock_guard<std::mutex> guard(s_rootLock);
    return s_pciRoot;
}

// A sysfs attribute such as "0x8086"; 0 when absent or unreadable.
uint32_t ReadHex(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) {
        return 0;
    }
    try {
        return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return 0;
    }
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The PCI slot names are part of the instance id; they must not name a key path outside
// the device's own key.
bool SafeSlot(const std::string& slot) {
    return !slot.empty() && slot.size() < 64 && std::all_of(slot.begin(), slot.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
    });
}

std::string PciServiceKey(const NET_DEVICE& device) {
    // instanceId: "PCI\<device>\<slot>"
    return std::string("System\\CurrentControlSet\\Enum\\") + device.instanceId;
}

void ListPciDevices(std::vector<NET_DEVICE>& devices) {
    const std::string root = PciRoot();
    const CDirectoryStream directory(opendir(root.c_str()));
    if (directory == nullptr) {
        return;
    }
    std::vector<std::string> slots;
    while (dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (SafeSlot(name) && name != "." && name != "..") {
            slots.push_back(name);
        }
    }
    std::sort(slots.begin(), slots.end());
    for (const std::string& slot : slots) {
        const std::string base = root + "/" + slot + "/";
        if (ReadHex(base + "class") >> 16 != kPciNetworkClass) {
            continue;
        }
        const uint32_t vendor = ReadHex(base + "vendor");
        const uint32_t deviceId = ReadHex(base + "device");
        const uint32_t subsystem =
            ReadHex(base + "subsystem_device") << 16 | ReadHex(base + "subsystem_vendor");
        const uint32_t revision = ReadHex(base + "revision");
        NET_DEVICE device;
        const std::string plain = "PCI\\VEN_" + Hex(vendor, 4) + "&DEV_" + Hex(deviceId, 4);
        const std::string withSubsystem = plain + "&SUBSYS_" + Hex(subsystem, 8);
        device.hardwareIds = {withSubsystem + "&REV_" + Hex(revision, 2), withSubsystem, plain};
        device.instanceId = plain.substr(0, 3) + "\\" + plain.substr(4) + "\\" + slot;
        device.description = "PCI network adapter " + slot;
        if (auto key = CRegistryKey::Open(Hive::LocalMachine, PciServiceKey(device), false)) {
            key->QueryString("Service", device.service);
        }
        devices.push_back(std::move(device));
    }
}

void ListModelledDevices(std::vector<NET_DEVICE>& devices) {
    auto root = CRegistryKey::Open(Hive::LocalMachine, kModelRoot, false);
    if (!root) {
        return;
    }
    std::vector<std::string> names = root->SubkeyNames();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto key =
            CRegistryKey::Open(Hive::LocalMachine, std::string(kModelRoot) + "\\" + name, false);
        if (!key) {
            continue;
        }
        NET_DEVICE device;
        device.modelled = true;
        device.instanceId = std::string("ROOT\\NICMODEL\\") + name;
        std::vector<uint8_t> mac;
        if (!key->QueryMultiString("HardwareID", device.hardwareIds) ||
            !key->QueryString("Bridge", device.bridge) || !key->QueryBinary("MacAddress", mac) ||
            mac.size() != sizeof device.mac) {
            continue;  // half-written: not a device
        }
        std::copy(mac.begin(), mac.end(), device.mac);
        key->QueryString("DeviceDesc", device.description);
        key->QueryString("Service", device.service);
        devices.push_back(std::move(device));
    }
}

}  // namespace

void SetPciDeviceRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(s_rootLock);
    s_pciRoot = root.empty() ? "/sys/bus/pci/devices" : root;
}

std::vector<NET_DEVICE> ListNetDevices() {
    std::vector<NET_DEVICE> devices;
    ListPciDevices(devices);
    ListModelledDevices(devices);
    return devices;
}

bool AddModelledAdapter(const std::string& interfaceName, NET_DEVICE* added, std::string& error) {
    if (interfaceName.empty() || interfaceName.size() > 15 ||
        interfaceName.find_first_of("/\\ ") != std::string::npos) {
        error = "\"" + interfaceName + "\" is not an interface name";
        return false;
    }
    std::vector<NET_DEVICE> existing;
    ListModelledDevices(existing);
    uint32_t number = 0;
    for (const NET_DEVICE& device : existing) {
        if (device.bridge == interfaceName) {
            error = "an adapter model is bridged to \"" + interfaceName + "\" already";
            return false;
        }
    }
    auto root = CRegistryKey::Open(Hive::LocalMachine, kModelRoot, true);
    if (!root) {
        error = "the network configuration store cannot be written";
        return false;
    }
    const std::vector<std::string> names = root->SubkeyNames();
    while (std::find(names.begin(), names.end(), Hex(number, 4)) != names.end()) {
        ++number;
    }
    const std::string name = Hex(number, 4);
    auto key = CRegistryKey::Open(Hive::LocalMachine, std::string(kModelRoot) + "\\" + name, true);
    // Locally administered, unicast: 02:4C:4D:00:<instance>.
    const std::vector<uint8_t> mac = {
        0x02, 0x4C, 0x4D, 0x00, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    const std::vector<std::string> ids = {
        kModelHardwareId, "PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086", "PCI\\VEN_8086&DEV_100E"};
    if (!key || !key->SetString("DeviceDesc", kModelDescription) ||
        !key->SetString("Bridge", interfaceName) || !key->SetBinary("MacAddress", mac) ||
        !key->SetMultiString("HardwareID", ids)) {  // written last: marks the device complete
        error = "the network configuration store cannot be written";
        CRegistryKey::DeleteKey(Hive::LocalMachine, std::string(kModelRoot) + "\\" + name);
        return false;
    }
    if (added != nullptr) {
        added->instanceId = std::string("ROOT\\NICMODEL\\") + name;
        added->hardwareIds = ids;
        added->description = kModelDescription;
        added->modelled = true;
        added->bridge = interfaceName;
        std::copy(mac.begin(), mac.end(), added->mac);
    }
    return true;
}

bool RemoveModelledAdapter(const std::string& interfaceName) {
    std::vector<NET_DEVICE> existing;
    ListModelledDevices(existing);
    for (const NET_DEVICE& device : existing) {
        if (device.bridge == interfaceName) {
            return RemoveNetDevice(device);
        }
    }
    return false;
}

bool SetDeviceService(const NET_DEVICE& device, const std::string& service) {
    const std::string path =
        device.modelled ? std::string("System\\CurrentControlSet\\Enum\\") + device.instanceId
                        : PciServiceKey(device);
    auto key = CRegistryKey::Open(Hive::LocalMachine, path, !service.empty());
    if (!key) {
        return service.empty();
    }
    if (service.empty()) {
        return key->QueryType("Service") == RegType::None || key->DeleteValue("Service");
    }
    return key->SetString("Service", service);
}

bool RemoveNetDevice(const NET_DEVICE& device) {
    const std::string path = std::string("System\\CurrentControlSet\\Enum\\") + device.instanceId;
    if (device.modelled) {
        return CRegistryKey::DeleteKey(Hive::LocalMachine, path);
    }
    CRegistryKey::DeleteKey(Hive::LocalMachine, path);
    return true;
}

}  // namespace platform
