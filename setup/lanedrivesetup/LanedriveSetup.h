// LanedriveSetup: installs and removes the dedicated-NIC driver Lanedrive for supported
// 8254x adapters in the network configuration store's devices: the machine's PCI network
// adapters (only recorded: nothing touches a real adapter's driver binding) and adapter
// models declared in the store. Every function returns a small result code and may be
// called from any thread; the store's lock serialises callers across processes.
// Failures also write one "LanedriveSetup: " line to the debug output.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define LANEDRIVESETUP_API extern "C" __attribute__((visibility("default")))
#else
#include <uchar.h>
#define LANEDRIVESETUP_API __attribute__((visibility("default")))
#endif

enum {
    LANEDRIVESETUP_SUCCESS = 0,
    LANEDRIVESETUP_ERR_INF_CLASS = 1,    // the installation file's device class cannot be read
    LANEDRIVESETUP_ERR_DEVICE_LIST = 2,  // unused: the store keeps the devices
    LANEDRIVESETUP_ERR_DEVICE_INFO = 3,  // unused
    LANEDRIVESETUP_ERR_REGISTER = 4,     // the hardware id is not a usable id
    LANEDRIVESETUP_ERR_UPDATE = 5,       // no present device matches, or it cannot be changed
    LANEDRIVESETUP_ERR_ENUMERATE = 7,    // the devices cannot be listed
    LANEDRIVESETUP_ERR_NO_MEMORY = 8,
    LANEDRIVESETUP_ERR_REMOVE = 9,      // a matching device cannot be changed
    LANEDRIVESETUP_ERR_NOT_FOUND = 10,  // no matching device
    LANEDRIVESETUP_HARDWARE_PRESENT = 11,
    LANEDRIVESETUP_HARDWARE_ABSENT = 12,
    LANEDRIVESETUP_DESCRIPTION_PRESENT = 13,
    LANEDRIVESETUP_DESCRIPTION_ABSENT = 14
};

#ifdef __cplusplus
namespace lanedrivesetup {
inline constexpr char kServiceName[] = "Lanedrive";  // service key: LogMask
inline constexpr const char* kSupportedIds[5] = {"PCI\\VEN_8086&DEV_100E", "PCI\\VEN_8086&DEV_107C",
                                                 "PCI\\VEN_8086&DEV_109A", "PCI\\VEN_8086&DEV_10B9",
                                                 "PCI\\VEN_8086&DEV_1079"};
}  // namespace lanedrivesetup
#endif

// Stores the installation file and installs Lanedrive for every present device that has
// hardwareId among its ids (compared without regard to case).
LANEDRIVESETUP_API int LanedriveSetupInstall(const char16_t* infPath, const char16_t* hardwareId);
// Uninstalls Lanedrive from every device with an id beginning with hardwareId (a prefix:
// "PCI\VEN_8086&DEV_100E" also matches ids that continue with a subsystem part). An empty
// prefix matches nothing. 0 when at least one device was changed, else 10.
LANEDRIVESETUP_API int LanedriveSetupUninstall(const char16_t* hardwareId);
// 11 when a present device has an id beginning with hardwareId, else 12.
LANEDRIVESETUP_API int LanedriveSetupIsAvailable(const char16_t* hardwareId);
// 13 when a present device's description equals description exactly, else 14.
LANEDRIVESETUP_API int LanedriveSetupIsInstalled(const char16_t* description);
LANEDRIVESETUP_API int LanedriveSetupRescanAll(void);
// Uninstalls from the five supported adapters and removes the transport layer's memory
// settings ("MemSize", "MemStart" in the user's "Software\Corvane\Portix\Memory").
LANEDRIVESETUP_API int LanedriveSetupRemoveAll(void);
