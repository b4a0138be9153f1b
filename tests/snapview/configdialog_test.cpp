// The configuration dialog hosting the feature explorer control, created by class id from a
// temporary registry: properties in their order with a port that works when the description
// arrives, the veto relayed, keys swallowed, a missing control reported, and the camera
// window's device parameters command.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "components/ComponentRegistry.h"
#include "platform/Registry.h"
#include "snapview/camwnd/Commands.h"
#include "snapview/nodemaps/CameraConfigDlg.h"
#include "tests/snapview/SnapviewHarness.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;

// A property that does not hold a string comes back as "?", so a wrong type shows up as a failed
// comparison and not as an exception from std::get.
std::string Text(nodescope::_DNodescope* control, components::DISPID id) {
    components::VARIANT value;
    components::GetProperty(*control, id, value);
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "?";
}

// -99 plays the same part for integers; the tests here never expect it as a real value.
int32_t Number(nodescope::_DNodescope* control, components::DISPID id) {
    components::VARIANT value;
    components::GetProperty(*control, id, value);
    return std::holds_alternative<int32_t>(value) ? std::get<int32_t>(value) : -99;
}

// SetUp registers the fake control module under its class id and opens a camera down to its device
// handle, so a test can build a port and a dialog directly, without the main window.
class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        snapviewtest::Application();
        // The control is created by class id, so the module path must be in place under
        // InprocServer32 before a dialog calls Initialize.
        auto key = platform::CRegistryKey::Open(
            platform::Hive::CurrentUser,
            std::string(components::kClassesKey) + "\\CLSID\\" +
                components::GuidToString(nodescope::CLSID_Nodescope) + "\\InprocServer32",
            true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString("", FAKE_NODESCOPE_MODULE));
        AddCamera(m_fake, "Filter\\eth1", "CAM", 2);
        // Each handle is needed to open the next: system, interface, device. Tests use the first
        // for the grabber port and the last for the camera port.
        m_fake.TLOpen(&m_tl);
        IF_HANDLE iface = nullptr;
        m_fake.TLOpenInterface(m_tl, "Filter\\eth1", &iface);
        m_fake.TLOpenDevice(iface, "CAM", DEVICE_ACCESS_NONE, &m_device);
    }

    // Declared first, the temporary registry is in place before SetUp writes to the current user's
    // hive and is destroyed after the other members.
    testsupport::CTempRegistry m_registry;
    CFakePortix m_fake;
    CRecordedPrompts m_prompts;
    TL_HANDLE m_tl = nullptr;
    DEV_HANDLE m_device = nullptr;
};

TEST_F(ConfigDialogTest, PropertiesInTheirOrderOverAWorkingPort) {
    CameraPort port(m_fake, m_device);
    CCameraConfigDlg dialog(m_prompts, "Device Configuration", "<xml/>", "Device", &port, true,
                            nullptr, {});
    ASSERT_TRUE(dialog.Initialize());
    nodescope::_DNodescope* control = dialog.Control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Device Configuration");
    // Property 100 of the fake control lists the property ids in the order they were set. The
    // description, id 1, comes last because the control may read through the port as soon as it
    // arrives.
    EXPECT_EQ(Text(control, 100), "2,3,4,1") << "portName, port, readOnly, then xml";
    EXPECT_EQ(control->GetXml(), "<xml/>");
    EXPECT_EQ(control->GetPortName(), "Device");
    EXPECT_TRUE(control->GetReadOnly());
    EXPECT_EQ(Number(control, 101), 2) << "the privilege register through the host's port";
    EXPECT_EQ(control->GetWidget()->parentWidget(), &dialog);
    // The lock can also change after Initialize, and the dialog passes it on to the control.
    dialog.SetLocked(true);
    EXPECT_TRUE(control->GetLocked());
}

TEST_F(ConfigDialogTest, PortFailuresAnswerEFail) {
    CameraPort port(m_fake, m_device);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(port.Write(0x0938, bytes, 4), components::S_OK);
    // Bytes 1, 2, 3, 4 land as 0x01020304, so the first byte in the buffer is the most significant
    // one in the register.
    EXPECT_EQ(m_fake.Register("CAM", 0x0938), 0x01020304u);
    m_fake.Inject("GCReadData", GC_ERR_TIMEOUT);
    EXPECT_EQ(port.Read(0x0938, bytes, 4), components::E_FAIL);
    // The length is 2 to the power of 33, whose low 32 bits are all zero. Cut to 32 bits it would
    // look like an empty read, so it has to be refused as it stands; the buffer holds only four
    // bytes.
    EXPECT_EQ(port.Read(0x0938, bytes, uint64_t{1} << 33), components::E_FAIL);
    GrabberPort grabber(m_fake, m_tl);
    void* itself = nullptr;
    EXPECT_EQ(grabber.QueryInterface(nodescope::IID__IPort, &itself), components::S_OK);
    // Asking for the port interface returns the object itself, while an interface it does not
    // implement gives E_NOINTERFACE.
    EXPECT_EQ(itself, static_cast<nodescope::_IPort*>(&grabber));
    EXPECT_EQ(grabber.QueryInterface(nodescope::IID__DNodescope, &itself),
              components::E_NOINTERFACE);
}

TEST_F(ConfigDialogTest, NodeChangeIsRelayedAndTheAnswerVetoes) {
    CameraPort port(m_fake, m_device);
    std::string asked;
    intptr_t seenParam = 0;
    CCameraConfigDlg::HOOKS hooks;
    // The hook captures locals by reference, so they are declared before the dialog and outlive
    // it. Its return value becomes the result of the message: 1 vetoes the change and 0 allows it.
    hooks.onNodeChanged = [&](const char* name, intptr_t lParam) -> intptr_t {
        asked = name;
        seenParam = lParam;
        return asked == "Width" ? 1 : 0;
    };
    CCameraConfigDlg dialog(m_prompts, "Device Configuration", "<xml/>", "Device", &port, false,
                            nullptr, hooks);
    ASSERT_TRUE(dialog.Initialize());
    const char width[] = "Width";
    // The feature name travels as a pointer in the first message parameter. That works because the
    // send is synchronous: the array lives until the answer is back. The second parameter, 7, must
    // reach the hook unchanged.
    EXPECT_EQ(components::SendMessage(&dialog, nodescope::NodeChangedMessage(),
                                      reinterpret_cast<uintptr_t>(width), 7),
              1);
    EXPECT_EQ(asked, "Width");
    EXPECT_EQ(seenParam, 7);
    const char gain[] = "Gain";
    EXPECT_EQ(components::SendMessage(&dialog, nodescope::NodeChangedMessage(),
                                      reinterpret_cast<uintptr_t>(gain), 0),
              0);
}

TEST_F(ConfigDialogTest, EnterAndEscapeOnTheDialogItselfAreSwallowed) {
    CameraPort port(m_fake, m_device);
    int cancelled = 0;
    CCameraConfigDlg::HOOKS hooks;
    hooks.onCancel = [&] { ++cancelled; };
    CCameraConfigDlg dialog(m_prompts, "Device Configuration", "<xml/>", "Device", &port, false,
                            nullptr, hooks);
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.activateWindow();
    // Focus goes to the dialog itself, so that the keys are not meant for a child widget. By
    // default a QDialog closes on Escape, and that must not happen here.
    dialog.setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(cancelled, 0);
    // An explicit reject still closes the dialog and calls the cancel hook, exactly once.
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(cancelled, 1);
}

TEST_F(ConfigDialogTest, MissingControlIsReported) {
    // This removes the registration that SetUp wrote, so creating the control fails. Initialize
    // then returns false and shows one box whose text carries the error code in hexadecimal.
    platform::CRegistryKey::DeleteKey(platform::Hive::CurrentUser,
                                      std::string(components::kClassesKey) + "\\CLSID\\" +
                                          components::GuidToString(nodescope::CLSID_Nodescope));
    CameraPort port(m_fake, m_device);
    CCameraConfigDlg dialog(m_prompts, "Grabber Configuration", "<xml/>", "GrabberPort", &port,
                            false, nullptr, {});
    EXPECT_FALSE(dialog.Initialize());
    ASSERT_EQ(m_prompts.boxes.size(), 1u);
    EXPECT_EQ(m_prompts.boxes[0].caption, "Error");
    EXPECT_TRUE(m_prompts.boxes[0].text.contains("80040154"))
        << m_prompts.boxes[0].text.toStdString();
}

TEST_F(ConfigDialogTest, DeviceParametersOfACameraWindow) {
    // This test runs on the harness and its own fake; from the fixture it needs the registered
    // control module.
    CHarness harness(true);
    AddCamera(harness.Fake(), "Filter\\eth1", "CAM");
    harness.Start();
    ASSERT_TRUE(harness.Search());
    ASSERT_GT(harness.Open("CAM"), 0);
    CVideoWindow* window = harness.Window().CurrentCameraWindow();
    window->Action(ID_DEVICE_PARAMETERS)->trigger();
    CCameraConfigDlg* dialog = window->DeviceConfiguration();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Device Configuration");
    nodescope::_DNodescope* control = dialog->Control();
    // The camera window adds a fifth step to the order seen above: property 5, the lock, is set
    // after the description. Its value is false because nothing is being acquired.
    EXPECT_EQ(Text(control, 100), "2,3,4,1,5") << "then locked, as acquisition stands";
    EXPECT_EQ(control->GetPortName(), "Device");
    EXPECT_EQ(control->GetXml(), std::string(vcam::BuiltInDescription()));
    EXPECT_FALSE(control->GetLocked());
    // The tick and the tooltip of the command are read after an idle pass, like the other command
    // states.
    window->KickIdle();
    EXPECT_TRUE(window->Action(ID_DEVICE_PARAMETERS)->isChecked());
    EXPECT_EQ(window->Action(ID_DEVICE_PARAMETERS)->toolTip(), "Hide device parameters");
    dialog->reject();
    // The window may let go of the dialog only after reject has returned, hence the wait. Its
    // result is not used, because the next line checks the same condition. The dialog pointer must
    // not be used from here on.
    snapviewtest::WaitUntil([&] { return window->DeviceConfiguration() == nullptr; });
    EXPECT_EQ(window->DeviceConfiguration(), nullptr) << "Cancel closes and forgets it";
    window->Action(ID_DEVICE_PARAMETERS)->trigger();
    ASSERT_NE(window->DeviceConfiguration(), nullptr);
    window->Action(ID_DEVICE_PARAMETERS)->trigger();
    EXPECT_EQ(window->DeviceConfiguration(), nullptr) << "the command toggles";
}

}  // namespace
