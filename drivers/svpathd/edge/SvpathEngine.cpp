#include "drivers/svpathd/edge/SvpathEngine.h"

#include <cstdlib>
#include <cstring>

#include "platform/Adapters.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/kernel/IoManager.h"
#include "platform/netcfg/NetCfg.h"
#include "setup/svpathsetup/SVPATHSetup.h"

namespace svpathd {

namespace {

bool SameAdapter(const platform::ADAPTER_INFO& a, const platform::ADAPTER_INFO& b) {
    return a.name == b.name && a.index == b.index && a.ip == b.ip &&
           std::memcmp(a.mac, b.mac, sizeof a.mac) == 0;
}

}  // namespace

CSvpathEngine::CSvpathEngine(ENGINE_OPTIONS options, COPY_ROUTINE copy)
    : m_options(options),
      m_log(kServiceKey, platform::TraceCategory::Svpathd, kLogClassLevels),
      m_driver(copy) {
    m_log.Reload();
    m_driver.SetStreamListener([this] { OnStreamsChanged(); });
}

CSvpathEngine::~CSvpathEngine() {
    // The monitor's routine rescans: it goes first, and no rescan starts another.
    std::unique_ptr<CLinkMonitor> monitor;
    {
        std::lock_guard<std::mutex> rescan(m_rescanLock);
        m_closing = true;
        monitor = std::move(m_monitor);
    }
    monitor.reset();
    std::map<std::string, std::unique_ptr<CReceiveEdge>> edges;
    {
        std::lock_guard<std::mutex> guard(m_edgeLock);
        edges.swap(m_edges);
    }
    edges.clear();
    m_driver.SetStreamListener(nullptr);
}

bool CSvpathEngine::WantedAdapters(std::map<std::string, platform::ADAPTER_INFO>& wanted,
                                   bool* installed) {
    *installed = false;
    std::vector<platform::NETCFG_BINDING_PATH> paths;
    {
        platform::CNetCfg configuration;
        if (configuration.Open(platform::CNetCfg::Access::Read, "SVPATHD",
                               m_options.configurationTimeoutMs) != platform::NetCfgStatus::Ok) {
            return false;
        }
        const platform::NetCfgStatus found = configuration.FindComponent(svpathsetup::kComponentId);
        if (found == platform::NetCfgStatus::NotFound) {
            return true;  // not installed: bound to nothing
        }
        if (found != platform::NetCfgStatus::Ok ||
            configuration.GetBindingPaths(svpathsetup::kComponentId, paths) !=
                platform::NetCfgStatus::Ok) {
            return false;
        }
        *installed = true;
    }
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        if (!adapter.ethernet || adapter.loopback) {
            continue;
        }
        for (const platform::NETCFG_BINDING_PATH& path : paths) {
            if (path.adapter == adapter.name && path.enabled) {
                wanted.emplace(adapter.name, adapter);
            }
        }
    }
    return true;
}

void CSvpathEngine::Rescan() {
    std::lock_guard<std::mutex> rescan(m_rescanLock);
    if (m_closing) {
        return;
    }
    m_log.Reload();
    std::map<std::string, platform::ADAPTER_INFO> wanted;
    bool installed = false;
    if (!WantedAdapters(wanted, &installed)) {
        return;
    }
    {
        // Held while edges are made, so that a stream change waits and reaches them too.
        std::lock_guard<std::mutex> guard(m_edgeLock);
        for (auto it = m_edges.begin(); it != m_edges.end();) {
            const auto want = wanted.find(it->first);
            const bool keep =
                want != wanted.end() && SameAdapter(want->second, it->second->Adapter());
            it = keep ? std::next(it) : m_edges.erase(it);  // a changed one is bound afresh
        }
        for (const auto& [name, adapter] : wanted) {
            if (m_edges.count(name) != 0) {
                continue;
            }
            int error = 0;
            std::unique_ptr<CReceiveEdge> edge =
                CReceiveEdge::Create(m_driver, adapter, m_options.edge, &error);
            if (!edge) {
                m_log.Print(kLogErrors,
                            "SVPATHD: SVPATHDPBindAdapter( \"%s\" ): Failed to open adapter: "
                            "0x%08X\n",
                            name.c_str(), static_cast<unsigned>(error));
                continue;
            }
            m_log.Print(kLogLife, "SVPATHD: SVPATHDPBindAdapter( \"%s\" ): Receiving from %s\n",
                        name.c_str(), edge->SourceKind());
            m_edges.emplace(name, std::move(edge));
        }
    }
    if (installed && m_options.watchLinks && !m_monitor) {
        m_monitor = CLinkMonitor::Start([this] { Rescan(); });
    }
}

void CSvpathEngine::OnStreamsChanged() {
    std::lock_guard<std::mutex> guard(m_edgeLock);
    const std::vector<CAPTURE_TARGET> targets = m_driver.CaptureTargets();
    for (const auto& [name, edge] : m_edges) {
        edge->UpdateTargets(targets);
    }
}

std::vector<EDGE_STATUS> CSvpathEngine::Edges() const {
    std::vector<EDGE_STATUS> out;
    std::lock_guard<std::mutex> guard(m_edgeLock);
    for (const auto& [name, edge] : m_edges) {
        EDGE_STATUS& status = out.emplace_back();
        status.adapter = name;
        status.sourceKind = edge->SourceKind();
        status.counters = edge->Source().Counters();
        status.framesConsumed = edge->FramesConsumed();
        status.threadCpuSeconds = edge->ThreadCpuSeconds();
    }
    return out;
}

namespace {

std::mutex s_engineLock;
CSvpathEngine* s_engine = nullptr;  // guarded by s_engineLock

void UnloadEngine() {
    std::lock_guard<std::mutex> guard(s_engineLock);
    delete s_engine;
    s_engine = nullptr;
}

}  // namespace

void LoadEngine() {
    std::lock_guard<std::mutex> guard(s_engineLock);
    if (s_engine == nullptr) {
        // The kernel stand-in's services must outlive the engine, which is unloaded at exit:
        // they are made before it, so their exit-time destruction comes after its own.
        {
            platform::kernel::CDpc service([] {});
        }
        platform::kernel::CloseHandle(platform::kernel::kInvalidHandle);
        s_engine = new CSvpathEngine();
        std::atexit(UnloadEngine);
    }
    s_engine->Rescan();
}

CSvpathEngine* LoadedEngine() {
    std::lock_guard<std::mutex> guard(s_engineLock);
    return s_engine;
}

}  // namespace svpathd
