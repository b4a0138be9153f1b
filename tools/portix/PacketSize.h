// The packet size of a grab: the camera's own, a number of bytes, or the largest the path
// carries (negotiated with test packets by the library); and the message for a data stream
// that could not be created because the set-up's test packet did not come. Single-threaded.
#pragma once

#include <cstdint>
#include <string>

namespace portixcli {

class CCamera;

// How the packet size of a grab came about, for its summary.
struct PACKET_SIZE_CHOICE {
    const char* source = "camera";  // "camera", "set", "negotiated" or "kept"
};

// Applies --packet-size before the data stream is created; throws CCliError on failure.
PACKET_SIZE_CHOICE ApplyPacketSize(const CCamera& camera, uint32_t packetSize);

// The packet size the stream's set-up used; 0 when unknown.
uint32_t StreamPacketSize(const CCamera& camera);

// Why DevCreateDataStream failed with status, in words a user can act on.
std::string DataStreamFailure(const CCamera& camera, int32_t status);

}  // namespace portixcli
