// Installs the filter capture engine into a test's temporary network configuration (a
// CTempRegistry), bound to the adapters of one network namespace, so that the transport
// layer lists a filter bus there. Header-only: the tests that use it link svpathsetup.
#pragma once

#include <fstream>
#include <string>

#include "setup/svpathsetup/SVPATHSetup.h"
#include "tests/support/NetNamespace.h"

namespace testsupport {

// folder receives the installation file; false when the namespace cannot be entered or the
// setup library refuses.
inline bool InstallFilterIn(const CNetNamespace& ns, const std::string& folder) {
    CNamespaceScope scope(ns);
    if (!scope.Entered()) {
        return false;
    }
    const std::string inf = folder + "/svpathd.inf";
    std::ofstream(inf) << "[Version]\n";
    const std::u16string path(inf.begin(), inf.end());
    return SVPATHSetupInstall(path.c_str(), path.c_str()) == SVPATHSETUP_SUCCESS;
}

}  // namespace testsupport
