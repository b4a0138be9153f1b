/*
 * Carries the wizard's requests to the setup library, the platform's adapter list and the
 * operating system. The setup calls pass the library's result codes back unchanged, and a list of
 * bindings is fetched by asking for the count first and the records second. The restart calls are
 * meant to run in order: the capability is raised, then the restart command is started and waited
 * for. No state is kept between calls.
 */
#include "bindwright/Services.h"

#include <linux/capability.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Adapters.h"
#include "svpath/Svpath.h"

extern char** environ;

namespace bindwright {

bool CSvpathSetupServices::IsDriverInstalled() {
    // The store first: a filter bound to no adapter runs no engine, yet it is installed.
    uint32_t count = 0;
    // With no record array the query yields just the count, so its success code alone answers the
    // question here.
    if (SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, nullptr, &count) ==
        SVPATHSETUP_SUCCESS) {
        return true;
    }
    return SVPATHIsDriverInstalled() != 0;
}

int CSvpathSetupServices::QueryBindings(std::vector<SVPATH_BINDING_INFO>& records) {
    uint32_t count = 0;
    int result = SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, nullptr, &count);
    if (result != SVPATHSETUP_SUCCESS) {
        records.clear();
        return result;
    }
    records.assign(count, SVPATH_BINDING_INFO{});
    result = SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records.data(), &count);
    // The count from the second call decides the final size, and a failed call leaves no
    // half-filled records behind.
    records.resize(result == SVPATHSETUP_SUCCESS ? count : 0);
    return result;
}

int CSvpathSetupServices::Install(const std::u16string& firstInf, const std::u16string& secondInf) {
    return SVPATHSetupInstall(firstInf.c_str(), secondInf.c_str());
}

int CSvpathSetupServices::ApplyBindings(std::vector<SVPATH_BINDING_INFO>& records) {
    uint32_t count = static_cast<uint32_t>(records.size());
    // The library gets the caller's own array. Its count goes into a local, so the vector keeps
    // its length whatever comes back.
    return SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, records.data(), &count);
}

int CSvpathSetupServices::Uninstall() {
    return SVPATHSetupUninstall();
}

bool CPlatformAdapterTable::Read(std::vector<std::string>& descriptions) {
    descriptions.clear();
    for (const platform::ADAPTER_INFO& adapter : platform::Adapters().List()) {
        if (adapter.ethernet && !adapter.loopback) {
            descriptions.push_back(adapter.description);
        }
    }
    return true;
}

bool CSystemRestartService::EnableShutdownPrivilege() {
    // Process id 0 in the header means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Capabilities are spread over 32-bit words: CAP_SYS_BOOT is 22, so this gives bit 22 of word
    // 0.
    const uint32_t bit = 1u << (CAP_SYS_BOOT % 32);
    __user_cap_data_struct& word = data[CAP_SYS_BOOT / 32];
    if ((word.effective & bit) != 0) {
        return true;
    }
    // The kernel lets a thread raise an effective capability only if it is already in the
    // permitted set.
    if ((word.permitted & bit) == 0) {
        return false;
    }
    word.effective |= bit;
    return syscall(SYS_capset, &header, data) == 0;
}

bool CSystemRestartService::Restart() {
    // An orderly restart through the service manager: every program is told to end.
    char program[] = "systemctl";
    char command[] = "reboot";
    char* argv[] = {program, command, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again; any other error counts as a
    // failed restart.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A command killed by a signal has no exit code, so WIFEXITED is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bindwright
