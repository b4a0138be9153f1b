// The guard of Addrset's end-to-end harness. An IP configuration tool broadcasts and moves
// cameras' addresses, so its tests must never reach a real network: before any traffic, the
// harness checks that the calling thread sits in the namespace the test created and that this
// namespace is not the machine's own, and programs are started only inside such a namespace.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/support/NetNamespace.h"

namespace addrsettest {

// Namespaces of the rig carry this prefix in their names.
inline constexpr char kRigNamespacePrefix[] = "lmn";

inline bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Empty when ns is one of the rig's own namespaces and not the one the machine's processes
// share; otherwise why not.
inline std::string NotARigNamespace(const testsupport::CNetNamespace& ns) {
    if (!ns.IsValid() || ns.Name().rfind(kRigNamespacePrefix, 0) != 0) {
        return "'" + ns.Name() + "' is not a namespace of the test rig";
    }
    if (SameFile("/run/netns/" + ns.Name(), "/proc/1/ns/net")) {
        return "'" + ns.Name() + "' is the machine's own network namespace";
    }
    return std::string();
}

// Empty when the calling thread is inside ns and ns passes NotARigNamespace.
inline std::string OutsideRigNamespace(const testsupport::CNetNamespace& ns) {
    const std::string why = NotARigNamespace(ns);
    if (!why.empty()) {
        return why;
    }
    if (!SameFile("/proc/thread-self/ns/net", "/run/netns/" + ns.Name())) {
        return "the test thread is not inside its namespace '" + ns.Name() + "'";
    }
    return std::string();
}

}  // namespace addrsettest
