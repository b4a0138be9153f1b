// The GVCP request-id counters per camera: the library's own commands and the engine's
// resend requests to one camera draw from one counter, so their ids never collide.
// Counters run 1..65535 and wrap to 1; a camera seen for the first time starts at 1.
// Owned by the engine; thread-safe (its lock is a leaf).
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace svpathd {

class CRequestIdTable {
public:
    // The next id for the camera (address compared as stored); 0 when no entry can be
    // made for a new camera.
    uint16_t Next(uint32_t cameraAddress);

private:
    std::mutex m_lock;
    std::unordered_map<uint32_t, uint16_t> m_counters;
};

}  // namespace svpathd
