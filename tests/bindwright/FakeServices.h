// Services for the wizard's tests: a setup library that remembers every call and answers as
// told, an adapter table, message boxes that record what they showed and answer as told,
// and a restart service that records what it was asked to do.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bindwright/Services.h"
#include "setup/svpathsetup/Utf16.h"

namespace bindwrighttest {

// The four fakes stand in for the services a wizard model is built from, and two helpers turn a
// UTF-8 adapter name into a binding record and back. A test scripts the answers through the public
// fields, runs the wizard, then compares what was recorded. The setup fake is shared between the
// test and the job's thread, so its methods take m_lock, while the other three have no lock. A
// scripted failure still leaves its call in the record.
inline SVPATH_BINDING_INFO Record(const std::string& name, bool enabled) {
    SVPATH_BINDING_INFO record{};
    const std::u16string text = svpathsetup::Utf8ToUtf16(name);
    // copy writes no terminator: the zeros from record{} end the name, so it has to be shorter
    // than the array.
    text.copy(record.name, text.size());
    record.enabled = enabled ? 1 : 0;
    return record;
}

inline std::string RecordName(const SVPATH_BINDING_INFO& record) {
    std::string name;
    svpathsetup::Utf16ToUtf8(record.name, SVPATHSETUP_NAME_CHARS, name);
    return name;
}

class CFakeSetup final : public bindwright::ISetupServices {
public:
    bool IsDriverInstalled() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return installed;
    }
    int QueryBindings(std::vector<SVPATH_BINDING_INFO>& out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        out = bindings;
        return queryResult;
    }
    // A held Install sleeps in wait, which gives m_lock back meanwhile, so Release and Calls still
    // work. The call is recorded after the hold ends: until then Calls does not show it.
    int Install(const std::u16string& first, const std::u16string& second) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_released.wait(guard, [this] { return !holdInstall; });
        std::string a, b;
        svpathsetup::Utf16ToUtf8(first.c_str(), first.size() + 1, a);
        svpathsetup::Utf16ToUtf8(second.c_str(), second.size() + 1, b);
        calls.push_back("install " + a + " " + b);
        if (installResult == 0) {
            installed = true;
        }
        return installResult;
    }
    // The records are kept in applied even when applyResult is a failure. They do not flow into
    // bindings, so a later QueryBindings still answers with what the test put there.
    int ApplyBindings(std::vector<SVPATH_BINDING_INFO>& records) override {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back("apply");
        applied = records;
        return applyResult;
    }
    int Uninstall() override {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back("uninstall");
        if (uninstallResult == 0) {
            installed = false;
        }
        return uninstallResult;
    }
    // Back to a machine without the filter that answers every call with success.
    void Reset() {
        // The mutex makes this class unassignable, so tests reuse it through Reset where the other
        // fakes are set to {}. Nothing is notified here: Release is what wakes a held Install.
        std::lock_guard<std::mutex> guard(m_lock);
        installed = holdInstall = false;
        queryResult = installResult = applyResult = uninstallResult = 0;
        bindings.clear();
        applied.clear();
        calls.clear();
    }
    // Lets a held Install go on.
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        holdInstall = false;
        m_released.notify_all();
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }

    // Set before the wizard runs (or under the held Install); read after the job.
    bool installed = false;
    bool holdInstall = false;
    int queryResult = 0;
    int installResult = 0;
    int applyResult = 0;
    int uninstallResult = 0;
    std::vector<SVPATH_BINDING_INFO> bindings;
    std::vector<SVPATH_BINDING_INFO> applied;
    std::vector<std::string> calls;

private:
    std::mutex m_lock;
    std::condition_variable m_released;
};

class CFakeAdapters final : public bindwright::IAdapterTable {
public:
    bool Read(std::vector<std::string>& out) override {
        // The exception comes before out is touched and wins over readable. A plain failure, by
        // contrast, still fills out.
        if (outOfMemory) {
            throw std::bad_alloc();
        }
        out = descriptions;
        return readable;
    }
    std::vector<std::string> descriptions;
    bool readable = true;
    bool outOfMemory = false;
};

class CFakeMessages final : public bindwright::IMessageBoxes {
public:
    void Error(const std::string& caption, const std::string& text) override {
        shown.push_back(caption + ": " + text);
    }
    void Information(const std::string& caption, const std::string& text) override {
        shown.push_back(caption + ": " + text);
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        // Questions are joined with "? " and the other boxes with ": ", so the text alone tells a
        // test which kind was shown.
        shown.push_back(caption + "? " + text);
        return answerYes;
    }
    std::vector<std::string> shown;
    bool answerYes = false;
};

class CFakeRestart final : public bindwright::IRestartService {
public:
    // This query is not recorded: an empty calls list means that neither the privilege nor a
    // restart was requested.
    bool RestartNeeded() override { return needed; }
    bool EnableShutdownPrivilege() override {
        calls.push_back("privilege");
        return privilege;
    }
    bool Restart() override {
        calls.push_back("restart");
        return restarts;
    }
    bool needed = true;
    bool privilege = true;
    bool restarts = true;
    std::vector<std::string> calls;
};

}  // namespace bindwrighttest
