// Shared by Snapview's tests: an offscreen QApplication for the whole test program, waiting
// for the event loop, and a fake flat interface with cameras that carry the virtual camera's
// description file in their memory.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "portix/api/Portix.h"
#include "snapview/seams/FakePortix.h"
#include "tools/vcam/DescriptionFile.h"

namespace snapviewtest {

// The application object, made once per test program with the offscreen platform.
inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "snapview-test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs the event loop until condition holds; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline constexpr uint64_t kXmlAddress = 0x00100000;

// A camera as the virtual camera describes itself; privilege is register 0x0A00.
inline void AddCamera(snapview::CFakePortix& fake, const std::string& iface,
                      const std::string& name, uint32_t privilege = 0, uint32_t channels = 1) {
    fake.AddDevice(iface, name);
    fake.SetInfo(name, DEVICE_INFO_VENDOR, "VORN");
    fake.SetInfo(name, DEVICE_INFO_MODEL, "VirtualCamera");
    fake.SetInfo(name, DEVICE_INFO_VERSION, "1.0");
    fake.SetInfo(name, DEVICE_INFO_TLTYPE, "GigEVision");
    fake.SetInfo(name, DEVICE_INFO_IP_TEXT, "10.213.0.2");
    fake.SetInfo(name, DEVICE_INFO_MAC_TEXT, "00:30:53:0A:0B:0C");
    const std::string xml(vcam::BuiltInDescription());
    fake.SetMemory(name, kXmlAddress, xml);
    char url[128];
    std::snprintf(url, sizeof(url), "Local:VirtualCamera.xml;%llX;%zX",
                  static_cast<unsigned long long>(kXmlAddress), xml.size());
    fake.SetUrl(name, url);
    fake.SetMemory(name, 0x00D8, "SN0042XY");
    fake.SetRegister(name, 0x0A00, privilege);
    fake.SetRegister(name, 0x0904, channels);
    fake.SetRegister(name, 0x00010008, 640);  // Width
    fake.SetRegister(name, 0x0001000C, 480);  // Height
    fake.SetRegister(name, 0x00010018, 0x01080001);  // PixelFormat Mono8
}

}  // namespace snapviewtest
