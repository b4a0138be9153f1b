// End to end in private network namespaces, with a temporary network configuration store:
// the wizard (its view-model over the real setup library and adapter table) installs the
// filter on the host side of a veth link, and 'portix list' finds the virtual camera on that
// filter bus; unticking the adapter unbinds it and the bus goes; the next run still knows
// the filter as installed and removes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bindwright/WizardModel.h"
#include "bindwright/WizardTexts.h"
#include "tests/bindwright/FakeServices.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VcamSession.h"

using namespace bindwright;
using namespace testsupport;

namespace {

class BindwrightVcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMENAR_REQUIRE_NETNS();
        m_session.Start("bindwright.pcap");
    }
    void TearDown() override { m_session.Finish(); }

    // One run of the wizard: the adapter page, then whatever choose
    // does there, then the job to its end. The final status.
    template <class Choose>
    std::string RunWizard(Choose choose) {
        CWizardModel model({m_setup, m_adapters, m_messages, m_restart}, BINDWRIGHT_DIR, false);
        model.OnSievepathPageActive();
        EXPECT_TRUE(m_messages.shown.empty());
        choose(model);
        std::atomic<bool> done{false};
        model.OnProcessingPageActive([] {}, [&] { done = true; });
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        model.OnJobDone();
        EXPECT_EQ(model.Buttons(), kButtonFinish);
        return model.Progress().status;
    }
    // The host line's index on the adapter page.
    static size_t HostLine(const CWizardModel& model, const std::string& name) {
        for (size_t i = 0; i < model.Lines().size(); ++i) {
            if (model.Lines()[i].text == name) {
                return i;
            }
        }
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }
    std::string PortixList() {
        std::string output;
        EXPECT_EQ(RunCommand({"ip", "netns", "exec", m_session.Link().Host().Name(), PORTIX_PROGRAM,
                              "list", "--json"},
                             &output),
                  0)
            << output;
        return output;
    }

    CTempRegistry m_registry;
    CVcamSession m_session;  // the wizard runs in its host namespace
    CSvpathSetupServices m_setup;
    CPlatformAdapterTable m_adapters;
    bindwrighttest::CFakeMessages m_messages;
    CImmediateRestartService m_restart;
};

TEST_F(BindwrightVcamTest, BindsAndUnbindsTheAdapterAndPortixListFollows) {
    const std::string host = m_session.Link().HostInterface();
    const std::string bus = "\"name\": \"Filter\\\\" + host + "\"";
    EXPECT_EQ(PortixList().find(bus), std::string::npos);

    bool uninstallOffered = true;
    EXPECT_EQ(RunWizard([&](CWizardModel& model) {
                  uninstallOffered = model.UninstallEnabled();
                  model.SetTicked(HostLine(model, host), true);
              }),
              kComplete);
    EXPECT_FALSE(uninstallOffered);
    std::string list = PortixList();
    EXPECT_NE(list.find(bus), std::string::npos) << list;
    EXPECT_NE(list.find("\"ip\": \"" + FormatIp(CVethLink::kCameraIp) + "\""), std::string::npos)
        << list;

    bool ticked = false;
    EXPECT_EQ(RunWizard([&](CWizardModel& model) {
                  ticked = model.Lines()[HostLine(model, host)].ticked;
                  model.SetTicked(HostLine(model, host), false);
              }),
              kComplete);
    EXPECT_TRUE(ticked);
    list = PortixList();
    EXPECT_EQ(list.find(bus), std::string::npos) << list;

    // Bound to nothing, the filter is still installed: the next run offers to remove it.
    EXPECT_EQ(RunWizard([&](CWizardModel& model) {
                  uninstallOffered = model.UninstallEnabled();
                  EXPECT_FALSE(model.Lines()[HostLine(model, host)].ticked);
                  model.SelectUninstall();
              }),
              kComplete);
    EXPECT_TRUE(uninstallOffered);
    EXPECT_FALSE(m_setup.IsDriverInstalled());
    EXPECT_TRUE(m_messages.shown.empty());  // the changes took effect: no restart question
}

}  // namespace
