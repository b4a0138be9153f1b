#include "tools/portix/PacketSize.h"

#include <arpa/inet.h>

#include <cstring>

#include "portix/api/Portix.h"
#include "tools/portix/CliError.h"
#include "tools/portix/CommandLine.h"
#include "tools/portix/Session.h"

namespace portixcli {

namespace {

constexpr uint32_t kStreamChannel = 0;
constexpr uint32_t kScps = 0x0D04;  // stream channel packet size
constexpr uint32_t kScpsSizeMask = 0x0000FFFF;
constexpr uint32_t kScpsFireTestPacket = 0x80000000;

}  // namespace

PACKET_SIZE_CHOICE ApplyPacketSize(const CCamera& camera, uint32_t packetSize) {
    PACKET_SIZE_CHOICE choice;
    if (packetSize == kPacketSizeCamera) {
        return choice;
    }
    if (packetSize == kPacketSizeAuto) {
        uint32_t size = 0;
        int32_t testPackets = 0;
        Check(Portix_NegotiatePacketSize(camera.Handle(), kStreamChannel, 0, &size, &testPackets),
              "cannot negotiate the packet size");
        choice.source = testPackets != 0 ? "negotiated" : "kept";
        return choice;
    }
    uint8_t raw[4];
    camera.Read(kScps, raw, sizeof(raw));
    uint32_t value = 0;
    std::memcpy(&value, raw, sizeof(value));
    value = (ntohl(value) & ~(kScpsSizeMask | kScpsFireTestPacket)) | packetSize;
    value = htonl(value);
    std::memcpy(raw, &value, sizeof(raw));
    camera.Write(kScps, raw, sizeof(raw));
    choice.source = "set";
    return choice;
}

uint32_t StreamPacketSize(const CCamera& camera) {
    uint32_t size = 0;
    return Portix_GetPacketSizeTest(camera.Handle(), kStreamChannel, &size, nullptr) ==
                   GC_ERR_SUCCESS
               ? size
               : 0;
}

std::string DataStreamFailure(const CCamera& camera, int32_t status) {
    uint32_t size = 0;
    uint32_t received = 0;
    if (Portix_GetPacketSizeTest(camera.Handle(), kStreamChannel, &size, &received) ==
            GC_ERR_SUCCESS &&
        size != 0 && received < size) {
        const std::string what =
            received == 0 ? "the camera sent no test packet of " + std::to_string(size) + " bytes"
                          : "the camera's test packet of " + std::to_string(size) +
                                " bytes arrived with " + std::to_string(received) + " bytes";
        return what +
               ": packets of that size do not reach this host whole, or the camera fires no test "
               "packets; let portix find a size that arrives with 'grab --packet-size auto', or "
               "switch the check off with 'portix config set MTU_CHECK_ENABLED 0'";
    }
    return "cannot create the data stream: " + StatusName(status);
}

}  // namespace portixcli
