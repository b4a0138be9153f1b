#include "platform/netcfg/NetCfg.h"

#include <optional>

#include "platform/Adapters.h"
#include "platform/Registry.h"

namespace platform {
namespace {

constexpr char kComponentsKey[] = "System\\CurrentControlSet\\Control\\Network\\Components";
constexpr char kServicesKey[] = "System\\CurrentControlSet\\Services";
constexpr char kLinkageKey[] = "Linkage";

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A name that makes exactly one key below its parent.
bool IsKeyName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

bool KeyExists(const std::string& path) {
    return CRegistryKey::Open(Hive::LocalMachine, path, false).has_value();
}

bool DeleteKeyIfPresent(const std::string& path) {
    return !KeyExists(path) || CRegistryKey::DeleteKey(Hive::LocalMachine, path);
}

std::vector<std::string> QueryList(const CRegistryKey& key, const char* name) {
    std::vector<std::string> values;
    if (!key.QueryMultiString(name, values)) {
        values.clear();
    }
    return values;
}

}  // namespace

std::string CNetCfg::ComponentKeyPath(const std::string& id) {
    return std::string(kComponentsKey) + "\\" + id;
}

std::string CNetCfg::ServiceKeyPath(const std::string& service) {
    return std::string(kServicesKey) + "\\" + service;
}

std::string CNetCfg::DisplayName(const std::string& description) {
    return description.substr(0, description.find(" - "));
}

NetCfgStatus CNetCfg::Open(Access access, const std::string& client, uint32_t lockTimeoutMs) {
    Close();
    const CNetCfgLock::Mode mode =
        access == Access::Write ? CNetCfgLock::Mode::Exclusive : CNetCfgLock::Mode::Shared;
    switch (m_lock.Acquire(mode, client, lockTimeoutMs, m_error)) {
        case CNetCfgLock::Result::Acquired:
            break;
        case CNetCfgLock::Result::TimedOut:
            return NetCfgStatus::Busy;
        case CNetCfgLock::Result::NoAccess:
            return NetCfgStatus::NoAccess;
        case CNetCfgLock::Result::Failed:
            return NetCfgStatus::Failed;
    }
    m_open = true;
    m_access = access;
    m_error.clear();
    return NetCfgStatus::Ok;
}

void CNetCfg::Close() {
    m_components.clear();
    m_lock.Release();
    m_open = false;
}

NetCfgStatus CNetCfg::Fail(NetCfgStatus status, std::string error) {
    m_error = std::move(error);
    return status;
}

NetCfgStatus CNetCfg::CheckWritable() {
    if (!m_open) {
        return Fail(NetCfgStatus::Failed, "the network configuration is not open");
    }
    if (m_access != Access::Write) {
        return Fail(NetCfgStatus::ReadOnly, "the network configuration was opened for reading");
    }
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::Load(const std::string& id, COMPONENT_STATE& state) {
    state = COMPONENT_STATE{};
    state.component.id = id;
    const std::string path = ComponentKeyPath(id);
    const std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::LocalMachine, path, false);
    std::string storedId;
    if (!key || !key->QueryString("ComponentId", storedId)) {
        return NetCfgStatus::Ok;
    }
    NETCFG_COMPONENT& component = state.component;
    component.id = storedId;
    key->QueryString("Class", component.classGuid);
    key->QueryString("Service", component.service);
    component.infFiles = QueryList(*key, "InfFiles");
    uint32_t bindNew = 1;
    key->QueryDword("BindNewAdapters", bindNew);
    component.bindNewAdapters = bindNew != 0;
    if (const std::optional<CRegistryKey> linkage =
            CRegistryKey::Open(Hive::LocalMachine, path + "\\" + kLinkageKey, false)) {
        for (const std::string& adapter : QueryList(*linkage, "Enabled")) {
            state.settings[adapter] = true;
        }
        for (const std::string& adapter : QueryList(*linkage, "Disabled")) {
            state.settings[adapter] = false;
        }
    }
    state.installed = true;
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::State(const std::string& id, COMPONENT_STATE*& state) {
    state = nullptr;
    if (!m_open) {
        return Fail(NetCfgStatus::Failed, "the network configuration is not open");
    }
    if (!IsKeyName(id)) {
        return Fail(NetCfgStatus::NotFound, "\"" + id + "\" is not a component id");
    }
    const std::string key = AsciiLower(id);
    auto found = m_components.find(key);
    if (found == m_components.end()) {
        COMPONENT_STATE loaded;
        const NetCfgStatus status = Load(id, loaded);
        if (status != NetCfgStatus::Ok) {
            return status;
        }
        found = m_components.emplace(key, std::move(loaded)).first;
    }
    state = &found->second;
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::FindComponent(const std::string& id, NETCFG_COMPONENT* component) {
    COMPONENT_STATE* state = nullptr;
    const NetCfgStatus status = State(id, state);
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    if (!state->installed) {
        return Fail(NetCfgStatus::NotFound, "the component " + id + " is not installed");
    }
    if (component != nullptr) {
        *component = state->component;
    }
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::InstallComponent(const NETCFG_COMPONENT& component) {
    NetCfgStatus status = CheckWritable();
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    if (!IsKeyName(component.id) || (!component.service.empty() && !IsKeyName(component.service))) {
        return Fail(NetCfgStatus::Failed, "invalid component id \"" + component.id +
                                              "\" or service \"" + component.service + "\"");
    }
    COMPONENT_STATE* state = nullptr;
    status = State(component.id, state);
    if (status != NetCfgStatus::Ok || state->installed) {
        return status;
    }
    state->component = component;
    state->settings.clear();
    state->installed = true;
    state->dirty = true;
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::RemoveComponent(const std::string& id) {
    NetCfgStatus status = CheckWritable();
    if (status == NetCfgStatus::Ok) {
        status = FindComponent(id);
    }
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    COMPONENT_STATE* state = nullptr;
    State(id, state);
    state->installed = false;
    state->settings.clear();
    state->dirty = true;
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::GetBindingPaths(const std::string& id,
                                      std::vector<NETCFG_BINDING_PATH>& paths) {
    paths.clear();
    const NetCfgStatus status = FindComponent(id);
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    COMPONENT_STATE* state = nullptr;
    State(id, state);
    for (const ADAPTER_INFO& adapter : Adapters().List()) {
        if (!adapter.ethernet || adapter.loopback) {
            continue;
        }
        const auto setting = state->settings.find(adapter.name);
        const bool enabled =
            setting != state->settings.end() ? setting->second : state->component.bindNewAdapters;
        paths.push_back(
            NETCFG_BINDING_PATH{adapter.name, DisplayName(adapter.description), enabled});
    }
    return NetCfgStatus::Ok;
}

NetCfgStatus CNetCfg::SetBindingEnabled(const std::string& id, const std::string& adapter,
                                        bool enabled) {
    NetCfgStatus status = CheckWritable();
    if (status == NetCfgStatus::Ok) {
        status = FindComponent(id);
    }
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    if (adapter.empty()) {
        return Fail(NetCfgStatus::Failed, "no adapter name given");
    }
    COMPONENT_STATE* state = nullptr;
    State(id, state);
    state->settings[adapter] = enabled;
    state->dirty = true;
    return NetCfgStatus::Ok;
}

bool CNetCfg::Write(const COMPONENT_STATE& state) {
    const NETCFG_COMPONENT& component = state.component;
    const std::string path = ComponentKeyPath(component.id);
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
    for (const auto& [adapter, on] : state.settings) {
        (on ? enabled : disabled).push_back(adapter);
    }
    std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::LocalMachine, path, true);
    std::optional<CRegistryKey> linkage =
        CRegistryKey::Open(Hive::LocalMachine, path + "\\" + kLinkageKey, true);
    if (!key || !linkage || !key->SetString("Class", component.classGuid) ||
        !key->SetString("Service", component.service) ||
        !key->SetMultiString("InfFiles", component.infFiles) ||
        !key->SetDword("BindNewAdapters", component.bindNewAdapters ? 1 : 0) ||
        !linkage->SetMultiString("Enabled", enabled) ||
        !linkage->SetMultiString("Disabled", disabled)) {
        return false;
    }
    if (!component.service.empty() &&
        !CRegistryKey::Open(Hive::LocalMachine, ServiceKeyPath(component.service), true)) {
        return false;
    }
    return key->SetString("ComponentId", component.id);
}

bool CNetCfg::Erase(const COMPONENT_STATE& state) {
    const NETCFG_COMPONENT& component = state.component;
    // The component key goes first: without it the service key is an orphan, never a
    // half-removed component.
    return DeleteKeyIfPresent(ComponentKeyPath(component.id)) &&
           (component.service.empty() || DeleteKeyIfPresent(ServiceKeyPath(component.service)));
}

NetCfgStatus CNetCfg::Apply() {
    const NetCfgStatus status = CheckWritable();
    if (status != NetCfgStatus::Ok) {
        return status;
    }
    for (auto& [key, state] : m_components) {
        if (!state.dirty) {
            continue;
        }
        if (!(state.installed ? Write(state) : Erase(state))) {
            return Fail(NetCfgStatus::Failed, "cannot write the component " + state.component.id +
                                                  " to the network configuration at " +
                                                  RegistryRoot(Hive::LocalMachine));
        }
        state.dirty = false;
    }
    return NetCfgStatus::Ok;
}

}  // namespace platform
