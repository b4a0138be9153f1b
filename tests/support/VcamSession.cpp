#include "tests/support/VcamSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace testsupport {
namespace {

constexpr uint16_t kGvcpPort = 3956;

}  // namespace

void CVcamSession::Start(const std::string& captureName) {
    const std::string vcam = VcamProgramPath();
    ASSERT_FALSE(vcam.empty()) << "the vcam program is not built (target vcam_program)";
    m_link = std::make_unique<CVethLink>();
    ASSERT_TRUE(m_link->IsValid());
    m_pcap = m_dir.Path() + "/" + captureName;
    m_capture =
        std::make_unique<CPacketCapture>(m_link->Camera(), m_link->CameraInterface(), m_pcap);
    ASSERT_TRUE(m_capture->Started());
    m_camera = std::make_unique<CNamespaceProcess>(
        m_link->Camera(), std::vector<std::string>{vcam, "--interface", m_link->CameraInterface()});
    ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), kGvcpPort, 5000)) << m_camera->Output();
    m_scope = std::make_unique<CNamespaceScope>(m_link->Host());
    ASSERT_TRUE(m_scope->Entered());
}

void CVcamSession::Finish() {
    m_scope.reset();
    if (m_camera) {
        EXPECT_EQ(m_camera->Stop(SIGTERM), 0) << m_camera->Output();
    }
    if (m_capture && m_capture->Started()) {
        m_capture->Stop();
        const CAPTURE_CHECK check = CheckCapture(m_pcap);
        EXPECT_TRUE(check.error.empty()) << check.error;
        EXPECT_GT(check.gvcpPackets, 0);
        EXPECT_EQ(check.badPackets, 0) << check.badDetails;
    }
}

std::string CVcamSession::HostBusName() const {
    return std::string("Socket\\") + m_link->HostInterface();
}

}  // namespace testsupport
