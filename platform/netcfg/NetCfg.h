// The machine's network configuration: which network components (services such as
// the capture filter) are installed, and which adapters each one is bound to. The
// setup libraries, the wizard, the bus listing and the capture engine all read and
// write it through this class only. It lives in the LocalMachine registry hive, so it
// is root-owned unless LUMENAR_SYSTEM_REGISTRY points elsewhere.
//
// Work happens in sessions. A write session holds the store's lock exclusively (see
// CNetCfgLock) and keeps its changes to itself until Apply writes them; closing a
// session without Apply discards them. A read session holds the lock shared and needs
// no write access, so ordinary users can list bindings.
//
// Binding paths: a component sits above every present Ethernet adapter (loopback
// excluded), one path per adapter, in the adapter provider's order. A path's display
// name is the adapter's description cut before its first " - ", the name that the bus
// list and the wizard show. Each path is enabled or disabled; an adapter with no
// setting of its own, such as one that appeared after installation, takes the
// component's default, which installation sets to "bind". Settings are kept per
// kernel adapter name, so they survive an adapter's absence and a changed alias.
//
// Layout in the LocalMachine hive:
//   System\CurrentControlSet\Control\Network\Components\<id>
//       ComponentId (string, written last: a key without it is no component), Class,
//       Service, InfFiles (multi-string), BindNewAdapters (dword)
//   ...\Components\<id>\Linkage
//       Enabled, Disabled (multi-strings of adapter kernel names)
//   System\CurrentControlSet\Services\<service>
//       the component's service key (its engine reads LogMask there); created at
//       installation, removed with the component
//
// A session belongs to one thread at a time; sessions in several threads or processes
// are serialized by the lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/netcfg/NetCfgLock.h"

namespace platform {

inline constexpr char kNetServiceClassGuid[] = "{4D36E974-E325-11CE-BFC1-08002BE10318}";
inline constexpr char kNetAdapterClassGuid[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

enum class NetCfgStatus { Ok, NotFound, Busy, NoAccess, ReadOnly, Failed };

struct NETCFG_COMPONENT {
    std::string id;                     // "cv_SVPATHd"; compared without regard to case
    std::string classGuid;              // kNetServiceClassGuid for a filter service
    std::string service;                // name of its service key, or empty
    std::vector<std::string> infFiles;  // names in the installation-file store
    bool bindNewAdapters = true;
};

struct NETCFG_BINDING_PATH {
    std::string adapter;      // kernel interface name: the path's identity
    std::string displayName;  // description cut before the first " - "
    bool enabled = false;

    bool operator==(const NETCFG_BINDING_PATH&) const = default;
};

class CNetCfg {
public:
    enum class Access { Read, Write };
    static constexpr uint32_t kDefaultLockTimeoutMs = 15000;

    CNetCfg() = default;
    CNetCfg(const CNetCfg&) = delete;
    CNetCfg& operator=(const CNetCfg&) = delete;

    // Takes the lock in the name of client, waiting up to lockTimeoutMs.
    // Busy: another session kept it; NoAccess: a write session without the right.
    NetCfgStatus Open(Access access, const std::string& client,
                      uint32_t lockTimeoutMs = kDefaultLockTimeoutMs);
    // Discards what was not applied and releases the lock.
    void Close();

    // NotFound when absent or half-written; Failed when the store cannot be read.
    NetCfgStatus FindComponent(const std::string& id, NETCFG_COMPONENT* component = nullptr);
    // Installing a present component keeps it as it is.
    NetCfgStatus InstallComponent(const NETCFG_COMPONENT& component);
    // Removes the component with its binding settings and its service key.
    NetCfgStatus RemoveComponent(const std::string& id);
    NetCfgStatus GetBindingPaths(const std::string& id, std::vector<NETCFG_BINDING_PATH>& paths);
    // Enables or disables the path to adapter (a kernel name), present or not.
    NetCfgStatus SetBindingEnabled(const std::string& id, const std::string& adapter, bool enabled);
    // Writes the session's changes. A failure keeps them pending.
    NetCfgStatus Apply();

    // What failed last, for the caller's message.
    const std::string& LastError() const { return m_error; }

    static std::string ComponentKeyPath(const std::string& id);
    static std::string ServiceKeyPath(const std::string& service);
    static std::string DisplayName(const std::string& description);

private:
    struct COMPONENT_STATE {
        bool installed = false;
        bool dirty = false;
        NETCFG_COMPONENT component;
        std::map<std::string, bool> settings;  // adapter kernel name -> enabled
    };

    NetCfgStatus State(const std::string& id, COMPONENT_STATE*& state);
    NetCfgStatus Load(const std::string& id, COMPONENT_STATE& state);
    NetCfgStatus CheckWritable();
    bool Write(const COMPONENT_STATE& state);
    bool Erase(const COMPONENT_STATE& state);
    NetCfgStatus Fail(NetCfgStatus status, std::string error);

    bool m_open = false;
    Access m_access = Access::Read;
    CNetCfgLock m_lock;
    std::map<std::string, COMPONENT_STATE> m_components;  // by lower-case id
    std::string m_error;
};

}  // namespace platform
