// The wizard's behaviour without its widgets: the adapter page (108) with its two choices
// and the adapter list, the processing page (110) with the job that installs, configures or
// removes the filter on a worker thread, the wizard buttons, and the restart question at
// the end. The Qt pages show this state and forward the user's clicks.
//
// Owned by the wizard; everything but Progress runs on the user-interface thread. The job's
// worker reports through the callbacks given to OnProcessingPageActive, on its own thread;
// the user-interface thread then calls OnJobDone.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bindwright/Services.h"

namespace bindwright {

enum EWizardButtons : unsigned {
    kButtonsNone = 0,
    kButtonBack = 1,
    kButtonNext = 2,
    kButtonFinish = 4,
};

struct ADAPTER_LINE {
    std::string text;  // the description, cut before its first " - "
    bool ticked = false;
};

struct JOB_PROGRESS {
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 1;
    std::string status;
};

struct WIZARD_SERVICES {
    ISetupServices& setup;
    IAdapterTable& adapters;
    IMessageBoxes& messages;
    IRestartService& restart;
};

class CWizardModel {
public:
    // programFolder: where the installation files lie. setupMode: started with "/setup",
    // so no restart is offered.
    CWizardModel(WIZARD_SERVICES services, std::string programFolder, bool setupMode);
    ~CWizardModel();  // waits for the job
    CWizardModel(const CWizardModel&) = delete;
    CWizardModel& operator=(const CWizardModel&) = delete;

    // "/setup" anywhere on the command line.
    static bool IsSetupMode(const std::vector<std::string>& arguments);
    // The list text of an adapter description: cut before " - ", at most 1024 UTF-16 units.
    static std::string LineText(const std::string& description);

    // ---- Adapter page
    void OnSievepathPageActive();
    void SelectInstall();
    void SelectUninstall();
    void SetTicked(size_t line, bool ticked);
    const std::vector<ADAPTER_LINE>& Lines() const { return m_lines; }
    bool InstallSelected() const { return m_install; }
    bool UninstallSelected() const { return m_uninstall; }
    bool UninstallEnabled() const { return m_uninstallEnabled; }
    bool ListEnabled() const { return m_listEnabled; }

    // ---- Processing page
    // Starts the job; changed is called (on the worker) after each progress change, done
    // once when the job has ended.
    void OnProcessingPageActive(std::function<void()> changed, std::function<void()> done);
    // Ends the job's turn: the bar to its end, only Finish, and the restart question.
    void OnJobDone();
    JOB_PROGRESS Progress() const;  // any thread
    bool RestartNeeded() const { return m_restartNeeded; }

    unsigned Buttons() const { return m_buttons; }
    bool CancelEnabled() const { return m_cancelEnabled; }
    bool SetupMode() const { return m_setupMode; }

private:
    struct JOB {
        bool install = true;
        std::vector<ADAPTER_LINE> lines;
    };

    void UpdateButtons();
    bool FillLines();
    void RunJob(const JOB& job);
    bool RunInstall(const JOB& job);  // restart needed
    bool RunUninstall();
    void SetRange(int low, int high);
    void StepIt();
    void SetStatus(const char* status);
    void AskForRestart();

    WIZARD_SERVICES m_services;
    const std::string m_programFolder;
    const bool m_setupMode;

    std::vector<ADAPTER_LINE> m_lines;
    bool m_install = false;
    bool m_uninstall = false;
    bool m_uninstallEnabled = true;
    bool m_listEnabled = true;
    unsigned m_buttons = kButtonsNone;
    bool m_cancelEnabled = true;

    mutable std::mutex m_progressLock;
    JOB_PROGRESS m_progress;  // guarded by m_progressLock
    std::function<void()> m_changed;
    bool m_jobRestartNeeded = false;  // written by the worker, read after the join
    bool m_restartNeeded = false;
    std::thread m_worker;
};

}  // namespace bindwright
