// Runs the C client (capi_grab) against the virtual camera: the camera in one private network
// namespace, the client in another, joined by veth, with the filter capture engine installed
// in a temporary network configuration. The client must list the camera, open it, read its
// description file and, where a filter bus carries the camera, grab frames with none
// incomplete; its sanitizers (ASan/LSan in that build) must find nothing at exit.
//
// CAPI_GRAB_FRAMES overrides the number of frames grabbed (default 1000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "portix/api/Portix.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

constexpr int kExitTimeoutSeconds = 120;

std::string Frames() {
    const char* frames = std::getenv("CAPI_GRAB_FRAMES");
    return frames != nullptr ? frames : "1000";
}

class CapiGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        const std::string vcam = VcamProgramPath();
        ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
        m_link = std::make_unique<CVethLink>();
        ASSERT_TRUE(m_link->IsValid());
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link->Camera(),
            std::vector<std::string>{vcam, "--interface", m_link->CameraInterface(), "--width",
                                     "64", "--height", "48", "--fps", "500"});
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), 3956, 5000)) << m_camera->Output();
        // Socket buses stand in where no filter bus lists the camera (control only).
        setenv("PORTIX_SOCKET_BUSES", "1", 1);
        InstallFilter();
    }
    void TearDown() override { unsetenv("PORTIX_SOCKET_BUSES"); }

    // Installs the filter engine in the temporary configuration, bound to the host side.
    void InstallFilter() {
        CNamespaceScope scope(m_link->Host());
        ASSERT_TRUE(scope.Entered());
        const std::string inf = m_dir.Path() + "/svpathd.inf";
        std::ofstream(inf) << "[Version]\n";
        const std::u16string path(inf.begin(), inf.end());
        ASSERT_EQ(SVPATHSetupInstall(path.c_str(), path.c_str()), SVPATHSETUP_SUCCESS);
    }

    // Whether a filter bus is listed in the host namespace.
    bool FilterBusListed() {
        CNamespaceScope scope(m_link->Host());
        TL_HANDLE tl = nullptr;
        if (TLOpen(&tl) != GC_ERR_SUCCESS) {
            return false;
        }
        uint32_t count = 0;
        bool found = false;
        TLGetNumInterfaces(tl, &count);
        for (uint32_t i = 0; i < count; ++i) {
            char name[512];
            uint32_t size = sizeof(name);
            if (TLGetInterfaceName(tl, i, name, &size) == GC_ERR_SUCCESS &&
                std::string(name).rfind("Filter\\", 0) == 0) {
                found = true;
            }
        }
        TLClose(tl);
        return found;
    }

    // Runs the client in the host namespace; its exit status.
    int RunClient(const std::string& frames, std::string* output) {
        CNamespaceProcess client(m_link->Host(), {CAPI_GRAB_PROGRAM, frames});
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kExitTimeoutSeconds);
        while (client.Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int status = client.Stop();
        *output = client.Output();
        return status;
    }

    CTempRegistry m_registry;
    CTempDir m_dir;
    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
};

TEST_F(CapiGrabTest, ListsOpensAndReadsTheDescriptionFile) {
    std::string output;
    EXPECT_EQ(RunClient("0", &output), 0) << output;
    EXPECT_NE(output.find("vendor: "), std::string::npos) << output;
    EXPECT_NE(output.find("url: Local:"), std::string::npos) << output;
    EXPECT_NE(output.find("\nok\n"), std::string::npos) << output;
}

TEST_F(CapiGrabTest, GrabsEveryFrameCompleteThroughTheFilterPath) {
    if (!FilterBusListed()) {
        GTEST_SKIP() << "no filter bus is listed: the filter capture path is not available";
    }
    std::string output;
    EXPECT_EQ(RunClient(Frames(), &output), 0) << output;
    EXPECT_NE(output.find("frames: " + Frames() + " complete, 0 incomplete"), std::string::npos)
        << output;
}

}  // namespace
