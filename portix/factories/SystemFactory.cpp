/*
 * Lists the network adapters a client can open and, for a chosen name, builds a manager with a
 * device factory on top of it. GetBusNames fills three lists, one per kind, through the installed
 * provider and joins them. OpenShared looks a name up in those same three lists, so a listing has
 * to run before the first open. Managers and factories sit in two parallel vectors that share one
 * index. The mutex is not recursive, so a method that holds it must not call another that locks
 * it.
 */
#include "portix/factories/SystemFactory.h"

#include <cstdlib>
#include <cstring>

#include "portix/errors/ErrorReporter.h"
#include "portix/factories/DeviceFactory.h"
#include "portix/managers/FilterManager.h"
#include "portix/managers/MPManager.h"
#include "portix/protocol/SocketManager.h"

std::vector<std::string> CSystemFactory::m_busFilterList;
std::vector<std::string> CSystemFactory::m_busMPList;
std::vector<std::string> CSystemFactory::m_busSocketList;
std::vector<std::string> CSystemFactory::m_busDriverList;
std::vector<std::string> CSystemFactory::m_busList;
std::vector<CNICManager*> CSystemFactory::m_pNIC;
std::vector<std::shared_ptr<CDeviceFactory>> CSystemFactory::m_deviceFactory;
std::atomic<unsigned long> CSystemFactory::m_Ref{0};
std::mutex CSystemFactory::s_lock;

namespace {

// Just the exact text "1" turns socket buses on; an unset variable or a value such as "true" or
// "01" leaves them out. The environment is read again for each listing.
bool SocketBusesWanted() {
    const char* value = std::getenv("PORTIX_SOCKET_BUSES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// A socket bus: control traffic through the socket manager; it has no image stream, so every
// buffer operation fails.
class CSocketBusManager final : public CSocketManager {
public:
    explicit CSocketBusManager(const char* name) : CSocketManager(name) {}
    int AnnounceBuffer(void*, uint32_t, void*, uintptr_t*) override { return Refuse(); }
    int RevokeBuffer(uintptr_t, void**, void**) override { return Refuse(); }
    int AllocAndAnnounceBuffer(uint32_t, void*, void**, uintptr_t*) override { return Refuse(); }
    int QueueBuffer(uintptr_t) override { return Refuse(); }
    int GetStatus(int, void*, uint32_t*) override { return Refuse(); }
    int GetBufferInfo(uintptr_t, BUF_INFO*, uint32_t*) override { return Refuse(); }
    uint16_t GetNextReqId(uint32_t) override { return 0; }

private:
    // The class name in front of the call selects the base version without virtual dispatch. A
    // plain GetStatus would come back to the override above, which calls Refuse again, without
    // end.
    int Refuse() { return CSocketManager::GetStatus(0u, nullptr, nullptr); }
};

class CSystemBusProvider final : public IBusProvider {
public:
    void ListFilterBuses(std::vector<std::string>& names) override {
        names.clear();  // without the engine the list is left alone: no stale buses
        CFilterManager::GetAdaptersList(names);
    }
    void ListMPBuses(std::vector<std::string>& names) override {
        CMPManager::GetAdaptersList(names);
    }
    void ListSocketBuses(std::vector<std::string>& names) override {
        names.clear();
        if (SocketBusesWanted()) {
            CSocketManager::GetAdaptersList(names);
        }
    }
    CNICManager* CreateFilterManager(const std::string& busName) override {
        // A failed allocation of the object yields null instead of an exception, and OpenShared
        // handles null as a bus that cannot be opened.
        return new (std::nothrow) CFilterManager(busName.c_str());
    }
    CNICManager* CreateMPManager(const std::string& busName) override {
        return new (std::nothrow) CMPManager(busName.c_str());
    }
    CNICManager* CreateSocketManager(const std::string& busName) override {
        return new (std::nothrow) CSocketBusManager(busName.c_str());
    }
};

CSystemBusProvider g_systemProvider;
IBusProvider* g_provider = &g_systemProvider;
TransportSettingsReader g_settings;  // guarded by s_lock

}  // namespace

IBusProvider& SystemBusProvider() {
    return g_systemProvider;
}

void CSystemFactory::SetBusProvider(IBusProvider* provider) {
    std::lock_guard guard(s_lock);
    // Lists built earlier stay as they are, so a new listing should follow a switch; until then
    // OpenShared would ask the new provider for names the old one gave.
    g_provider = provider != nullptr ? provider : &g_systemProvider;
}

void CSystemFactory::SetTransportSettings(TransportSettingsReader reader) {
    std::lock_guard guard(s_lock);
    g_settings = std::move(reader);
}

CSystemFactory::~CSystemFactory() {
    // ReleasePositions locks s_lock itself, so it has to finish before the guard below is taken.
    ReleasePositions();
    std::lock_guard guard(s_lock);
    m_busList.clear();
}

void CSystemFactory::GetBusNames(std::vector<std::string>** out) {
    std::lock_guard guard(s_lock);
    m_busList.clear();
    g_provider->ListFilterBuses(m_busFilterList);
    g_provider->ListMPBuses(m_busMPList);
    g_provider->ListSocketBuses(m_busSocketList);
    // The order of these joins must match the list order in OpenShared, which counts positions
    // through it. With two filter buses, one dedicated NIC and one socket bus, the socket bus has
    // position 3.
    m_busList.insert(m_busList.end(), m_busFilterList.begin(), m_busFilterList.end());
    m_busList.insert(m_busList.end(), m_busMPList.begin(), m_busMPList.end());
    m_busList.insert(m_busList.end(), m_busSocketList.begin(), m_busSocketList.end());
    if (out != nullptr) {
        *out = &m_busList;
    }
}

std::vector<std::string> CSystemFactory::RebuildBusNames() {
    // The listing locks and unlocks on its own, so the copy needs a second lock. If another thread
    // rebuilds in between, the copy shows that newer list.
    GetBusNames(nullptr);
    std::lock_guard guard(s_lock);
    return m_busList;
}

CDeviceFactory* CSystemFactory::Open(const std::string* busName) {
    if (busName == nullptr) {
        return nullptr;
    }
    // The temporary shared pointer ends here; the raw pointer outlives it because m_deviceFactory
    // keeps a reference of its own.
    return OpenShared(*busName).get();
}

std::shared_ptr<CDeviceFactory> CSystemFactory::OpenShared(const std::string& busName) {
    std::lock_guard guard(s_lock);
    // Positions run through the filter list, then the dedicated-NIC list, then the socket list.
    enum class Kind { Filter, MP, Socket };
    size_t position = 0;
    bool found = false;
    Kind kind = Kind::Filter;
    for (const auto& [list, listKind] :
         {std::pair{&m_busFilterList, Kind::Filter}, std::pair{&m_busMPList, Kind::MP},
          std::pair{&m_busSocketList, Kind::Socket}}) {
        for (const std::string& name : *list) {
            // The break skips the increment, so position stays on the match. A name found in two
            // lists goes to the earlier list.
            if (name == busName) {
                found = true;
                kind = listKind;
                break;
            }
            ++position;
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        return nullptr;
    }
    CNICManager* manager = kind == Kind::Filter ? g_provider->CreateFilterManager(busName)
                           : kind == Kind::MP   ? g_provider->CreateMPManager(busName)
                                                : g_provider->CreateSocketManager(busName);
    // Both vectors grow together, so one index fits both. Opening position 3 first gives each of
    // them four entries, with 0 to 2 empty.
    if (m_pNIC.size() <= position) {
        m_pNIC.resize(position + 1, nullptr);
        m_deviceFactory.resize(position + 1);
    }
    // The previous manager and factory of this position go; whatever still uses them (a
    // factory held by a caller, open devices) holds its own reference.
    m_deviceFactory[position].reset();
    if (m_pNIC[position] != nullptr) {
        m_pNIC[position]->Release();
    }
    // The manager is stored even if it proves invalid below; the position then has no factory, and
    // CountPositions still counts it.
    m_pNIC[position] = manager;
    if (manager != nullptr) {
        manager->SetTransportSettings(g_settings);
    }
    if (manager != nullptr && manager->IsValid() != 0) {
        // This reference belongs to the factory: the count goes from 1, held by the position, to
        // 2. If the factory cannot be allocated, it is given back at once.
        manager->AddRef();
        CDeviceFactory* factory = new (std::nothrow) CDeviceFactory(manager, busName);
        if (factory == nullptr) {
            manager->Release();
        } else {
            m_deviceFactory[position] =
                std::shared_ptr<CDeviceFactory>(factory, [manager](CDeviceFactory* f) {
                    // The factory goes first because it was built on this manager. The deleter may
                    // run long after the position has taken another manager, hence the captured
                    // pointer instead of a look into m_pNIC.
                    delete f;
                    manager->Release();
                });
        }
    }
    // Runs for a null or invalid manager too, so callers have to judge the open by the returned
    // pointer.
    GetErrorReporter().ClearError();
    return m_deviceFactory[position];
}

void CSystemFactory::ReleasePositionsLocked() {
    // Needs s_lock held. Factory destructors can run inside this loop, so they must not call back
    // into a method that locks.
    for (size_t i = 0; i < m_pNIC.size(); ++i) {
        m_deviceFactory[i].reset();
        if (m_pNIC[i] != nullptr) {
            m_pNIC[i]->Release();
            m_pNIC[i] = nullptr;
        }
    }
    m_pNIC.clear();
    m_deviceFactory.clear();
}

void CSystemFactory::ReleasePositions() {
    std::lock_guard guard(s_lock);
    ReleasePositionsLocked();
}

size_t CSystemFactory::CountPositions() {
    std::lock_guard guard(s_lock);
    size_t count = 0;
    for (CNICManager* manager : m_pNIC) {
        count += manager != nullptr ? 1 : 0;
    }
    return count;
}

unsigned long CSystemFactory::AddRef() {
    return ++m_Ref;
}

unsigned long CSystemFactory::Release() {
    if (m_Ref.load() == 0) {
        return 0;
    }
    const unsigned long remaining = --m_Ref;
    if (remaining == 0) {
        // The object must come from new. The destructor empties the shared positions, and the
        // count to return is already in a local, as no member may be used after this.
        delete this;
    }
    return remaining;
}
