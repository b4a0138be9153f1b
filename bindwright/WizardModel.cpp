/*
 * Turns the user's choices into one installation or removal job and keeps the state that the pages
 * show. Activating the adapter page reads the adapters and ticks those with an enabled binding;
 * the choice between installing and removing then decides the buttons. Activating the processing
 * page copies the choice and the lines into a job for a worker thread, which reports through a
 * progress record under a lock. When the worker has announced its end, OnJobDone joins it, takes
 * over its result and may ask about a restart.
 */
#include "bindwright/WizardModel.h"

#include <algorithm>
#include <new>

#include "bindwright/WizardTexts.h"
#include "setup/svpathsetup/Utf16.h"

namespace bindwright {

namespace {

constexpr size_t kMaxLineUnits = 1024;

std::u16string InfPath(const std::string& folder, const char* file) {
    return svpathsetup::Utf8ToUtf16(folder + "/" + file);
}

}  // namespace

CWizardModel::CWizardModel(WIZARD_SERVICES services, std::string programFolder, bool setupMode)
    : m_services(services), m_programFolder(std::move(programFolder)), m_setupMode(setupMode) {}

// The job uses this object, so it has to end first. Destroying a std::thread that is still
// joinable would also terminate the program.
CWizardModel::~CWizardModel() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

bool CWizardModel::IsSetupMode(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.find("/setup") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string CWizardModel::LineText(const std::string& description) {
    // Without a " - " find returns npos and substr keeps the whole text. "Port A - Slot 2 - B"
    // becomes "Port A".
    const std::string cut = description.substr(0, description.find(" - "));
    std::string text;
    // The cut leaves at most 1024 units, so the text and its terminating null fit the 1025 passed
    // as the limit.
    svpathsetup::Utf16ToUtf8(
        svpathsetup::CutUtf16(svpathsetup::Utf8ToUtf16(cut), kMaxLineUnits).c_str(),
        kMaxLineUnits + 1, text);
    return text;
}

// ---- Adapter page ----------------------------------------------------------------------

bool CWizardModel::FillLines() {
    m_lines.clear();
    std::vector<std::string> descriptions;
    try {
        if (!m_services.adapters.Read(descriptions)) {
            m_services.messages.Error(kErrorCaption, kNoAdapterList);
            return false;
        }
        for (const std::string& description : descriptions) {
            m_lines.push_back(ADAPTER_LINE{LineText(description), false});
        }
    } catch (const std::bad_alloc&) {
        // Memory may run out halfway through the list; a partial list is dropped rather than
        // shown.
        m_lines.clear();
        m_services.messages.Error(kErrorCaption, kOutOfMemory);
        return false;
    }
    return true;
}

void CWizardModel::OnSievepathPageActive() {
    const bool installed = m_services.setup.IsDriverInstalled();
    m_uninstallEnabled = installed;
    if (!FillLines()) {
        // Without kButtonNext the adapter page reports itself incomplete, so the user cannot go on
        // from a list that failed to load.
        m_buttons = kButtonBack;
        return;
    }
    if (installed) {
        std::vector<SVPATH_BINDING_INFO> records;
        if (m_services.setup.QueryBindings(records) != SVPATHSETUP_SUCCESS) {
            m_services.messages.Error(kErrorCaption, kNoBindings);
            m_buttons = kButtonBack;
            return;
        }
        for (ADAPTER_LINE& line : m_lines) {
            const std::u16string name = svpathsetup::Utf8ToUtf16(line.text);
            for (const SVPATH_BINDING_INFO& record : records) {
                // Bindings are matched to lines by name alone, so lines with the same text are
                // ticked together. A disabled binding leaves its line unticked.
                if (record.enabled != 0 &&
                    svpathsetup::FieldText(record.name, SVPATHSETUP_NAME_CHARS) == name) {
                    line.ticked = true;
                }
            }
        }
    }
    // Each successful activation starts from the install choice, whatever was selected before.
    SelectInstall();
}

void CWizardModel::SelectInstall() {
    m_install = true;
    m_uninstall = false;
    UpdateButtons();
}

void CWizardModel::SelectUninstall() {
    if (!m_uninstallEnabled) {
        return;  // a disabled button cannot be clicked
    }
    m_install = false;
    m_uninstall = true;
    UpdateButtons();
}

void CWizardModel::SetTicked(size_t line, bool ticked) {
    // Ticks are frozen while removal is selected, and an index past the end is ignored.
    if (line < m_lines.size() && m_listEnabled) {
        m_lines[line].ticked = ticked;
    }
}

void CWizardModel::UpdateButtons() {
    // With no adapters there is nothing to go on with for either choice, and m_listEnabled keeps
    // its last value.
    if (m_lines.empty()) {
        m_buttons = kButtonsNone;
    } else if (m_install) {
        m_listEnabled = true;
        m_buttons = kButtonNext;
    } else {
        m_listEnabled = false;
        m_buttons = m_uninstall ? kButtonNext : kButtonsNone;
    }
}

// ---- Processing page -------------------------------------------------------------------

void CWizardModel::OnProcessingPageActive(std::function<void()> changed,
                                          std::function<void()> done) {
    // Assigning to a std::thread that is still joinable terminates the program. The join also
    // makes it safe to replace m_changed below, which the worker reads without a lock.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_cancelEnabled = false;
    m_buttons = kButtonsNone;
    m_changed = std::move(changed);
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_progress = JOB_PROGRESS{};
        m_progress.step = 1;
    }
    // The worker gets its own copy of the lines, so it never reads m_lines while the
    // user-interface thread may change it.
    JOB job{m_install, m_lines};
    m_worker = std::thread([this, job = std::move(job), done = std::move(done)] {
        RunJob(job);
        // This still runs on the worker. The callback must pass the news on to the user-interface
        // thread and not call OnJobDone itself, since that would have the thread join itself.
        if (done) {
            done();
        }
    });
}

void CWizardModel::RunJob(const JOB& job) {
    m_jobRestartNeeded = job.install ? RunInstall(job) : RunUninstall();
}

// The range is 0 to 4, but the steps do not fill it: a fresh installation ends at 2 and a mere
// configuration at 1. OnJobDone moves the bar the rest of the way.
bool CWizardModel::RunInstall(const JOB& job) {
    bool restartNeeded = false;
    SetRange(0, 4);
    if (!m_services.setup.IsDriverInstalled()) {
        SetStatus(kInstalling);
        const int result = m_services.setup.Install(InfPath(m_programFolder, kServiceInf),
                                                    InfPath(m_programFolder, kMiniportInf));
        StepIt();
        if (result != SVPATHSETUP_SUCCESS) {
            SetStatus(kInstallFailed);
            return false;
        }
        // From here on the answer stays true even if configuring fails, because the filter has
        // been installed.
        restartNeeded = true;
    }
    SetStatus(kConfiguring);
    // One record per line, however many adapters there are.
    std::vector<SVPATH_BINDING_INFO> records(job.lines.size());
    for (size_t i = 0; i < job.lines.size(); ++i) {
        // Unticked lines are sent too, with enabled 0, so that clearing a tick reaches the
        // library. u16string::copy writes no terminator; cutting to one unit less than the field
        // leaves the last zero of the fresh record in place.
        const std::u16string name = svpathsetup::CutUtf16(
            svpathsetup::Utf8ToUtf16(job.lines[i].text), SVPATHSETUP_NAME_CHARS - 1);
        name.copy(records[i].name, name.size());
        records[i].enabled = job.lines[i].ticked ? 1 : 0;
    }
    if (m_services.setup.ApplyBindings(records) != SVPATHSETUP_SUCCESS) {
        SetStatus(kConfigureFailed);
        return restartNeeded;
    }
    StepIt();
    SetStatus(kComplete);
    return restartNeeded;
}

bool CWizardModel::RunUninstall() {
    SetRange(0, 2);
    // The first step comes before the work, so the bar stands at 1 of 2 during the removal and at
    // 2 afterwards, whether it succeeded or not.
    StepIt();
    SetStatus(kUninstalling);
    const int result = m_services.setup.Uninstall();
    StepIt();
    if (result != SVPATHSETUP_SUCCESS) {
        SetStatus(kUninstallFailed);
        return false;
    }
    SetStatus(kComplete);
    return true;
}

void CWizardModel::SetRange(int low, int high) {
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_progress.low = low;
        m_progress.high = high;
        m_progress.position = low;
    }
    // The callback runs after the lock is released. One that called Progress directly would
    // otherwise wait for a mutex its own thread holds.
    if (m_changed) {
        m_changed();
    }
}

void CWizardModel::StepIt() {
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        // Stops at the top of the range, so an extra step does no harm.
        m_progress.position = std::min(m_progress.position + m_progress.step, m_progress.high);
    }
    if (m_changed) {
        m_changed();
    }
}

void CWizardModel::SetStatus(const char* status) {
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_progress.status = status;
    }
    if (m_changed) {
        m_changed();
    }
}

JOB_PROGRESS CWizardModel::Progress() const {
    std::lock_guard<std::mutex> guard(m_progressLock);
    // Returns a copy made under the lock, so the range, position and status belong together.
    return m_progress;
}

void CWizardModel::OnJobDone() {
    if (m_worker.joinable()) {
        // The join comes before m_jobRestartNeeded is read: it makes the worker's last write
        // visible here without a lock.
        m_worker.join();
    }
    m_restartNeeded = m_jobRestartNeeded;
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        // The bar is filled after a failed job too; the status text tells the outcome.
        m_progress.position = m_progress.high;
    }
    m_buttons = kButtonFinish;
    if (m_restartNeeded && !m_setupMode) {
        AskForRestart();
    }
}

void CWizardModel::AskForRestart() {
    // Where the changes already took effect, there is nothing to ask.
    if (!m_services.restart.RestartNeeded()) {
        return;
    }
    if (!m_services.messages.AskYesNo(kRebootCaption, kRebootQuestion)) {
        m_services.messages.Information(kReminderCaption, kReminder);
        return;
    }
    // Restart is not tried when the privilege is refused, and both failures show the same message.
    if (!m_services.restart.EnableShutdownPrivilege() || !m_services.restart.Restart()) {
        m_services.messages.Error(kErrorCaption, kRebootFailed);
    }
}

}  // namespace bindwright
