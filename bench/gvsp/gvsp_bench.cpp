// Cost per packet of what every receive path does with a GVSP datagram: classify it,
// find where its payload goes, and (in the copying variants) copy the payload into the
// image buffer. One 1920 x 1080 Mono8 block is prebuilt for each packet size and
// replayed in order; the items/s column is packets per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gev/GvspBlock.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// The payload datagrams of one block, each padded to its full UDP size in one array.
struct BLOCK_FIXTURE {
    uint32_t packetSize = 0;
    size_t stride = 0;
    uint32_t count = 0;
    std::vector<uint8_t> datagrams;
    std::vector<size_t> lengths;
    std::vector<uint8_t> image;

    explicit BLOCK_FIXTURE(uint32_t size) : packetSize(size), stride(size - 28) {
        gvsp::LEADER_FIELDS leader;
        leader.pixelFormat = gvsp::PIX_MONO8;
        leader.sizeX = kWidth;
        leader.sizeY = kHeight;
        uint64_t bytes = 0;
        if (!gvsp::ImageBytes(leader.pixelFormat, kWidth, kHeight, bytes) ||
            !gvsp::ExpectedPacketCount(packetSize, leader, count)) {
            return;
        }
        std::vector<uint8_t> source(bytes);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<uint8_t>(i);
        }
        image.assign(bytes, 0);
        datagrams.assign(stride * count, 0);
        for (uint32_t id = 1; id <= count; ++id) {
            uint64_t offset = 0;
            uint64_t length = 0;
            gvsp::SliceForPacket(packetSize, id, bytes, offset, length);
            lengths.push_back(gvsp::BuildPayload(&datagrams[stride * (id - 1)], stride, 1, id,
                                                 source.data() + offset, length));
        }
    }
};

enum EWork { Classify, ClassifyPlace, ClassifyPlaceCopy };

template <EWork work>
void BM_GvspPacket(benchmark::State& state) {
    BLOCK_FIXTURE block(static_cast<uint32_t>(state.range(0)));
    if (block.count == 0) {
        state.SkipWithError("fixture could not be built");
        return;
    }
    uint64_t packets = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < block.count; ++i) {
            const uint8_t* datagram = &block.datagrams[block.stride * i];
            const gvsp::PACKET_INFO packet = gvsp::ClassifyPacket(datagram, block.lengths[i]);
            if constexpr (work == Classify) {
                benchmark::DoNotOptimize(packet);
            } else {
                const gvsp::PLACEMENT placement =
                    gvsp::PlacePayload(block.packetSize, packet.packetId, packet.payloadLength,
                                       block.image.size(), block.count);
                if constexpr (work == ClassifyPlace) {
                    benchmark::DoNotOptimize(placement);
                } else if (placement.result == gvsp::EPlacement::Placed) {
                    std::memcpy(block.image.data() + placement.offset, packet.payload,
                                packet.payloadLength);
                }
            }
        }
        benchmark::ClobberMemory();
        packets += block.count;
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["ns/packet"] = benchmark::Counter(
        static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if constexpr (work == ClassifyPlaceCopy) {
        state.SetBytesProcessed(static_cast<int64_t>(packets / block.count * block.image.size()));
    }
}

BENCHMARK(BM_GvspPacket<Classify>)->Arg(1500)->Arg(9000);
BENCHMARK(BM_GvspPacket<ClassifyPlace>)->Arg(1500)->Arg(9000);
BENCHMARK(BM_GvspPacket<ClassifyPlaceCopy>)->Arg(1500)->Arg(9000);

}  // namespace
