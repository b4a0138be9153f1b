// bindwright: the setup wizard of the capture filter. "/setup" (installers) never asks to
// restart; --offer-reboot asks after an installation or removal all the same, although the
// filter's changes take effect at once; --screenshot FILE saves the first page as an image
// and ends.
#include <QApplication>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bindwright/BindwrightWizard.h"
#include "bindwright/Services.h"
#include "platform/DataFolder.h"

namespace {

// For --screenshot: nothing may wait for a user.
class CPrintedMessages final : public bindwright::IMessageBoxes {
public:
    void Error(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "bindwright: %s: %s\n", caption.c_str(), text.c_str());
    }
    void Information(const std::string& caption, const std::string& text) override {
        Error(caption, text);
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        // The question is printed but answered no at once, so nothing is confirmed on the user's
        // behalf.
        Error(caption, text);
        return false;
    }
};

constexpr char kUsage[] =
    "usage: bindwright [/setup] [--offer-reboot] [--screenshot FILE]\n"
    "Installs the capture filter, binds it to the chosen adapters, or removes it.\n"
    "  /setup             installer mode: never ask to restart the computer\n"
    "  --offer-reboot     ask to restart the computer at the end\n"
    "  --screenshot FILE  save the first page as an image and exit\n"
    "  --help             show this text\n";

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts, so that the help shows without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);
    // Copied after QApplication is built, because it takes the options Qt itself knows out of argc
    // and argv.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string screenshot;
    bool offerReboot = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // A trailing --screenshot without a file is ignored. ++i steps over the file name, so in
        // "--screenshot a.png --offer-reboot" the loop next sees --offer-reboot.
        if (arguments[i] == "--screenshot" && i + 1 < arguments.size()) {
            screenshot = arguments[++i];
        } else if (arguments[i] == "--offer-reboot") {
            offerReboot = true;
        }
    }
    const bool setupMode = bindwright::CWizardModel::IsSetupMode(arguments);

    // Declared before the wizard, so these objects are destroyed after it.
    bindwright::CSvpathSetupServices setup;
    bindwright::CPlatformAdapterTable adapters;
    bindwright::CQtMessageBoxes dialogs;
    CPrintedMessages printed;
    bindwright::CImmediateRestartService immediate;
    bindwright::CSystemRestartService system;
    // The two classes share only a base, so one side is cast to it to give the conditional a type;
    // the reference then names the chosen object without a copy.
    bindwright::IMessageBoxes& messages =
        screenshot.empty() ? static_cast<bindwright::IMessageBoxes&>(dialogs) : printed;
    bindwright::IRestartService& restart =
        offerReboot ? static_cast<bindwright::IRestartService&>(system) : immediate;

    bindwright::CBindwrightWizard wizard(
        {setup, adapters, messages, restart},
        platform::FindDataFolder(QCoreApplication::applicationDirPath().toStdString(), "inf",
                                 "svpathd.inf"),
        setupMode);
    // Set afterwards because each needs the other: the wizard is built with the message boxes, and
    // they take the wizard as parent.
    dialogs.SetParent(&wizard);
    wizard.resize(520, 400);
    wizard.show();
    if (!screenshot.empty()) {
        // Starts as failure, so an event loop that ends before the timer fires returns 1.
        int status = 1;
        // The timer fires inside exec() below, which gives the window 200 ms to be laid out and
        // painted before it is grabbed. The captured locals stay alive because this block waits in
        // exec().
        QTimer::singleShot(200, [&] {
            status = wizard.grab().toImage().save(QString::fromStdString(screenshot)) ? 0 : 1;
            if (status != 0) {
                std::fprintf(stderr, "bindwright: cannot save %s\n", screenshot.c_str());
            }
            QApplication::quit();
        });
        application.exec();
        return status;
    }
    // A cancelled or closed wizard gives exit code 1, so a calling script can tell it from an
    // accepted one.
    return wizard.exec() == QDialog::Accepted ? 0 : 1;
}
