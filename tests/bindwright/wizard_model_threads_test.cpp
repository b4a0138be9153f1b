// The wizard's behaviour without widgets: the adapter page's list, choices and buttons, the
// job on its worker thread, its status texts and progress, and the restart question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bindwright/WizardModel.h"
#include "bindwright/WizardTexts.h"
#include "tests/bindwright/FakeServices.h"

using namespace bindwright;
using namespace bindwrighttest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Exercises the wizard's model directly, as its pages would: Model() builds one over the fakes,
// OnSievepathPageActive loads the adapter list, selections and ticks follow, and RunJob carries
// the job through to OnJobDone. The order matters, since the job works from what the adapter page
// loaded and the user chose. Afterwards the tests compare the statuses seen, the calls the fakes
// recorded, the progress and the buttons.
class WizardModelTest : public ::testing::Test {
protected:
    CWizardModel& Model(bool setupMode = false) {
        // The previous model is destroyed by this assignment, so a reference from an earlier call
        // must not be used afterwards.
        m_model = std::make_unique<CWizardModel>(
            WIZARD_SERVICES{m_setup, m_adapters, m_messages, m_restart}, "/opt/bw", setupMode);
        return *m_model;
    }
    // Runs the processing page's job to its end, as the wizard does; the statuses it showed.
    std::vector<std::string> RunJob(CWizardModel& model) {
        // The callbacks can run on the job's thread while this one waits, so the list has a lock
        // and done is atomic. The list is returned without the lock, which relies on done being
        // the last callback.
        std::mutex lock;
        std::vector<std::string> statuses;
        std::atomic<bool> done{false};
        model.OnProcessingPageActive(
            [&] {
                const std::string status = model.Progress().status;
                std::lock_guard<std::mutex> guard(lock);
                // Progress is reported more often than the status changes. Empty texts and repeats
                // are dropped, so Installing, Installing, Configuring gives two entries, and tests
                // can compare the exact sequence.
                if (!status.empty() && (statuses.empty() || statuses.back() != status)) {
                    statuses.push_back(status);
                }
            },
            [&] { done = true; });
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The job's end is a separate step for the caller's thread: the model expects it after the
        // done callback, and tests look at the buttons after it.
        model.OnJobDone();
        return statuses;
    }
    std::vector<std::string> Texts(const CWizardModel& model) {
        std::vector<std::string> texts;
        for (const ADAPTER_LINE& line : model.Lines()) {
            texts.push_back(line.text + (line.ticked ? " [x]" : " [ ]"));
        }
        return texts;
    }

    CFakeSetup m_setup;
    CFakeAdapters m_adapters;
    CFakeMessages m_messages;
    CFakeRestart m_restart;
    // Declared last, so the model is destroyed before the fakes it works with.
    std::unique_ptr<CWizardModel> m_model;
};

TEST_F(WizardModelTest, WithoutTheFilterUninstallIsDisabledAndNothingIsTicked) {
    // A line shows the description up to the first " - ": "a - b - c" becomes "a", while the
    // hyphenless rest of a name and its spaces stay as they are.
    m_adapters.descriptions = {
        "Intel(R) PRO/1000 MT Network Connection - Packet Scheduler "
        "Miniport",
        "eth1", "a - b - c"};
    m_setup.bindings = {Record("eth1", true)};  // never asked: not installed
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    EXPECT_THAT(Texts(model),
                ElementsAre("Intel(R) PRO/1000 MT Network Connection [ ]", "eth1 [ ]", "a [ ]"));
    EXPECT_FALSE(model.UninstallEnabled());
    EXPECT_TRUE(model.InstallSelected());
    EXPECT_TRUE(model.ListEnabled());
    EXPECT_EQ(model.Buttons(), kButtonNext);
    model.SelectUninstall();  // a disabled choice cannot be made
    EXPECT_TRUE(model.InstallSelected());
    EXPECT_THAT(m_messages.shown, IsEmpty());
}

TEST_F(WizardModelTest, InstalledFilterTicksTheLinesOfEnabledBindingsByExactName) {
    m_setup.installed = true;
    // Each pair tests one way to match or miss. "ETH1" differs from the binding in case, "eth1 -
    // alias" matches once it is cut to "eth1", eth2 has a record that is disabled, and the record
    // "eth3 " has a trailing space.
    m_adapters.descriptions = {"eth0", "ETH1", "eth1 - alias", "eth2", "eth3"};
    m_setup.bindings = {Record("eth0", true), Record("eth1", true), Record("eth2", false),
                        Record("eth3 ", true)};
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    EXPECT_THAT(Texts(model),
                ElementsAre("eth0 [x]", "ETH1 [ ]", "eth1 [x]", "eth2 [ ]", "eth3 [ ]"));
    EXPECT_TRUE(model.UninstallEnabled());
}

TEST_F(WizardModelTest, LongDescriptionsAreCutTo1024Units) {
    const std::string longName(1500, 'n');
    EXPECT_EQ(CWizardModel::LineText(longName).size(), 1024u);
    // Never half a character: 600 two-unit characters, 512 of them fit.
    std::string wide;
    for (int i = 0; i < 600; ++i) {
        wide += "\xF0\x9F\x93\xB7";
    }
    // The 600 characters make 1200 UTF-16 units; 1024 units hold 512 of them. In UTF-8 each takes
    // four bytes, so the expected text is 2048 bytes long.
    EXPECT_EQ(CWizardModel::LineText(wide), wide.substr(0, 512 * 4));
}

TEST_F(WizardModelTest, PageErrorsShowTheirMessageAndLeaveOnlyBack) {
    struct CASE {
        bool readable;
        bool outOfMemory;
        bool installed;
        int queryResult;
        const char* message;
    };
    // One row for each source of failure: the table cannot be read, reading it throws bad_alloc,
    // and the binding query fails. The second row also shows that the model catches the exception
    // and turns it into a message.
    for (const CASE& c : {CASE{false, false, false, 0, "Error: Can not obtain adapter list"},
                          CASE{true, true, false, 0, "Error: Out of memory"},
                          CASE{true, false, true, SVPATHSETUP_ERR_NOT_FOUND,
                               "Error: Can not obtain driver bindings"}}) {
        // All the inputs that differ between rows are set again on each pass, so nothing carries
        // over from the row before.
        m_adapters.descriptions = {"eth0"};
        m_adapters.readable = c.readable;
        m_adapters.outOfMemory = c.outOfMemory;
        m_setup.installed = c.installed;
        m_setup.queryResult = c.queryResult;
        m_messages.shown.clear();
        CWizardModel& model = Model();
        model.OnSievepathPageActive();
        EXPECT_THAT(m_messages.shown, ElementsAre(c.message));
        EXPECT_EQ(model.Buttons(), kButtonBack) << c.message;
    }
}

TEST_F(WizardModelTest, TheButtonRule) {
    m_setup.installed = true;
    CWizardModel& empty = Model();
    empty.OnSievepathPageActive();
    EXPECT_EQ(empty.Buttons(), kButtonsNone);  // no adapters: nothing to go on with

    m_adapters.descriptions = {"eth0"};
    // This replaces the model behind empty, which is not used again.
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    // Next is offered although no line is ticked: having an adapter to list is enough.
    EXPECT_EQ(model.Buttons(), kButtonNext);
    model.SelectUninstall();
    EXPECT_FALSE(model.ListEnabled());
    EXPECT_EQ(model.Buttons(), kButtonNext);
    // The tick has to be ignored, not stored for later, as the check after it shows.
    model.SetTicked(0, true);  // the list is disabled
    EXPECT_FALSE(model.Lines()[0].ticked);
    model.SelectInstall();
    EXPECT_TRUE(model.ListEnabled());
    EXPECT_EQ(model.Buttons(), kButtonNext);
}

TEST_F(WizardModelTest, InstallingStoresBindsAndAsksToRestartOnlyWhereThatHelps) {
    struct CASE {
        bool setupMode;
        bool restartNeeded;
        bool answerYes;
        bool restarts;
        std::vector<std::string> shown;
        std::vector<std::string> restartCalls;
    };
    // Built the way the message fake joins caption and text, with "? " for a question and ": " for
    // the reminder.
    const std::string question = std::string("Reboot required? ") + kRebootQuestion;
    const std::string reminder = std::string("Reminder: ") + kReminder;
    // The question takes a service that wants a restart and a run outside setup mode. Answering no
    // brings the reminder, answering yes requests the privilege and then the restart, and a
    // restart that fails ends in an error box.
    for (const CASE& c : {
             CASE{false, true, false, true, {question, reminder}, {}},
             CASE{false, true, true, true, {question}, {"privilege", "restart"}},
             CASE{false,
                  true,
                  true,
                  false,
                  {question, "Error: Failed to reboot the computer"},
                  {"privilege", "restart"}},
             CASE{true, true, true, true, {}, {}},    // "/setup": never asked
             CASE{false, false, true, true, {}, {}},  // changes took effect: nothing to ask
         }) {
        m_setup.Reset();
        m_messages = {};
        // Brings back the defaults, privilege granted among them, before the row's own values are
        // set.
        m_restart = {};
        m_restart.needed = c.restartNeeded;
        m_restart.restarts = c.restarts;
        m_messages.answerYes = c.answerYes;
        m_adapters.descriptions = {"eth0", "eth1"};
        CWizardModel& model = Model(c.setupMode);
        model.OnSievepathPageActive();
        model.SetTicked(1, true);
        EXPECT_THAT(RunJob(model), ElementsAre(kInstalling, kConfiguring, kComplete));
        // Both INF paths are made from the directory given to the model, here "/opt/bw", and the
        // bindings are applied after the install, not before.
        EXPECT_THAT(m_setup.Calls(),
                    ElementsAre("install /opt/bw/svpathd.inf /opt/bw/svpathdm.inf", "apply"));
        // Every line gets a record, ticked or not: eth0 is sent as disabled rather than left out,
        // so that unticking can unbind an adapter.
        ASSERT_EQ(m_setup.applied.size(), 2u);
        EXPECT_EQ(RecordName(m_setup.applied[0]), "eth0");
        EXPECT_EQ(m_setup.applied[0].enabled, 0u);
        EXPECT_EQ(RecordName(m_setup.applied[1]), "eth1");
        EXPECT_EQ(m_setup.applied[1].enabled, 1u);
        const JOB_PROGRESS progress = model.Progress();
        EXPECT_EQ(progress.high, 4);
        EXPECT_EQ(progress.position, 4);
        EXPECT_EQ(model.Buttons(), kButtonFinish);
        // True in every row, even where no question was shown. It tells that the job made a change
        // that may need a restart; setup mode and the restart service decide separately whether to
        // ask.
        EXPECT_TRUE(model.RestartNeeded());
        EXPECT_EQ(m_messages.shown, c.shown);
        EXPECT_EQ(m_restart.calls, c.restartCalls);
    }
}

TEST_F(WizardModelTest, AFailedInstallEndsWithItsStatusAndFinish) {
    m_adapters.descriptions = {"eth0"};
    m_setup.installResult = SVPATHSETUP_ERR_INF_COPY;
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    EXPECT_THAT(RunJob(model), ElementsAre(kInstalling, kInstallFailed));
    EXPECT_EQ(m_setup.Calls().size(), 1u);  // nothing configured
    EXPECT_EQ(model.Buttons(), kButtonFinish);
    // A failed job still moves the bar to its end.
    EXPECT_EQ(model.Progress().position, 4);
    EXPECT_FALSE(model.RestartNeeded());
    EXPECT_THAT(m_messages.shown, IsEmpty());
}

TEST_F(WizardModelTest, UntickingEveryAdapterDisablesEveryBindingAndKeepsTheFilter) {
    // With the filter already installed the job skips Install and goes straight to the bindings,
    // so kInstalling is missing from the statuses.
    m_setup.installed = true;
    m_adapters.descriptions = {"eth0", "eth1"};
    m_setup.bindings = {Record("eth0", true), Record("eth1", true)};
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    model.SetTicked(0, false);
    model.SetTicked(1, false);
    EXPECT_THAT(RunJob(model), ElementsAre(kConfiguring, kComplete));
    EXPECT_THAT(m_setup.Calls(), ElementsAre("apply"));
    ASSERT_EQ(m_setup.applied.size(), 2u);
    // Each value is 0 or 1, so a sum of 0 means both are disabled.
    EXPECT_EQ(m_setup.applied[0].enabled + m_setup.applied[1].enabled, 0u);
    EXPECT_FALSE(model.RestartNeeded());  // a configuration change alone
    EXPECT_THAT(m_messages.shown, IsEmpty());
    EXPECT_TRUE(m_setup.IsDriverInstalled());
}

TEST_F(WizardModelTest, EveryAdapterGetsItsRecordHoweverManyThereAre) {
    m_setup.installed = true;
    for (int i = 0; i < 300; ++i) {
        m_adapters.descriptions.push_back("veth" + std::to_string(i));
    }
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    // Ticking the last of the 300 lines shows that neither the list nor the records are cut short,
    // and the name check shows that they stay in step.
    model.SetTicked(299, true);
    RunJob(model);
    ASSERT_EQ(m_setup.applied.size(), 300u);
    EXPECT_EQ(RecordName(m_setup.applied[299]), "veth299");
    EXPECT_EQ(m_setup.applied[299].enabled, 1u);
}

TEST_F(WizardModelTest, UninstallingAndItsFailure) {
    // int{} gives both elements the same type, which the loop needs to deduce its list.
    for (const int result : {0, int{SVPATHSETUP_ERR_REMOVE}}) {
        m_setup.Reset();
        m_messages = {};
        // Needed on each pass: Reset clears it, and without an installed filter SelectUninstall
        // has no effect.
        m_setup.installed = true;
        m_setup.uninstallResult = result;
        m_adapters.descriptions = {"eth0"};
        CWizardModel& model = Model();
        model.OnSievepathPageActive();
        model.SelectUninstall();
        EXPECT_THAT(RunJob(model),
                    ElementsAre(kUninstalling, result == 0 ? kComplete : kUninstallFailed));
        EXPECT_THAT(m_setup.Calls(), ElementsAre("uninstall"));
        // Removing the filter counts two steps, where installing counts four.
        EXPECT_EQ(model.Progress().high, 2);
        EXPECT_EQ(model.Progress().position, 2);
        EXPECT_EQ(model.RestartNeeded(), result == 0);
        // The fake answers no by default, so success shows two boxes. After a failure nothing is
        // asked.
        EXPECT_EQ(m_messages.shown.size(), result == 0 ? 2u : 0u);  // question and reminder
    }
}

TEST_F(WizardModelTest, WhileTheJobRunsNeitherCancelNorAnyButton) {
    m_adapters.descriptions = {"eth0"};
    m_setup.holdInstall = true;
    CWizardModel& model = Model();
    model.OnSievepathPageActive();
    EXPECT_TRUE(model.CancelEnabled());
    std::atomic<bool> done{false};
    model.OnProcessingPageActive([] {}, [&] { done = true; });
    // Checked right after the call returns, without waiting for the worker: Cancel and the buttons
    // must be off as soon as the page is active.
    EXPECT_FALSE(model.CancelEnabled());
    EXPECT_EQ(model.Buttons(), kButtonsNone);
    // Waiting for this status shows that the job has started; as Install is still held, done
    // cannot be set yet.
    while (model.Progress().status != kInstalling) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(done.load());
    // Without this the loop below would not end. The loop also keeps done alive until the callback
    // that refers to it has run.
    m_setup.Release();
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    model.OnJobDone();
    EXPECT_EQ(model.Buttons(), kButtonFinish);
}

TEST(WizardCommandLine, SetupModeFromTheSwitchAnywhere) {
    EXPECT_TRUE(CWizardModel::IsSetupMode({"/setup"}));
    // The switch counts in any position, other arguments are passed over, and an empty list means
    // normal mode.
    EXPECT_TRUE(CWizardModel::IsSetupMode({"-x", "/setup"}));
    EXPECT_FALSE(CWizardModel::IsSetupMode({"--screenshot", "a.png"}));
    EXPECT_FALSE(CWizardModel::IsSetupMode({}));
}

}  // namespace
