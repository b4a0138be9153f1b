// The virtual camera in one private network namespace and the transport layer in another
// (the test thread enters it), joined by veth; a socket bus carries the control traffic.
// OpenFeatures opens the camera with control and its features.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portix/api/Portix.h"
#include "portix/api/PortixFeature.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace featuretest {

using namespace testsupport;

class FeatureApiTest : public ::testing::Test {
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
                                     "64", "--height", "48"});
        ASSERT_TRUE(WaitForUdpPort(m_link->Camera(), 3956, 5000)) << m_camera->Output();
        setenv("PORTIX_SOCKET_BUSES", "1", 1);
    }
    void TearDown() override {
        if (m_features != nullptr) {
            Portix_FeatureClose(m_features);
        }
        if (m_device != nullptr) {
            DevClose(m_device);
        }
        if (m_iface != nullptr) {
            TLCloseInterface(m_iface);
        }
        if (m_tl != nullptr) {
            TLClose(m_tl);
        }
        m_scope.reset();
        unsetenv("PORTIX_SOCKET_BUSES");
    }

    // Enters the host namespace and opens the camera with control and its features.
    void OpenFeatures() {
        m_scope = std::make_unique<CNamespaceScope>(m_link->Host());
        ASSERT_TRUE(m_scope->Entered());
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        uint32_t buses = 0;
        ASSERT_EQ(TLGetNumInterfaces(m_tl, &buses), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < buses && m_device == nullptr; ++i) {
            char bus[512];
            uint32_t size = sizeof(bus);
            ASSERT_EQ(TLGetInterfaceName(m_tl, i, bus, &size), GC_ERR_SUCCESS);
            ASSERT_EQ(TLOpenInterface(m_tl, bus, &m_iface), GC_ERR_SUCCESS);
            uint32_t cameras = 0;
            if (TLGetNumDevices(m_iface, &cameras) == GC_ERR_SUCCESS && cameras > 0) {
                char name[512];
                size = sizeof(name);
                ASSERT_EQ(TLGetDeviceName(m_iface, 0, name, &size), GC_ERR_SUCCESS);
                ASSERT_EQ(TLOpenDevice(m_iface, name, DEVICE_ACCESS_CONTROL, &m_device),
                          GC_ERR_SUCCESS);
            } else {
                TLCloseInterface(m_iface);
                m_iface = nullptr;
            }
        }
        ASSERT_NE(m_device, nullptr) << "no bus lists the camera";
        ASSERT_EQ(Portix_FeatureOpen(m_device, &m_features), GC_ERR_SUCCESS) << LastText();
    }

    static std::string LastText() {
        char text[1024];
        uint32_t size = sizeof(text);
        return Portix_FeatureGetLastErrorText(text, &size) == GC_ERR_SUCCESS ? text : "?";
    }

    int64_t Integer(const char* name) {
        int64_t value = -1;
        EXPECT_EQ(Portix_FeatureGetInteger(m_features, name, &value), GC_ERR_SUCCESS)
            << name << ": " << LastText();
        return value;
    }

    std::string Text(const char* name) {
        char text[256];
        uint32_t size = sizeof(text);
        EXPECT_EQ(Portix_FeatureGetString(m_features, name, text, &size), GC_ERR_SUCCESS)
            << name << ": " << LastText();
        EXPECT_EQ(size, std::strlen(text) + 1);
        return text;
    }

    CTempRegistry m_registry;
    std::unique_ptr<CVethLink> m_link;
    std::unique_ptr<CNamespaceProcess> m_camera;
    std::unique_ptr<CNamespaceScope> m_scope;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    FEATURE_HANDLE m_features = nullptr;
};

}  // namespace featuretest
