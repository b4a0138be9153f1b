// SVPATHSetup: installs and removes the capture filter (network service component
// "cv_SVPATHd") in the network configuration store, and lists or changes the adapters
// that it is bound to. Portix asks it for the filter's bindings when it lists buses;
// the setup wizard installs, binds and removes through it. Every function returns a
// small result code, 0 on success, and may be called from any thread: the store's lock
// serializes callers across threads and processes, waiting up to 15 s for it.
// Failures also write one "SVPATHSetup: " line to the debug output saying what failed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define SVPATHSETUP_API extern "C" __attribute__((visibility("default")))
#else
#include <uchar.h>
#define SVPATHSETUP_API __attribute__((visibility("default")))
#endif

enum {
    SVPATHSETUP_SUCCESS = 0,
    SVPATHSETUP_ERR_INF_COPY = 1,         // an installation file could not be stored
    SVPATHSETUP_ERR_OPEN = 2,             // the configuration could not be opened
    SVPATHSETUP_ERR_CLASS = 3,            // the service class could not be obtained (unused:
                                          // the store has it built in)
    SVPATHSETUP_ERR_INSTALL = 4,          // installing the component failed
    SVPATHSETUP_ERR_APPLY = 5,            // writing the changes failed
    SVPATHSETUP_ERR_NOT_FOUND = 6,        // the filter component is not installed
    SVPATHSETUP_ERR_COMPONENT_CLASS = 7,  // the component's class is not the service class
    SVPATHSETUP_ERR_REMOVE = 8,           // removing the component failed
    SVPATHSETUP_ERR_BINDINGS = 9,         // the binding paths could not be obtained
    SVPATHSETUP_ERR_BINDING_CHANGE = 10   // enabling or disabling a binding path failed
};

enum { SVPATHSETUP_MODE_APPLY = 0, SVPATHSETUP_MODE_QUERY = 1 };

#define SVPATHSETUP_NAME_CHARS 1024

// One adapter below the filter. The name is the adapter's display name (its
// description cut before " - "), NUL-terminated, cut to 1023 units.
typedef struct SVPATH_BINDING_INFO {
    char16_t name[SVPATHSETUP_NAME_CHARS];
    uint32_t enabled;  // 1: the filter's binding path to this adapter is enabled
} SVPATH_BINDING_INFO;

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(SVPATH_BINDING_INFO) == 2052);
static_assert(offsetof(SVPATH_BINDING_INFO, enabled) == 2048);

namespace svpathsetup {
// The filter's identity in the network configuration, shared with its engine.
inline constexpr char kComponentId[] = "cv_SVPATHd";
inline constexpr char kServiceName[] = "SVPATHD";  // service key: LogMask
inline constexpr char kClientName[] = "Corvane Image Capture Driver Installer";
}  // namespace svpathsetup
#endif

// Stores both installation files (UTF-16 paths) and installs the filter, bound to every
// Ethernet adapter present and to those that appear later. Installing an installed
// filter keeps its bindings.
SVPATHSETUP_API int SVPATHSetupInstall(const char16_t* firstInf, const char16_t* secondInf);

// Removes the filter with its bindings; 0 when it was not installed.
SVPATHSETUP_API int SVPATHSetupUninstall(void);

// Query (mode 1): *count is the capacity of records on entry; at most that many
// records are written, one per adapter below the filter in binding order, and *count
// is set to the number written. With null records nothing is written and *count is
// set to the number of adapters. Apply (mode 0): records holds *count records; each
// adapter whose display name equals a record's name exactly gets its binding enabled
// or disabled as the first such record's flag says; then the changes are written.
SVPATHSETUP_API int SVPATHSetupControlBindings(uint32_t mode, SVPATH_BINDING_INFO* records,
                                               uint32_t* count);
