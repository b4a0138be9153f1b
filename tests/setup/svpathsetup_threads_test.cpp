#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "setup/svpathsetup/SVPATHSetup.h"
#include "tests/setup/NetCfgFixture.h"

namespace {

constexpr int kAdapters = 4;
constexpr int kRounds = 8;

uint32_t EnabledInRound(int adapter, int round) {
    return (round + adapter) % 2 == 0 ? 1 : 0;
}

SVPATH_BINDING_INFO Record(int adapter, uint32_t enabled) {
    SVPATH_BINDING_INFO record{};
    const std::string name = "eth" + std::to_string(adapter);
    std::copy(name.begin(), name.end(), record.name);
    record.enabled = enabled;
    return record;
}

class SvpathSetupThreadsTest : public setuptest::CNetCfgTestBase {};

// Each writer switches its own adapter; a session that worked from a stale copy of the
// bindings would undo another writer's last change. Readers meanwhile must always find
// the whole filter.
TEST_F(SvpathSetupThreadsTest, ConcurrentChangesAreNeitherLostNorSeenHalfDone) {
    std::vector<platform::ADAPTER_INFO> adapters;
    for (int i = 0; i < kAdapters; ++i) {
        const std::string name = "eth" + std::to_string(i);
        adapters.push_back(setuptest::Ethernet(name, name, 2 + i));
    }
    m_adapters.Set(adapters);
    const std::string inf = m_scratch.Path() + "/svpathd.inf";
    std::ofstream(inf) << "[Version]\n";
    const std::u16string path(inf.begin(), inf.end());
    ASSERT_EQ(SVPATHSetupInstall(path.c_str(), path.c_str()), SVPATHSETUP_SUCCESS);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        while (writing) {
            SVPATH_BINDING_INFO records[kAdapters];
            uint32_t count = kAdapters;
            if (SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records, &count) !=
                    SVPATHSETUP_SUCCESS ||
                count != kAdapters) {
                ++failures;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int adapter = 0; adapter < kAdapters; ++adapter) {
        writers.emplace_back([&, adapter] {
            for (int round = 0; round < kRounds; ++round) {
                SVPATH_BINDING_INFO record = Record(adapter, EnabledInRound(adapter, round));
                uint32_t count = 1;
                if (SVPATHSetupControlBindings(SVPATHSETUP_MODE_APPLY, &record, &count) !=
                    SVPATHSETUP_SUCCESS) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    reader.join();
    EXPECT_EQ(failures, 0);

    SVPATH_BINDING_INFO records[kAdapters];
    uint32_t count = kAdapters;
    ASSERT_EQ(SVPATHSetupControlBindings(SVPATHSETUP_MODE_QUERY, records, &count),
              SVPATHSETUP_SUCCESS);
    ASSERT_EQ(count, static_cast<uint32_t>(kAdapters));
    for (int adapter = 0; adapter < kAdapters; ++adapter) {
        EXPECT_EQ(records[adapter].enabled, EnabledInRound(adapter, kRounds - 1)) << adapter;
    }
}

}  // namespace
