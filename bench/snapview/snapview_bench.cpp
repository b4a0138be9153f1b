// Cost of one camera window frame: Convert (received buffer to the 8-bit grey or 24-bit BGR
// picture) followed by RotatePicture at the window's angle, for a 1920 x 1200 frame of each
// pixel format. Targets: 5 ms for Mono8, the Bayer formats and YUV422Packed; 2 ms for the
// Mono12Packed conversion of a 2-megapixel frame. Run pinned to one core, for example
// `taskset -c 2 bench_snapview --benchmark_min_time=0.5`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "snapview/display/DisplayConvert.h"
#include "snapview/display/Rotation.h"

namespace {

namespace pf = snapview::pixel_format;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1200;

struct FORMAT_CASE {
    const char* name;
    uint32_t format;
};

constexpr FORMAT_CASE kFormats[] = {
    {"Mono8", pf::kMono8},
    {"Bayer12Packed", pf::kBayer12Packed},
    {"BayerBG12", pf::kBayerBG12},
    {"YUV422Packed", pf::kYUV422Packed},
    {"Mono10", pf::kMono10},
    {"Mono12", pf::kMono12},
    {"Mono16", pf::kMono16},
    {"Mono10Packed", pf::kMono10Packed},
    {"Mono12Packed", pf::kMono12Packed},
    {"RGB8Packed", pf::kRGB8Packed},
    {"BGR8Packed", pf::kBGR8Packed},
    {"RGB10V1Packed", pf::kRGB10V1Packed},
    {"RGB10V2Packed", pf::kRGB10V2Packed},
    {"RGB12Packed", pf::kRGB12Packed},
    {"BGR12Packed", pf::kBGR12Packed},
    {"YUV411Packed", pf::kYUV411Packed},
    {"YUV444Packed", pf::kYUV444Packed},
    {"YUV422Field0", pf::kYUV422Field0},
    {"YUV422Wide0", pf::kYUV422Wide0},
    {"YUV411Wide0", pf::kYUV411Wide0},
};

// Random bytes, with 16-bit samples kept to 12 bits where the format carries 12.
std::vector<uint8_t> FrameBytes(uint32_t format, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes(snapview::RequiredFrameBytes(format, width, height));
    std::mt19937 random(42);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    if (format == pf::kBayerBG12 || format == pf::kMono12) {
        for (size_t i = 1; i < bytes.size(); i += 2) {
            bytes[i] &= 0x0F;
        }
    }
    return bytes;
}

void BM_ConvertAndRotate(benchmark::State& state, uint32_t format, int angle) {
    const std::vector<uint8_t> raw = FrameBytes(format, kWidth, kHeight);
    snapview::CDisplayConverter converter(snapview::PortixBayerConversion());
    snapview::DISPLAY_FRAME turned;
    std::string error;
    // One untimed frame first: the pictures' pages are touched before the clock runs.
    converter.Convert({kWidth, kHeight, format, raw.data(), raw.size()}, error);
    snapview::RotatePicture(converter.Picture(), angle, turned);
    for (auto _ : state) {
        if (!converter.Convert({kWidth, kHeight, format, raw.data(), raw.size()}, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        snapview::RotatePicture(converter.Picture(), angle, turned);
        benchmark::DoNotOptimize(turned.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_Convert(benchmark::State& state, uint32_t format) {
    const std::vector<uint8_t> raw = FrameBytes(format, kWidth, kHeight);
    snapview::CDisplayConverter converter(snapview::PortixBayerConversion());
    std::string error;
    converter.Convert({kWidth, kHeight, format, raw.data(), raw.size()}, error);
    for (auto _ : state) {
        if (!converter.Convert({kWidth, kHeight, format, raw.data(), raw.size()}, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(converter.Picture().pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_Rotate(benchmark::State& state, uint32_t bitCount, int angle, snapview::ETurnPath path) {
    snapview::DISPLAY_FRAME picture{kWidth, kHeight, bitCount, {}};
    picture.pixels = FrameBytes(pf::kMono8, kWidth * (bitCount / 8), kHeight);
    snapview::DISPLAY_FRAME turned;
    snapview::RotatePicture(picture, angle, turned, path);
    for (auto _ : state) {
        snapview::RotatePicture(picture, angle, turned, path);
        benchmark::DoNotOptimize(turned.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The machine is shared: the fastest of the repetitions is the figure that compares.
double Fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

void Configure(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
}

int RegisterAll() {
    for (const FORMAT_CASE& c : kFormats) {
        benchmark::RegisterBenchmark((std::string("Convert/") + c.name).c_str(), BM_Convert,
                                     c.format)
            ->Apply(Configure);
        for (const int angle : {0, 90, 180, 270}) {
            benchmark::RegisterBenchmark(
                (std::string("ConvertRotate/") + c.name + "/" + std::to_string(angle)).c_str(),
                BM_ConvertAndRotate, c.format, angle)
                ->Apply(Configure);
        }
    }
    // The turn alone, and the 24-bit turn by the plain loops for comparison.
    for (const uint32_t bits : {8u, 24u}) {
        for (const int angle : {0, 90, 180, 270}) {
            const std::string name = std::to_string(bits) + "bit/" + std::to_string(angle);
            benchmark::RegisterBenchmark(("Rotate/" + name).c_str(), BM_Rotate, bits, angle,
                                         snapview::ETurnPath::Vector)
                ->Apply(Configure);
            if (bits == 24) {
                benchmark::RegisterBenchmark(("RotatePlain/" + name).c_str(), BM_Rotate, bits,
                                             angle, snapview::ETurnPath::Plain)
                    ->Apply(Configure);
            }
        }
    }
    return 0;
}

const int registered = RegisterAll();

}  // namespace
