// The dedicated-NIC path end to end over veth: the vcam program streams at full speed from
// its own namespace to an adapter model bridged to the host end of the link, and the portix
// program grabs through Lanedrive, LaneIf and CMPManager. Each run reports the grab's MB/s,
// frames per second and its incomplete frames (the target: 100 MB/s with none incomplete),
// with and without 1 % injected loss.
//
// Needs root (private network namespaces). Each benchmark is one timed run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

constexpr char kBus[] = "Hyperlane I\\Adapter 0";

double JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 4));
}

void RunGrab(benchmark::State& state, const std::string& lossPermille) {
    if (!NetNamespaceUnavailableReason().empty()) {
        state.SkipWithError("needs private network namespaces (root)");
        return;
    }
    CTempRegistry registry;
    CVethLink link(9000);
    auto portix = [&](const std::vector<std::string>& args, std::string& out) {
        std::vector<std::string> argv{"ip", "netns", "exec", link.Host().Name(), PORTIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        out.clear();
        return RunCommand(argv, &out);
    };
    std::string out;
    link.Host().Ip({"addr", "flush", "dev", link.HostInterface()});
    link.Camera().Ip({"addr", "flush", "dev", link.CameraInterface()});
    link.Camera().Ip({"addr", "add", "169.254.10.20/16", "dev", link.CameraInterface()});
    portix({"setup", "lanedrive", "add", link.HostInterface()}, out);
    portix({"setup", "lanedrive", "install"}, out);
    portix({"--json", "setup", "lanedrive", "status"}, out);
    const size_t at = out.find("\"mac\": \"");
    if (at == std::string::npos) {
        state.SkipWithError(("no adapter model: " + out).c_str());
        return;
    }
    link.Camera().Ip({"neigh", "replace", "169.254.99.99", "lladdr", out.substr(at + 8, 17), "dev",
                      link.CameraInterface(), "nud", "permanent"});
    CNamespaceProcess camera(
        link.Camera(), {VCAM_PROGRAM, "--interface", link.CameraInterface(), "--width", "1920",
                        "--height", "1080", "--fps", "0", "--loss", lossPermille});
    if (!WaitForUdpPort(link.Camera(), 3956, 5000)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    for (auto _ : state) {
        portix({"grab", "169.254.10.20", "-n", "300", "--json", "--bus", kBus}, out);
        state.SetIterationTime(JsonNumber(out, "received") /
                               std::max(1.0, JsonNumber(out, "framesPerSecond")));
    }
    state.counters["MB/s"] = JsonNumber(out, "megabytesPerSecond");
    state.counters["frames/s"] = JsonNumber(out, "framesPerSecond");
    state.counters["completed"] = JsonNumber(out, "completed");
    state.counters["incomplete"] = JsonNumber(out, "incomplete");
    state.counters["resendRequested"] = JsonNumber(out, "resendRequested");
}

void BM_FullSpeed(benchmark::State& state) {
    RunGrab(state, "0");
}
BENCHMARK(BM_FullSpeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OnePercentLoss(benchmark::State& state) {
    RunGrab(state, "10");
}
BENCHMARK(BM_OnePercentLoss)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
