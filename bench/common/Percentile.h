// Statistics shared by the benchmarks that report latency distributions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchcommon {

// The sample at fraction (0..1) of the sorted samples, nearest rank; 0 for no samples.
inline double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(fraction * (samples.size() - 1) + 0.5));
    return samples[index];
}

}  // namespace benchcommon
