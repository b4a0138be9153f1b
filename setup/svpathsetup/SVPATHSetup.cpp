#include "setup/svpathsetup/SVPATHSetup.h"

#include <string>
#include <vector>

#include "platform/Trace.h"
#include "platform/netcfg/InfStore.h"
#include "platform/netcfg/NetCfg.h"
#include "setup/svpathsetup/Utf16.h"

using platform::CNetCfg;
using platform::NetCfgStatus;

namespace {

// Longest path the UTF-16 interface accepts, as the system's long paths were limited.
constexpr size_t kMaxPathUnits = 32767;
constexpr size_t kTraceLineSize = 1024;

void Report(const char* function, const std::string& what) {
    platform::TraceLine(platform::TraceCategory::Setup, platform::kTraceFailures, kTraceLineSize,
                        "SVPATHSetup: %s(): %s\n", function, what.c_str());
}

int OpenConfiguration(CNetCfg& config, CNetCfg::Access access, const char* function) {
    if (config.Open(access, svpathsetup::kClientName) != NetCfgStatus::Ok) {
        Report(function, config.LastError());
        return SVPATHSETUP_ERR_OPEN;
    }
    return SVPATHSETUP_SUCCESS;
}

// Finds the filter; a missing one is an answer, not a fault, and is not reported.
NetCfgStatus FindFilter(CNetCfg& config, const char* function,
                        platform::NETCFG_COMPONENT* component = nullptr) {
    const NetCfgStatus status = config.FindComponent(svpathsetup::kComponentId, component);
    if (status != NetCfgStatus::Ok && status != NetCfgStatus::NotFound) {
        Report(function, config.LastError());
    }
    return status;
}

int Commit(CNetCfg& config, const char* function) {
    if (config.Apply() != NetCfgStatus::Ok) {
        Report(function, config.LastError());
        return SVPATHSETUP_ERR_APPLY;
    }
    return SVPATHSETUP_SUCCESS;
}

std::u16string RecordName(const std::string& displayName) {
    return svpathsetup::CutUtf16(svpathsetup::Utf8ToUtf16(displayName), SVPATHSETUP_NAME_CHARS - 1);
}

void FillRecord(SVPATH_BINDING_INFO& record, const platform::NETCFG_BINDING_PATH& path) {
    const std::u16string name = RecordName(path.displayName);
    record = SVPATH_BINDING_INFO{};
    name.copy(record.name, name.size());
    record.enabled = path.enabled ? 1 : 0;
}

const SVPATH_BINDING_INFO* FirstRecordNamed(const SVPATH_BINDING_INFO* records, uint32_t count,
                                            const std::u16string& name) {
    for (uint32_t i = 0; i < count; ++i) {
        if (svpathsetup::FieldText(records[i].name, SVPATHSETUP_NAME_CHARS) == name) {
            return &records[i];
        }
    }
    return nullptr;
}

}  // namespace

SVPATHSETUP_API int SVPATHSetupInstall(const char16_t* firstInf, const char16_t* secondInf) {
    static const char kFunction[] = "SVPATHSetupInstall";
    std::vector<std::string> stored;
    for (const char16_t* inf : {firstInf, secondInf}) {
        std::string path;
        std::string name;
        std::string error;
        if (!svpathsetup::Utf16ToUtf8(inf, kMaxPathUnits, path)) {
            Report(kFunction, "an installation file path is missing or not valid UTF-16");
            return SVPATHSETUP_ERR_INF_COPY;
        }
        if (!platform::CopyInfFile(path, name, error)) {
            Report(kFunction, error);
            return SVPATHSETUP_ERR_INF_COPY;
        }
        stored.push_back(name);
    }
    CNetCfg config;
    if (const int result = OpenConfiguration(config, CNetCfg::Access::Write, kFunction)) {
        return result;
    }
    // The network service class is a fixed record of the store, so obtaining it
    // cannot fail here.
    const platform::NETCFG_COMPONENT filter{svpathsetup::kComponentId,
                                            platform::kNetServiceClassGuid,
                                            svpathsetup::kServiceName, stored, true};
    if (config.InstallComponent(filter) != NetCfgStatus::Ok) {
        Report(kFunction, config.LastError());
        return SVPATHSETUP_ERR_INSTALL;
    }
    return Commit(config, kFunction);
}

SVPATHSETUP_API int SVPATHSetupUninstall(void) {
    static const char kFunction[] = "SVPATHSetupUninstall";
    CNetCfg config;
    if (const int result = OpenConfiguration(config, CNetCfg::Access::Write, kFunction)) {
        return result;
    }
    platform::NETCFG_COMPONENT filter;
    const NetCfgStatus found = FindFilter(config, kFunction, &filter);
    if (found == NetCfgStatus::NotFound) {
        return SVPATHSETUP_SUCCESS;
    }
    if (found != NetCfgStatus::Ok) {
        return SVPATHSETUP_ERR_NOT_FOUND;
    }
    if (filter.classGuid != platform::kNetServiceClassGuid) {
        Report(kFunction, "the component " + filter.id + " has the class \"" + filter.classGuid +
                              "\", not the network service class");
        return SVPATHSETUP_ERR_COMPONENT_CLASS;
    }
    if (config.RemoveComponent(svpathsetup::kComponentId) != NetCfgStatus::Ok) {
        Report(kFunction, config.LastError());
        return SVPATHSETUP_ERR_REMOVE;
    }
    return Commit(config, kFunction);
}

SVPATHSETUP_API int SVPATHSetupControlBindings(uint32_t mode, SVPATH_BINDING_INFO* records,
                                               uint32_t* count) {
    static const char kFunction[] = "SVPATHSetupControlBindings";
    const bool query = mode == SVPATHSETUP_MODE_QUERY;
    if (count == nullptr || (!query && mode != SVPATHSETUP_MODE_APPLY) ||
        (!query && records == nullptr && *count != 0)) {
        Report(kFunction, "mode " + std::to_string(mode) + " with these records is not valid");
        return SVPATHSETUP_ERR_BINDINGS;
    }
    const uint32_t capacity = query ? *count : 0;
    if (query) {
        *count = 0;
    }
    CNetCfg config;
    const CNetCfg::Access access = query ? CNetCfg::Access::Read : CNetCfg::Access::Write;
    if (const int result = OpenConfiguration(config, access, kFunction)) {
        return result;
    }
    if (FindFilter(config, kFunction) != NetCfgStatus::Ok) {
        return SVPATHSETUP_ERR_NOT_FOUND;
    }
    std::vector<platform::NETCFG_BINDING_PATH> paths;
    if (config.GetBindingPaths(svpathsetup::kComponentId, paths) != NetCfgStatus::Ok) {
        Report(kFunction, config.LastError());
        return SVPATHSETUP_ERR_BINDINGS;
    }
    if (query) {
        for (const platform::NETCFG_BINDING_PATH& path : paths) {
            if (records == nullptr) {
                ++*count;
            } else if (*count < capacity) {
                FillRecord(records[(*count)++], path);
            }
        }
        return SVPATHSETUP_SUCCESS;
    }
    for (const platform::NETCFG_BINDING_PATH& path : paths) {
        const SVPATH_BINDING_INFO* record =
            FirstRecordNamed(records, *count, RecordName(path.displayName));
        if (record != nullptr &&
            config.SetBindingEnabled(svpathsetup::kComponentId, path.adapter,
                                     record->enabled != 0) != NetCfgStatus::Ok) {
            Report(kFunction, config.LastError());
            return SVPATHSETUP_ERR_BINDING_CHANGE;
        }
    }
    return Commit(config, kFunction);
}
