// nodescope against the virtual camera: the camera program in one private network
// namespace, nodescope in another, joined by veth. An edit of Width made through the tree
// must change the camera's register, as the portix tool then reads it.
#include <gtest/gtest.h>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class NodescopeCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        ASSERT_TRUE(m_link.IsValid());
        m_camera = std::make_unique<CNamespaceProcess>(
            m_link.Camera(),
            std::vector<std::string>{VCAM_PROGRAM, "--interface", m_link.CameraInterface()});
        ASSERT_TRUE(m_camera->Started());
        ASSERT_TRUE(WaitForUdpPort(m_link.Camera(), 3956, 5000)) << m_camera->Output();
        // Control traffic only: a socket bus on the host side of the link.
        setenv("PORTIX_SOCKET_BUSES", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_bus = "Socket\\" + m_link.HostInterface();
    }
    void TearDown() override { unsetenv("PORTIX_SOCKET_BUSES"); }

    RUN_RESULT InHost(const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ip", "netns", "exec", m_link.Host().Name(), program};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, m_scratch.Path());
    }

    CTempRegistry m_registry;
    CTempDir m_scratch;
    CVethLink m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::string m_bus;
};

TEST_F(NodescopeCameraTest, WidthEditedInTheTreeReachesTheCamera) {
    const std::string camera = FormatIp(CVethLink::kCameraIp);
    RUN_RESULT before = InHost(PORTIX_PROGRAM, {"get", camera, "Width", "--bus", m_bus});
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(before.out, "640\n");

    const std::string png = m_scratch.Path() + "/camera.png";
    const RUN_RESULT edit = InHost(
        NODESCOPE_PROGRAM, {camera, "--bus", m_bus, "--set", "Width=320", "--screenshot", png});
    EXPECT_EQ(edit.status, 0) << edit.err;
    const RUN_RESULT after = InHost(PORTIX_PROGRAM, {"get", camera, "Width", "--bus", m_bus});
    EXPECT_EQ(after.out, "320\n") << after.err;

    // A value off the increment is refused by the node map: shown, and the camera keeps 320.
    const RUN_RESULT refused =
        InHost(NODESCOPE_PROGRAM, {camera, "--bus", m_bus, "--set", "Width=321"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nodescope: Error: "), std::string::npos) << refused.err;
    EXPECT_EQ(InHost(PORTIX_PROGRAM, {"get", camera, "Width", "--bus", m_bus}).out, "320\n");
}

}  // namespace
