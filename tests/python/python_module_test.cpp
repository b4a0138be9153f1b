// Runs the Python module's test script (grab_test.py) against the virtual camera: the camera
// in one private network namespace, Debian's Python with PYTHONPATH naming the built module
// in the other, the filter capture engine installed in a temporary network configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/FilterInstall.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr int kScriptTimeoutSeconds = 120;

class PythonModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link.Camera(),
            std::vector<std::string>{vcam, "--interface", m_link.CameraInterface(), "--width", "64",
                                     "--height", "32", "--fps", "400"});
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
        ASSERT_TRUE(InstallFilterIn(m_link.Host(), m_dir.Path()));
    }

    CTempRegistry m_registry;
    CTempDir m_dir;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

TEST_F(PythonModuleTest, GrabTestScriptPasses) {
    setenv("PYTHONPATH", PORTIX_PYTHON_DIR, 1);
    const std::string runtime = PYTHON_SANITIZER_RUNTIME;
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string savedOptions = options != nullptr ? options : "";
    if (!runtime.empty()) {
        // The C++ runtime too: the sanitizer finds the exception functions it wraps only in
        // libraries loaded before it, and the interpreter has none.
        setenv("LD_PRELOAD", (runtime + ":libstdc++.so.6").c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    CNamespaceProcess script(m_link.Host(),
                             {PYTHON_EXECUTABLE, GRAB_TEST_SCRIPT, FormatIp(CVethLink::kCameraIp)});
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kScriptTimeoutSeconds);
    while (script.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int status = script.Stop();
    unsetenv("PYTHONPATH");
    if (!runtime.empty()) {
        unsetenv("LD_PRELOAD");
        setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
    }
    const std::string output = script.Output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("test_grabs_100_frames_of_the_pattern_without_copying) ... ok"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nOK"), std::string::npos) << output;
}

}  // namespace
