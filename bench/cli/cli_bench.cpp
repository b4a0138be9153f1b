// One portix command, end to end, as a user runs it: the virtual camera program in one private
// network namespace, portix started in the other (through a thread that joined it, so no
// helper program sits in between) with the capture filter installed in a temporary store.
// Each iteration is one run of the program, from spawn to exit.
//
// BM_GetWidthByIp: 'portix get CAMERA_IP Width': a discovery sent to that address alone, one
// open, the description file, one register read. The target is below 100 ms.
// BM_GetWidthByIndex: the same by index, which needs a broadcast discovery (1.1 s of waiting
// for late answers) for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/Percentile.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using namespace testsupport;

// Runs argv from the calling thread (and so in its network namespace); the exit status.
int Spawn(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rig for every benchmark of the program.
struct RIG {
    CTempRegistry registry;
    CVethLink link;
    std::unique_ptr<CNamespaceProcess> camera;
    std::unique_ptr<CNamespaceScope> scope;

    RIG() {
        camera = std::make_unique<CNamespaceProcess>(
            link.Camera(),
            std::vector<std::string>{VCAM_PROGRAM, "--interface", link.CameraInterface()});
        WaitForUdpPort(link.Camera(), 3956, 5000);
        scope = std::make_unique<CNamespaceScope>(link.Host());
        Spawn({PORTIX_PROGRAM, "setup", "install"});
    }
};

RIG* TheRig(benchmark::State& state) {
    static std::unique_ptr<RIG> rig;
    if (!NetNamespaceUnavailableReason().empty()) {
        state.SkipWithError("needs private network namespaces (root)");
        return nullptr;
    }
    if (!rig) {
        rig = std::make_unique<RIG>();
    }
    return rig.get();
}

void RunCommand(benchmark::State& state, const std::vector<std::string>& argv) {
    if (TheRig(state) == nullptr) {
        return;
    }
    std::vector<double> millis;
    int failures = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        failures += Spawn(argv) != 0 ? 1 : 0;
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    state.counters["median_ms"] = benchcommon::Percentile(millis, 0.5);
    state.counters["p90_ms"] = benchcommon::Percentile(millis, 0.9);
    state.counters["max_ms"] = benchcommon::Percentile(millis, 1.0);
    state.counters["failures"] = failures;
}

void BM_GetWidthByIp(benchmark::State& state) {
    RunCommand(state, {PORTIX_PROGRAM, "get", FormatIp(CVethLink::kCameraIp), "Width"});
}
BENCHMARK(BM_GetWidthByIp)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetWidthByIndex(benchmark::State& state) {
    RunCommand(state, {PORTIX_PROGRAM, "get", "0", "Width"});
}
BENCHMARK(BM_GetWidthByIndex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
