// Cost of the image routines a display client runs on every frame, for one
// 1920 x 1080 frame. Unpacking reports source MB/s (bytes/s column); the Bayer
// conversion reports time per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "portix/api/CustomFeatureImage.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

template <void (*Unpack)(const uint8_t*, size_t, uint8_t*)>
void BM_Unpack12Bit(benchmark::State& state) {
    const std::vector<uint8_t> packed = RandomBytes(kPixels * 3 / 2);
    std::vector<uint8_t> samples(CustomFeatures::Unpacked12BitSize(packed.size()));
    for (auto _ : state) {
        Unpack(packed.data(), packed.size(), samples.data());
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packed.size()));
}
BENCHMARK(BM_Unpack12Bit<CustomFeatures::Unpack12BitScalar>)->Name("Unpack12Bit/scalar/2MP");
BENCHMARK(BM_Unpack12Bit<CustomFeatures::Unpack12BitSimd>)->Name("Unpack12Bit/sse2/2MP");

void BM_ConvertBayer(benchmark::State& state) {
    std::vector<uint8_t> samples = RandomBytes(kPixels * 2);
    for (size_t i = 1; i < samples.size(); i += 2) {
        samples[i] &= 0x0F;  // 12 significant bits
    }
    std::vector<uint8_t> rgb(kPixels * 3);
    CustomFeatures::CF_CONVERT_BAYER_REQUEST request{};
    request.type = CustomFeatures::CF_CONVERT_BAYER;
    request.pixelFormat = CustomFeatures::kBayerConversionFormat;
    request.width = kWidth;
    request.height = kHeight;
    request.source = samples.data();
    for (auto _ : state) {
        const int32_t status =
            CustomFeatures::CFConvertBayer(request, samples.size(), rgb.data(), rgb.size());
        if (status != GC_ERR_SUCCESS) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}
BENCHMARK(BM_ConvertBayer)->Name("ConvertBayer/2MP")->Unit(benchmark::kMillisecond);

}  // namespace
