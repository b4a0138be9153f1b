// Shared by the setup tests: a temporary system registry, a fake adapter list and
// ways to make the store unusable.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/Adapters.h"
#include "tests/support/TestSupport.h"

namespace setuptest {

inline platform::ADAPTER_INFO Ethernet(const std::string& name, const std::string& description,
                                       uint32_t index) {
    platform::ADAPTER_INFO adapter;
    adapter.name = name;
    adapter.description = description;
    adapter.index = index;
    adapter.ethernet = true;
    adapter.up = true;
    return adapter;
}

inline std::vector<platform::ADAPTER_INFO> MachineAdapters() {
    platform::ADAPTER_INFO lo;
    lo.name = lo.description = "lo";
    lo.index = 1;
    lo.loopback = true;
    platform::ADAPTER_INFO tun = Ethernet("tun0", "tun0", 4);
    tun.ethernet = false;
    return {
        lo, Ethernet("eth0", "eth0", 2),
        Ethernet("eth1", "Intel(R) PRO/1000 MT Network Connection - Packet Scheduler Miniport", 3),
        tun};
}

class CNetCfgTestBase : public ::testing::Test {
protected:
    void SetUp() override { platform::SetAdapterProvider(&m_adapters); }
    void TearDown() override { platform::SetAdapterProvider(nullptr); }

    void AddAdapter(const platform::ADAPTER_INFO& adapter) {
        std::vector<platform::ADAPTER_INFO> adapters = m_adapters.List();
        adapters.push_back(adapter);
        m_adapters.Set(adapters);
    }

    // Points the system root at a regular file: no one, root included, can use it.
    void MakeRootAFile() {
        m_blocker = m_scratch.Path() + "/not-a-folder";
        std::ofstream(m_blocker) << "x";
        setenv("LUMENAR_SYSTEM_REGISTRY", m_blocker.c_str(), 1);
    }

    testsupport::CTempRegistry m_registry;
    testsupport::CTempDir m_scratch;
    platform::CFakeAdapterProvider m_adapters{MachineAdapters()};
    std::string m_blocker;
};

// A read-only folder stops writers that are not root.
inline bool RunningAsRoot() {
    return geteuid() == 0;
}

// Takes the write bits off (or gives them back to) a whole tree, as if another user
// owned it.
inline void SetTreeWritable(const std::string& root, bool writable) {
    namespace fs = std::filesystem;
    const fs::perm_options option = writable ? fs::perm_options::add : fs::perm_options::remove;
    const fs::perms bits =
        writable ? fs::perms::owner_write
                 : fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(root, bits, option);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        fs::permissions(entry.path(), bits, option);
    }
}

}  // namespace setuptest
