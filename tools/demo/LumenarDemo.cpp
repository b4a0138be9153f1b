// A first look at the transport layer without a camera: the transport-layer registers
// as the port shows them, and one GVSP block built, shuffled and reassembled with the
// same packet rules the receive paths use.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "gev/GvspBlock.h"
#include "gev/GvspPacket.h"
#include "gev/PixelFormats.h"
#include "portix/system/TLC.h"

namespace {

void PrintRegisters() {
    CTLC* tlc = GetTLC();
    if (tlc == nullptr) {
        std::fprintf(stderr, "lumenar-demo: the transport layer could not be created\n");
        return;
    }
    const struct {
        int address;
        const char* name;
    } registers[] = {
        {0, "TLC_REGISTER_COMM_TIMEOUT"},       {4, "TLC_REGISTER_HEARTBEAT_MGMT"},
        {8, "TLC_REGISTER_NUM_OF_RETRIES"},     {12, "TLC_REGISTER_MAX_IMAGE_TIME"},
        {16, "TLC_REGISTER_MAX_RETRANS_TIME"},  {20, "TLC_REGISTER_RETRANS_ENABLED"},
        {24, "TLC_REGISTER_MTU_CHECK_ENABLED"}, {264, "TLC_REGISTER_DRIVER_TYPE_INUSE"}};
    // ReadData takes address and size by pointer, so each pass hands it fresh copies and the table
    // entry stays as it was for the test below.
    for (const auto& reg : registers) {
        int address = reg.address;
        int size = 4;
        uint32_t raw = 0;
        // A register that cannot be read is left out of the listing; the others are still shown.
        if (tlc->ReadData(&raw, &address, &size) != GC_ERR_SUCCESS) {
            continue;
        }
        if (TLCIsFloatRegister(reg.address)) {
            float value = 0;
            // Float registers arrive as the same 32 raw bits; copying them gives the float without
            // a conversion of the integer value.
            std::memcpy(&value, &raw, sizeof(value));
            std::printf("  %-32s %10.1f ms\n", reg.name, value);
        } else {
            std::printf("  %-32s %10u\n", reg.name, raw);
        }
    }
    DestroyTLC();
}

// Cuts a test image into payload packets, shuffles them and puts each one back at the offset
// computed from its packet ID alone. True only when the rebuilt image equals the source byte for
// byte.
bool ReassembleBlock() {
    constexpr uint32_t kPacketSize = 1500;
    gvsp::LEADER_FIELDS leader;
    leader.pixelFormat = gvsp::PIX_MONO8;
    leader.sizeX = 640;
    leader.sizeY = 480;
    uint64_t imageBytes = 0;
    uint32_t count = 0;
    if (!gvsp::ImageBytes(leader.pixelFormat, leader.sizeX, leader.sizeY, imageBytes) ||
        !gvsp::ExpectedPacketCount(kPacketSize, leader, count)) {
        return false;
    }
    std::vector<uint8_t> image(imageBytes);
    for (size_t i = 0; i < image.size(); ++i) {
        // The step of 7 per pixel plus the row number makes neighbours and rows differ, so
        // misplaced data shows up in the comparison. Pixel 1 gets 7; pixel 640, the first of row
        // 1, gets 4480 + 1 = 4481, stored as 129.
        image[i] = static_cast<uint8_t>(i * 7 + i / 640);
    }
    std::vector<std::vector<uint8_t>> packets;
    // Payload IDs start at 1, since a GVSP block uses packet 0 for its leader. Only payload
    // packets are built here.
    for (uint32_t id = 1; id <= count; ++id) {
        uint64_t offset = 0, length = 0;
        gvsp::SliceForPacket(kPacketSize, id, imageBytes, offset, length);
        std::vector<uint8_t> packet(gvsp::kHeaderSize + length);
        gvsp::BuildPayload(packet.data(), packet.size(), 1, id, image.data() + offset, length);
        packets.push_back(std::move(packet));
    }
    // The fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(packets.begin(), packets.end(), std::mt19937(42));

    // Starts zeroed, so a packet that is never placed leaves a gap that the final comparison
    // finds.
    std::vector<uint8_t> received(imageBytes);
    uint32_t placed = 0;
    for (const auto& packet : packets) {
        const gvsp::PACKET_INFO info = gvsp::ClassifyPacket(packet.data(), packet.size());
        const gvsp::PLACEMENT where = gvsp::PlacePayload(
            kPacketSize, info.packetId, info.payloadLength, received.size(), count);
        if (info.kind == gvsp::EPacketKind::Payload && where.result == gvsp::EPlacement::Placed) {
            std::memcpy(received.data() + where.offset, info.payload, info.payloadLength);
            ++placed;
        }
    }
    std::printf(
        "  640 x 480 Mono8 at packet size %u: %u payload packets, %u placed out of order, "
        "image %s\n",
        kPacketSize, count, placed, received == image ? "identical" : "DIFFERENT");
    return received == image;
}

}  // namespace

int main() {
    std::printf("Transport-layer registers:\n");
    PrintRegisters();
    std::printf("GVSP block reassembly:\n");
    // The exit status depends on the reassembly alone; unreadable registers do not change it.
    return ReassembleBlock() ? 0 : 1;
}
