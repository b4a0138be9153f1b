// The one rig that the benchmarks of a program share (a camera, a bus, an open device): built
// on first use, and torn down by RunBenchmarks after the benchmarks ran, before static
// destruction, because tearing a device down still speaks GVCP. A rig that could not be built
// says why in its error member, and each benchmark then skips with that text.
#pragma once

#include <memory>

#include "benchmark/benchmark.h"

namespace benchcommon {

template <typename Rig>
class CSharedRig {
public:
    Rig& Get() {
        if (!m_rig) {
            m_rig = std::make_unique<Rig>();
        }
        return *m_rig;
    }
    // False, with the benchmark skipped, when the rig could not be built.
    bool Ready(benchmark::State& state) {
        if (!Get().error.empty()) {
            state.SkipWithError(Get().error.c_str());
            return false;
        }
        return true;
    }
    void Reset() { m_rig.reset(); }

private:
    std::unique_ptr<Rig> m_rig;
};

// The main function of a program whose benchmarks share rig.
template <typename Rig>
int RunBenchmarks(int argc, char** argv, CSharedRig<Rig>& rig) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    rig.Reset();  // GVCP goodbyes before static destruction
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchcommon
