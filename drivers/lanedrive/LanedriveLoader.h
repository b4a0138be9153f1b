// Lanedrive as it runs inside a process: the driver with one adapter per modelled 8254x
// adapter of the network configuration store that has Lanedrive installed, each model
// carried by a packet wire on the interface it is bridged to. (A real adapter's register
// window would be added the same way, through INicHardware.)
//
// Nothing loads the driver ahead of use: LaneIf calls LoadLanedrive before it opens a
// control device; the first call creates the driver in the calling thread's network
// namespace, and every call adds the adapters declared since. Adapters stay until the
// process ends. An adapter whose interface is missing or not acceptable is left out (and
// tried again at the next load); its reason goes to the debug output (class 1).
//
// Thread-safe (one lock).
#pragma once

#include "drivers/lanedrive/LanedriveDriver.h"

namespace lanedrive {

void LoadLanedrive();
// The driver LoadLanedrive created, or null.
CLanedriveDriver* LoadedLanedrive();

}  // namespace lanedrive
