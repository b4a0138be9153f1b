// The devices of the network configuration store, as the dedicated-NIC setup and driver
// see them: the machine's PCI network adapters (read from /sys/bus/pci/devices and named
// with hardware ids in the "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx&REV_xx" form), and
// adapters of the 8254x model declared in the store, each bridged to a Linux interface
// (a veth end) whose frames it carries.
//
// A device's service is the driver installed for it ("Lanedrive" or none). For PCI
// devices the service is only recorded in the store: nothing here touches a real
// adapter's driver binding.
//
// Layout in the LocalMachine hive:
//   System\CurrentControlSet\Enum\ROOT\NICMODEL\<nnnn>
//       HardwareID (multi-string), DeviceDesc, Bridge (interface), MacAddress (binary, 6),
//       Service (string, may be absent)
//   System\CurrentControlSet\Enum\PCI\<device>\<slot>
//       Service, for PCI devices a driver was installed for
//
// Stateless functions; any thread. Writes are atomic per value; callers that change
// several devices serialise through the network configuration lock (CNetCfg).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kModelHardwareId[] = "PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086&REV_02";
inline constexpr char kModelDescription[] = "Intel(R) PRO/1000 MT Adapter (model)";

struct NET_DEVICE {
    std::string instanceId;                // "ROOT\NICMODEL\0000" or "PCI\...\0000:03:00.0"
    std::vector<std::string> hardwareIds;  // most specific first
    std::string description;
    std::string service;  // installed driver, empty when none
    bool modelled = false;
    std::string bridge;  // modelled: the Linux interface it is bridged to
    uint8_t mac[6] = {};
};

// Every present device: PCI network adapters, then modelled adapters in instance order.
std::vector<NET_DEVICE> ListNetDevices();

// Declares a modelled adapter bridged to interfaceName with a locally administered MAC
// derived from the instance number; false (error says why) when one is bridged there
// already or the store cannot be written.
bool AddModelledAdapter(const std::string& interfaceName, NET_DEVICE* added, std::string& error);
// Removes the modelled adapter bridged to interfaceName; false when there is none.
bool RemoveModelledAdapter(const std::string& interfaceName);
// Records (or with an empty service, clears) the driver of a device.
bool SetDeviceService(const NET_DEVICE& device, const std::string& service);
// Removes a device: a modelled adapter's declaration, or a PCI device's recorded service.
bool RemoveNetDevice(const NET_DEVICE& device);

// For tests: where PCI devices are read (default "/sys/bus/pci/devices"); empty restores.
void SetPciDeviceRoot(const std::string& root);

}  // namespace platform
