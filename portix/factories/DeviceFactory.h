// CDeviceFactory: one bus (a network interface) with the adapter manager that drives it. It
// finds the cameras on the bus by discovery, names them "maker::model::MACxx:xx:xx:xx:xx:xx"
// and builds a CDevice for a chosen name.
//
// The system factory builds a new device factory at every open of a bus, so discovery results
// are shared through a process-wide cache per bus name: a result younger than 3000 ms is
// reused, which keeps a count-then-name-then-open sequence to one broadcast. A result lives as
// long as the cache or any factory still refers to it. Each discovery runs from a local port of
// its own, so discoveries of several threads or processes never take each other's answers.
//
// A camera found by a unicast discovery to its address (DiscoverTarget) is remembered per bus
// for the same 3000 ms beside the broadcast results, so that opening it right after costs no
// broadcast.
//
// Cameras without a MAC (all zeros) are told apart by their address: their names carry it
// before the MAC part ("maker::model::IP10.0.0.2::MAC00:00:00:00:00:00").
//
// Ownership: the factory borrows the manager (the system factory releases it); copies share
// the manager and the current discovery. Devices it opens belong to the caller.
//
// Threads: meant for the application's calling thread. The cache is guarded by one lock, held
// for a whole discovery so that two threads never broadcast on a bus at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portix/protocol/GvcpCommands.h"
#include "portix/protocol/NICManager.h"

class CDevice;

class CDeviceFactory {
public:
    static constexpr uint32_t kCacheLifetimeMs = 3000;
    static constexpr size_t kMacTextLength = 17;  // "00:30:53:0A:0B:0C"

    CDeviceFactory(CNICManager* manager, std::string busName);
    CDeviceFactory(const CDeviceFactory&) = default;
    CDeviceFactory& operator=(const CDeviceFactory&) = default;
    ~CDeviceFactory();

    // Always broadcasts (the whole cache is emptied first); the devices that answered.
    uint32_t GetNumDevices();
    // One name per device, in arrival order; reuses a fresh discovery.
    std::vector<std::string> GetDeviceNames();
    // A new device for the camera whose MAC ends the name, or null. Only the MAC decides (and
    // for a camera without MAC, the address its name carries).
    CDevice* Open(const char* name);

    // A unicast discovery to ip (network order): true with the camera's name when it
    // answered; the answer is then remembered for kCacheLifetimeMs.
    bool DiscoverTarget(uint32_t ip, std::string& name);
    // The discovery record of a named camera: a fresh unicast answer, else the (possibly
    // fresh, possibly new) broadcast discovery. False when no camera has that name.
    bool FindRecord(const char* name, gvcp::DISCOVERY_ACK& record);
    // One register read of the camera's control privilege (0x0A00, host order), one attempt
    // of the communication timeout, without opening the camera: whether it answers control
    // requests at all. The GVCP status as held (0x0B80 when it did not answer).
    uint16_t ProbeControl(const gvcp::DISCOVERY_ACK& record, uint32_t* privilege);

    int IsLinkUp();
    void ForceNicInit();
    // 1 while the manager's link is up but still being established, else 0.
    int IsLinkingInProgress();
    uint64_t GetAllocatedMemory();
    void GetPicVersion(char*) {}

    const std::string& GetBusName() const { return m_busName; }
    CNICManager* GetNIC() const { return m_nic; }

    // The name of a discovered camera; each text is cut at its 32-byte field.
    static std::string FormatDeviceName(const gvcp::DISCOVERY_ACK& ack);
    // The MAC in the last 17 characters of a name (six two-digit hexadecimal numbers at
    // offsets 0, 3, ..., 15, either case); false for a null, short or malformed name.
    static bool ParseDeviceMac(const char* name, _MAC_ADDR_TAG& mac);
    // Whether a record is the camera a name means: the MAC ends the name; for the all-zero
    // MAC, an address in the name ("::IPa.b.c.d::MAC") must be the camera's as well.
    static bool NameMatches(const char* name, const gvcp::DISCOVERY_ACK& record);
    // Reads the number after "uC:v" and "FPGA:v" when the text holds both.
    static bool ParseVersions(const std::string& version, double& microcode, double& fpga);
    // Forgets every cached discovery of every bus.
    static void ClearDiscoveryCache();

private:
    struct CACHE_ENTRY {
        uint32_t tick = 0;  // when the discovery finished
        std::shared_ptr<const CDiscovery> discovery;
    };

    struct TARGET_ENTRY {
        uint32_t tick = 0;  // when the camera answered
        gvcp::DISCOVERY_ACK record{};
    };

    void Discover();
    // A fresh unicast answer for the name; false when there is none.
    bool FindTargeted(const char* name, gvcp::DISCOVERY_ACK& record) const;
    bool FindDiscovered(const char* name, gvcp::DISCOVERY_ACK& record) const;

    CNICManager* m_nic;
    std::string m_busName;
    std::shared_ptr<const CDiscovery> m_discovery;

    static std::mutex s_cacheLock;
    static std::map<std::string, CACHE_ENTRY> s_discoveryCache;
    // Unicast answers per bus, newest last.
    static std::map<std::string, std::vector<TARGET_ENTRY>> s_targetCache;
};
