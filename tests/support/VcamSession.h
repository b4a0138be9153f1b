// A virtual camera program in a network namespace of its own, joined by veth to a host
// namespace that the calling thread enters, with the camera side's traffic captured.
// Finish stops the camera and has tshark check that every GVCP/GVSP packet of the capture
// is well-formed. Used by the end-to-end tests of one thread's fixture.
#pragma once

#include <memory>
#include <string>

#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

class CVcamSession {
public:
    // Builds the link, starts the capture and the camera, enters the host namespace.
    // Reports failures through gtest; call from SetUp and return on HasFatalFailure().
    void Start(const std::string& captureName);
    // Leaves the host namespace, stops the camera (expecting a clean exit) and checks the
    // capture. Objects that use the camera must be gone before.
    void Finish();

    CVethLink& Link() { return *m_link; }
    CNamespaceProcess& Camera() { return *m_camera; }
    // The socket bus of the host side: "Socket\" + the host interface.
    std::string HostBusName() const;

private:
    CTempDir m_dir;
    std::string m_pcap;
    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<CPacketCapture> m_capture;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::unique_ptr<CNamespaceScope> m_scope;
};

}  // namespace testsupport
