// The filter component in the network configuration, as the receive-edge tests, the filter
// manager tests and the filter benchmark set it up (without the setup library's installation
// files). Each call is one write session.
#pragma once

#include <functional>
#include <string>

#include "platform/netcfg/NetCfg.h"
#include "setup/svpathsetup/SVPATHSetup.h"

namespace edgetest {

// Changes the network configuration in one write session; false when it could not.
inline bool ChangeConfiguration(const std::function<bool(platform::CNetCfg&)>& change) {
    platform::CNetCfg configuration;
    if (configuration.Open(platform::CNetCfg::Access::Write, "edge tests") !=
        platform::NetCfgStatus::Ok) {
        return false;
    }
    const bool changed = change(configuration);
    return changed && configuration.Apply() == platform::NetCfgStatus::Ok;
}

// The filter component, bound to every adapter (also those that come later).
inline bool InstallFilter() {
    return ChangeConfiguration([](platform::CNetCfg& configuration) {
        platform::NETCFG_COMPONENT component;
        component.id = svpathsetup::kComponentId;
        component.classGuid = platform::kNetServiceClassGuid;
        component.service = svpathsetup::kServiceName;
        return configuration.InstallComponent(component) == platform::NetCfgStatus::Ok;
    });
}

inline bool RemoveFilter() {
    return ChangeConfiguration([](platform::CNetCfg& configuration) {
        const platform::NetCfgStatus status =
            configuration.RemoveComponent(svpathsetup::kComponentId);
        return status == platform::NetCfgStatus::Ok || status == platform::NetCfgStatus::NotFound;
    });
}

inline bool SetBinding(const std::string& adapter, bool enabled) {
    return ChangeConfiguration([&](platform::CNetCfg& configuration) {
        return configuration.SetBindingEnabled(svpathsetup::kComponentId, adapter, enabled) ==
               platform::NetCfgStatus::Ok;
    });
}

}  // namespace edgetest
