// CSystemFactory: knows the buses (network adapters the transport layer can use) and turns a
// bus name into a device factory bound to a freshly built adapter manager.
//
// Buses, in position order: filter buses ("Filter\" + adapter description, adapters bound to
// the filter capture engine), then dedicated-NIC buses ("Hyperlane I\Adapter %u"), then, only
// when PORTIX_SOCKET_BUSES=1 is set in the environment, plain socket buses ("Socket\" +
// description: control traffic only, no image stream; a diagnostic aid for machines without
// the capture engine). A bus's position is its index in m_busList.
//
// Ownership: all state is static. Each position holds the adapter manager and the device
// factory of the latest Open of that bus; a new Open replaces both, releasing the previous
// ones. Managers are reference-counted: the position holds one reference, every device factory
// one, and the transport-layer object takes one for every device it opens (given back when
// the device is closed), so a manager lives exactly as long as something uses it. The object
// handed out by CTLC::GetSystemFactory carries no data and only counts references; the last
// Release frees every position.
//
// Threads: one lock guards the lists and positions, so calls from several threads are safe;
// a device factory obtained through OpenShared stays valid while the caller holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portix/protocol/TransportSettings.h"

class CDeviceFactory;
class CNICManager;

// Where buses and their adapter managers come from; tests install their own.
class IBusProvider {
public:
    virtual ~IBusProvider() = default;
    // Replace names with the buses of that kind, in the order the system lists the adapters.
    virtual void ListFilterBuses(std::vector<std::string>& names) = 0;
    virtual void ListMPBuses(std::vector<std::string>& names) = 0;
    virtual void ListSocketBuses(std::vector<std::string>& names) = 0;
    // A new manager (reference count 1) for the bus, or null.
    virtual CNICManager* CreateFilterManager(const std::string& busName) = 0;
    virtual CNICManager* CreateMPManager(const std::string& busName) = 0;
    virtual CNICManager* CreateSocketManager(const std::string& busName) = 0;
};

class CSystemFactory {
public:
    CSystemFactory() = default;
    ~CSystemFactory();
    CSystemFactory(const CSystemFactory&) = delete;
    CSystemFactory& operator=(const CSystemFactory&) { return *this; }

    // Rebuilds the lists; *out points at m_busList, which stays the factory's and changes at
    // the next rebuild.
    static void GetBusNames(std::vector<std::string>** out);
    // A copy of the bus list after a rebuild.
    static std::vector<std::string> RebuildBusNames();
    // The device factory of a newly built manager for a bus of the latest listing, or null
    // (unknown name, invalid manager). The pointer stays valid until the next Open of the bus.
    static CDeviceFactory* Open(const std::string* busName);
    // As Open; the factory stays valid while the caller holds it.
    static std::shared_ptr<CDeviceFactory> OpenShared(const std::string& busName);

    unsigned long AddRef();
    // At 0 frees the object, every position's factory and its reference to the manager.
    unsigned long Release();

    // Installs provider (not owned) or, with null, the system's buses.
    static void SetBusProvider(IBusProvider* provider);
    // The transport-layer registers every manager built from now on reads (the owner of the
    // registers installs its reader); none: their defaults.
    static void SetTransportSettings(TransportSettingsReader reader);
    // Frees every position (as the last Release does); for tests.
    static void ReleasePositions();
    // Positions that currently hold a manager.
    static size_t CountPositions();

    static std::vector<std::string> m_busFilterList;
    static std::vector<std::string> m_busMPList;
    static std::vector<std::string> m_busSocketList;
    static std::vector<std::string> m_busDriverList;  // always empty
    static std::vector<std::string> m_busList;
    // One entry per position, grown as buses are opened; never indexed past its size.
    static std::vector<CNICManager*> m_pNIC;
    static std::vector<std::shared_ptr<CDeviceFactory>> m_deviceFactory;
    static std::atomic<unsigned long> m_Ref;

private:
    static void ReleasePositionsLocked();
    static std::mutex s_lock;
};

// The system's buses: filter-bound adapters, dedicated adapters, socket buses on request.
IBusProvider& SystemBusProvider();
