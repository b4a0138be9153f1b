/*
 * Creates one driver for the process on first use and, on each load, adds the eligible devices not
 * yet recorded by instance id. Each device gets a model, then a wire around that model, and then a
 * driver index; only a device that passes every step is recorded. One lock covers the driver and
 * the record, and an exit handler takes both down.
 */
#include "drivers/lanedrive/LanedriveLoader.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/nicmodel/NicModel.h"
#include "drivers/nicmodel/PacketWire.h"
#include "platform/kernel/DeferredCalls.h"
#include "platform/netcfg/NetDevices.h"

namespace lanedrive {

namespace {

constexpr char kServiceName[] = "Lanedrive";

// One modelled adapter: the model, its wire and its index in the driver.
struct LOADED_ADAPTER {
    std::unique_ptr<nicmodel::CNicModel> model;
    // Declared after the model it was built on, so it is destroyed first.
    std::unique_ptr<nicmodel::CPacketWire> wire;
    int index = -1;
};

std::mutex s_lock;
// Plain pointers have no destructor at exit, which leaves the order of destruction to Unload.
CLanedriveDriver* s_driver = nullptr;
std::map<std::string, LOADED_ADAPTER>* s_adapters = nullptr;  // by instance id

void Unload() {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_driver == nullptr) {
        return;
    }
    // Wires first (no frame arrives any more), then the adapters, then the models.
    for (auto& [id, adapter] : *s_adapters) {
        adapter.wire->Stop();
        const nicmodel::NIC_COUNTERS model = adapter.model->Counters();
        const nicmodel::WIRE_COUNTERS wire = adapter.wire->Counters();
        s_driver->Log().Print(
            kLogTrace,
            "Lanedrive:LDUnload-> %s: received %lu, missed %lu, filtered %lu, oversize %lu, "
            "transmitted %lu, DMA faults %lu, interrupts %lu; socket drops %lu, send "
            "failures %lu\n",
            id.c_str(), static_cast<unsigned long>(model.framesReceived),
            static_cast<unsigned long>(model.framesMissed),
            static_cast<unsigned long>(model.framesFiltered),
            static_cast<unsigned long>(model.framesOversize),
            static_cast<unsigned long>(model.framesTransmitted),
            static_cast<unsigned long>(model.dmaFaults),
            static_cast<unsigned long>(model.interrupts),
            static_cast<unsigned long>(wire.socketDrops),
            static_cast<unsigned long>(wire.sendFailures));
    }
    // Deleting the driver removes its adapters, which still need their models; those go with
    // s_adapters below.
    delete s_driver;
    s_driver = nullptr;
    delete s_adapters;
    s_adapters = nullptr;
}

}  // namespace

void LoadLanedrive() {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_driver == nullptr) {
        // The kernel stand-in's services must outlive the driver, which is unloaded at
        // exit: they are made before it, so their exit-time destruction comes after.
        {
            platform::kernel::CDpc service([] {});
        }
        platform::kernel::CloseHandle(platform::kernel::kInvalidHandle);
        s_driver = new CLanedriveDriver();
        s_adapters = new std::map<std::string, LOADED_ADAPTER>();
        std::atexit(Unload);
    }
    for (const platform::NET_DEVICE& device : platform::ListNetDevices()) {
        // The instance id check lets repeated loads skip devices that already have an adapter.
        if (!device.modelled || device.service != kServiceName ||
            s_adapters->count(device.instanceId) != 0) {
            continue;
        }
        LOADED_ADAPTER adapter;
        adapter.model = std::make_unique<nicmodel::CNicModel>(device.mac);
        adapter.wire = std::make_unique<nicmodel::CPacketWire>(*adapter.model, device.bridge);
        std::string error;
        // The wire starts before AddDevice, so a device with an unusable interface takes no driver
        // index.
        if (!adapter.wire->Start(error)) {
            s_driver->Log().Print(kLogErrors, "Lanedrive:LDAddDevice: %s: %s\n",
                                  device.instanceId.c_str(), error.c_str());
            continue;
        }
        adapter.index = s_driver->AddDevice(*adapter.model);
        if (adapter.index < 0) {
            adapter.wire->Stop();
            continue;
        }
        // Moving the record moves only the owning pointers. The model stays at the same address,
        // so the reference given to AddDevice remains valid.
        s_adapters->emplace(device.instanceId, std::move(adapter));
    }
}

CLanedriveDriver* LoadedLanedrive() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_driver;
}

}  // namespace lanedrive
