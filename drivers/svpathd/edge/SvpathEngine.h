// The filter capture engine as it runs inside a process: the engine proper (CSvpathDriver)
// with one receive edge per adapter that the network configuration binds it to. The
// filter component must be installed and its binding to the adapter enabled; adapters that
// appear later are bound as they come (the component's default for new adapters decides),
// and adapters that go, or whose binding is switched off, are unbound.
//
// The configuration is read again at each Rescan and, while the component is installed,
// whenever an adapter or an address changes. The engine also narrows what the edges pass on
// to the streams configured at the time.
//
// Nothing loads the engine ahead of use: SVPATH calls LoadEngine before it opens the control
// device, which creates the process's engine once, in the calling thread's network
// namespace, and rescans. Tests and benchmarks may build their own CSvpathEngine instead (one
// at a time per process: each publishes the control device).
//
// Thread-safe. Locks: the rescan lock, then the edge lock, then the engine's own locks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"
#include "drivers/svpathd/edge/LinkMonitor.h"
#include "drivers/svpathd/edge/ReceiveEdge.h"
#include "platform/kernel/DebugLog.h"

namespace svpathd {

struct ENGINE_OPTIONS {
    EDGE_OPTIONS edge;
    // Rescan when adapters or addresses change (while the component is installed).
    bool watchLinks = true;
    // How long a rescan waits for the network configuration's lock.
    uint32_t configurationTimeoutMs = 2000;
};

// One receive edge as diagnostics and benchmarks see it.
struct EDGE_STATUS {
    std::string adapter;  // kernel name
    std::string sourceKind;
    SOURCE_COUNTERS counters;
    uint64_t framesConsumed = 0;
    double threadCpuSeconds = 0;
};

class CSvpathEngine {
public:
    explicit CSvpathEngine(ENGINE_OPTIONS options = {}, COPY_ROUTINE copy = nullptr);
    // Stops watching, removes every edge (and so every binding), then the engine.
    ~CSvpathEngine();
    CSvpathEngine(const CSvpathEngine&) = delete;
    CSvpathEngine& operator=(const CSvpathEngine&) = delete;

    // Binds every present Ethernet adapter whose binding path of the filter component is
    // enabled, and unbinds the others. A configuration that cannot be read now (locked by
    // a writer for too long) leaves the bindings as they are.
    void Rescan();

    CSvpathDriver& Driver() { return m_driver; }
    std::vector<EDGE_STATUS> Edges() const;

private:
    // Kernel name -> adapter, for the adapters the engine is to be bound to; false when the
    // configuration could not be read. *installed tells whether the component is.
    bool WantedAdapters(std::map<std::string, platform::ADAPTER_INFO>& wanted, bool* installed);
    void OnStreamsChanged();

    const ENGINE_OPTIONS m_options;
    platform::kernel::CDebugLog m_log;
    CSvpathDriver m_driver;  // outlives the edges

    std::mutex m_rescanLock;
    mutable std::mutex m_edgeLock;  // guards m_edges
    std::map<std::string, std::unique_ptr<CReceiveEdge>> m_edges;
    std::unique_ptr<CLinkMonitor> m_monitor;  // guarded by m_rescanLock
    bool m_closing = false;                   // guarded by m_rescanLock
};

// Creates this process's engine on first use and rescans its bindings.
void LoadEngine();
// The engine LoadEngine created, or null (tests, benchmarks).
CSvpathEngine* LoadedEngine();

}  // namespace svpathd
