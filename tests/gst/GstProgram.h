// Runs GStreamer's own programs (gst-inspect-1.0, gst-launch-1.0) over the plugin of this
// build: its folder added to the plugin path, a registry of the test's own, and in a
// sanitizer build the sanitizer's runtime preloaded, since the programs are not
// instrumented but the plugin they load is.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/NetNamespace.h"

namespace gsttest {

// The exit status; the standard output in *output (standard error too, withErrors).
inline int RunGstProgram(const std::vector<std::string>& argv, const std::string& registryDir,
                         std::string* output, bool withErrors = false) {
    setenv("GST_PLUGIN_PATH", GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", (registryDir + "/registry.bin").c_str(), 1);
    const std::string preload = GST_SANITIZER_RUNTIME;
    if (!preload.empty()) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    const int status = testsupport::RunCommand(argv, output, withErrors);
    unsetenv("LD_PRELOAD");
    return status;
}

}  // namespace gsttest
