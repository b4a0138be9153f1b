// The wizard's dialog and control ids and its texts, shared by the view-model, the Qt pages
// and the tests that find controls by id.
#pragma once

namespace bindwright {

// Pages and controls are numbered apart, 108 and 110 against 1001 upwards. A lookup by id compares
// these numbers, so a changed value also changes what the tests must look for.
inline constexpr int IDD_SIEVEPATH_PAGE = 108;
inline constexpr int IDD_PROCESSING_PAGE = 110;
inline constexpr int IDC_INSTALL = 1001;
inline constexpr int IDC_UNINSTALL = 1002;
inline constexpr int IDC_ADAPTERS = 1006;
inline constexpr int IDC_PROGRESS = 1007;
inline constexpr int IDC_STATUS = 1008;

inline constexpr char kTitle[] = "Bindwright";
inline constexpr char kSievepathHeading[] = "Configure Vorn Filter Driver";
inline constexpr char kInstallChoice[] = "&Install Vorn Filter Driver on these network interfaces:";
inline constexpr char kUninstallChoice[] = "&Uninstall Vorn Filter Driver";
inline constexpr char kProcessingHeading[] = "Please wait while Bindwright configures your system";

inline constexpr char kErrorCaption[] = "Error";
inline constexpr char kNoAdapterList[] = "Can not obtain adapter list";
inline constexpr char kOutOfMemory[] = "Out of memory";
inline constexpr char kNoBindings[] = "Can not obtain driver bindings";
inline constexpr char kRebootCaption[] = "Reboot required";
// The compiler joins the two literals into one string; the line breaks ending the first leave an
// empty line before the question.
inline constexpr char kRebootQuestion[] =
    "In order to complete system configuration, you need to reboot your computer\n\n"
    "Do you want to do it now?";
inline constexpr char kReminderCaption[] = "Reminder";
inline constexpr char kReminder[] =
    "Please reboot your machine later to complete system "
    "configuration";
inline constexpr char kRebootFailed[] = "Failed to reboot the computer";

inline constexpr char kInstalling[] = "Installing Vorn Filter Driver";
inline constexpr char kInstallFailed[] = "Failed to install";
inline constexpr char kConfiguring[] = "Configuring Vorn Filter Driver";
inline constexpr char kConfigureFailed[] = "Failed to configure";
inline constexpr char kUninstalling[] = "Uninstalling Vorn Filter Driver";
inline constexpr char kUninstallFailed[] = "Failed to uninstall";
inline constexpr char kComplete[] = "Complete";

// The installation files, looked for in the program's own folder.
inline constexpr char kServiceInf[] = "svpathd.inf";
// main.cpp searches for the folder by the service file's name, written there as its own literal,
// so renaming that file means changing both places; this name takes no part in the search.
inline constexpr char kMiniportInf[] = "svpathdm.inf";

}  // namespace bindwright
