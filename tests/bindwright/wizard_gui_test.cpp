// The Qt wizard offscreen over fake services: its controls by their dialog ids, the pages'
// buttons, a whole installation from Next to Finish; and the program's screenshot under
// Xvfb, checked by its pixels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <cstdlib>

#include "bindwright/BindwrightWizard.h"
#include "bindwright/WizardPages.h"
#include "bindwright/WizardTexts.h"
#include "tests/bindwright/FakeServices.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

using namespace bindwright;
using namespace bindwrighttest;

namespace {

// Drives the real wizard window by clicking its buttons and reading its widgets, with the fakes
// behind it. A test fills the fakes first, then calls Wizard(), which builds and shows the window;
// Control and Button look things up in that window and need it to exist. Wait keeps the event loop
// turning while the job works on its own thread. The last test runs the program as a separate
// process and judges the picture it saves.
class WizardGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt picks its platform plugin when the QApplication is built, so this has to come first.
        // QApplication keeps referring to argc and argv, hence the statics.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "wizard_gui_test";
        static char* argv[] = {name, nullptr};
        s_application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_application;
        s_application = nullptr;
    }

    // Builds a new window over the current state of the fakes and destroys the one from an earlier
    // call, so older references to it end here.
    CBindwrightWizard& Wizard() {
        m_wizard = std::make_unique<CBindwrightWizard>(
            WIZARD_SERVICES{m_setup, m_adapters, m_messages, m_restart}, "/opt/bw", false);
        m_wizard->show();
        QApplication::processEvents();
        return *m_wizard;
    }
    template <class Widget>
    Widget* Control(int id) {
        for (Widget* widget : m_wizard->findChildren<Widget*>()) {
            // A widget without the property gives 0 from toInt, so 0 cannot serve as an id to
            // search for.
            if (widget->property(kControlIdProperty).toInt() == id) {
                return widget;
            }
        }
        return nullptr;
    }
    QAbstractButton* Button(QWizard::WizardButton which) { return m_wizard->button(which); }
    // Runs the event loop until condition holds; false after 10 s.
    template <class Condition>
    bool Wait(Condition condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < 10000) {
            // Each pass handles events for at most about 10 ms, so the deadline is checked
            // regularly even when events keep coming.
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Asked once more, so a condition that came true during the last pass still counts.
        return condition();
    }

    static QApplication* s_application;
    CFakeSetup m_setup;
    CFakeAdapters m_adapters;
    CFakeMessages m_messages;
    CFakeRestart m_restart;
    // Declared after the fakes, the wizard is destroyed before the services it uses. Its widgets
    // are also gone before TearDownTestSuite deletes the application.
    std::unique_ptr<CBindwrightWizard> m_wizard;
};

QApplication* WizardGuiTest::s_application = nullptr;

TEST_F(WizardGuiTest, TheAdapterPageShowsTheModelUnderItsIds) {
    m_setup.installed = true;
    m_setup.bindings = {Record("eth1", true)};
    m_adapters.descriptions = {"eth0 - first", "eth1 - second"};
    CBindwrightWizard& wizard = Wizard();
    EXPECT_EQ(wizard.windowTitle(), "Bindwright");
    EXPECT_EQ(wizard.currentPage()->property(kDialogIdProperty).toInt(), IDD_SIEVEPATH_PAGE);
    EXPECT_EQ(wizard.currentPage()->title(), "Configure Vorn Filter Driver");
    auto* install = Control<QRadioButton>(IDC_INSTALL);
    auto* uninstall = Control<QRadioButton>(IDC_UNINSTALL);
    auto* list = Control<QListWidget>(IDC_ADAPTERS);
    ASSERT_TRUE(install && uninstall && list);
    EXPECT_EQ(install->text(), "&Install Vorn Filter Driver on these network interfaces:");
    EXPECT_EQ(uninstall->text(), "&Uninstall Vorn Filter Driver");
    EXPECT_TRUE(install->isChecked());
    EXPECT_TRUE(uninstall->isEnabled());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "eth0");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    // The way on from this page is Qt's commit button, worded like Next. Qt does not let the user
    // go back past a committed page, which suits a step that changes the system.
    EXPECT_TRUE(Button(QWizard::CommitButton)->isEnabled());
    EXPECT_EQ(Button(QWizard::CommitButton)->text(), Button(QWizard::NextButton)->text());

    // From here on the widgets and the model are checked against each other: a click must reach
    // the model, and the list must follow the chosen radio button.
    uninstall->click();
    EXPECT_FALSE(list->isEnabled());
    EXPECT_TRUE(wizard.Model().UninstallSelected());
    install->click();
    EXPECT_TRUE(list->isEnabled());
    list->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(wizard.Model().Lines()[0].ticked);
}

TEST_F(WizardGuiTest, AFailedBindingQueryLeavesNoWayOn) {
    // Bindings are queried just for an installed filter; without this line the scripted failure
    // would not be met.
    m_setup.installed = true;
    m_setup.queryResult = SVPATHSETUP_ERR_BINDINGS;
    m_adapters.descriptions = {"eth0"};
    Wizard();
    EXPECT_EQ(m_messages.shown, std::vector<std::string>{"Error: Can not obtain driver bindings"});
    EXPECT_FALSE(Button(QWizard::CommitButton)->isEnabled());
}

TEST_F(WizardGuiTest, InstallingRunsToFinishWithCancelAndBackDisabled) {
    m_adapters.descriptions = {"eth0"};
    // Holding Install freezes the job in the middle, so the checks below see a stable state
    // instead of racing with the worker.
    m_setup.holdInstall = true;
    CBindwrightWizard& wizard = Wizard();
    Control<QListWidget>(IDC_ADAPTERS)->item(0)->setCheckState(Qt::Checked);
    Button(QWizard::CommitButton)->click();
    EXPECT_EQ(wizard.currentPage()->property(kDialogIdProperty).toInt(), IDD_PROCESSING_PAGE);
    EXPECT_EQ(wizard.currentPage()->title(), "Please wait while Bindwright configures your system");
    auto* status = Control<QLabel>(IDC_STATUS);
    auto* progress = Control<QProgressBar>(IDC_PROGRESS);
    ASSERT_TRUE(status && progress);
    ASSERT_TRUE(Wait([&] { return status->text() == "Installing Vorn Filter Driver"; }));
    EXPECT_FALSE(Button(QWizard::CancelButton)->isEnabled());
    // Either a hidden or a disabled Back button will do.
    EXPECT_FALSE(Button(QWizard::BackButton)->isVisible() &&
                 Button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(Button(QWizard::FinishButton)->isEnabled());
    wizard.reject();  // no way out while the job runs
    EXPECT_TRUE(wizard.isVisible());

    m_setup.Release();
    ASSERT_TRUE(Wait([&] { return Button(QWizard::FinishButton)->isEnabled(); }));
    EXPECT_EQ(status->text(), "Complete");
    // An installation counts four steps, and the bar has to stand at 4 of 4 when Finish is
    // enabled.
    EXPECT_EQ(progress->maximum(), 4);
    EXPECT_EQ(progress->value(), 4);
    // Read without the fake's lock, which is fine here because the job has ended.
    ASSERT_EQ(m_setup.applied.size(), 1u);
    EXPECT_EQ(m_setup.applied[0].enabled, 1u);
    // Installed, but the restart service is asked first: this one wants a restart.
    EXPECT_EQ(m_messages.shown.size(), 2u);
    Button(QWizard::FinishButton)->click();
    EXPECT_FALSE(wizard.isVisible());
}

// The program's first page as Xvfb draws it: a light dialog, a white list with text in it,
// and a dark heading.
TEST(BindwrightScreenshot, ThePageLooksLikeAWizardPage) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    testsupport::CTempRegistry registry;
    testsupport::CTempDir dir;
    const std::string file = dir.Path() + "/page.png";
    std::string output;
    // env sets the variable for the child process alone. LSAN_SUPPRESSIONS has to be a string
    // literal, since it is joined to the text before it at compile time. With -a, xvfb-run looks
    // for a free display number, so parallel runs do not collide.
    ASSERT_EQ(testsupport::RunCommand({"env", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS,
                                       "xvfb-run", "-a", BINDWRIGHT_PROGRAM, "--screenshot", file},
                                      &output),
              0)
        << output;
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 520);
    EXPECT_EQ(image.height(), 400);
    // qGray runs from 0 for black to 255 for white.
    auto luminance = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    int darkInHeading = 0;
    // The area is 35 rows by 290 columns, 10150 pixels, of which more than 100 must be darker than
    // 80. That asks for some lettering without depending on a font.
    for (int y = 5; y < 40; ++y) {
        for (int x = 10; x < 300; ++x) {
            darkInHeading += luminance(x, y) < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(darkInHeading, 100) << "no heading text";
    EXPECT_GT(luminance(260, 250), 240) << "the list's background is not white";
    // A point near the bottom left corner, outside the list. Its grey must lie between 181 and
    // 249, so a plain white window at 255 fails and so does a dark one.
    EXPECT_GT(luminance(5, 395), 180) << "the dialog is not light";
    EXPECT_LT(luminance(5, 395), 250) << "the dialog has no face colour";
}

}  // namespace
