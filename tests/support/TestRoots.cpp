// Every test program runs on registry roots of its own: before main, both hives (and with
// them the network configuration store, which lives in the system hive) are pointed at a
// fresh temporary folder, so no test reads or writes the machine's own stores, whatever is
// installed there. Programs the tests start inherit the roots. Tests that need a hive of
// their own still use CTempRegistry, which restores these roots when it ends.
//
// An object library, so every test program links it whether or not it names anything here.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {
namespace {

class CProcessRoots {
public:
    CProcessRoots() : m_owner(getpid()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumenar-roots-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            // Nowhere safe to point at: a root that cannot be created keeps every test away
            // from the machine's stores all the same (writes fail, reads find nothing).
            pattern = "/nonexistent/lumenar-test-roots";
        } else {
            m_path = pattern;
        }
        Point("LUMENAR_USER_REGISTRY", pattern + "/user");
        Point("LUMENAR_SYSTEM_REGISTRY", pattern + "/system");
    }

    ~CProcessRoots() {
        // A forked child that exits normally must not take its parent's roots away.
        if (!m_path.empty() && getpid() == m_owner) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }

    CProcessRoots(const CProcessRoots&) = delete;
    CProcessRoots& operator=(const CProcessRoots&) = delete;

private:
    static void Point(const char* variable, const std::string& folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        setenv(variable, folder.c_str(), 1);
    }

    const pid_t m_owner;
    std::string m_path;
};

const CProcessRoots g_roots;

}  // namespace
}  // namespace testsupport
