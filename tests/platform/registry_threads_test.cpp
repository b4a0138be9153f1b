#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

namespace platform {
namespace {

constexpr char kKey[] = "Software\\Corvane\\Shared";

// Each writer sets its own values on one key through its own key object while a reader
// watches: the lock and the atomic replacement must keep every write and never show a
// half-written file.
TEST(RegistryThreadsTest, ConcurrentWritersToOneKeyLoseNothing) {
    testsupport::CTempRegistry registry;
    constexpr int kWriters = 6;
    constexpr int kPerWriter = 25;
    ASSERT_TRUE(CRegistryKey::Open(Hive::CurrentUser, kKey, true).has_value());

    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::CurrentUser, kKey, false);
        size_t seen = 0;
        while (key && writing.load()) {
            const size_t now = key->ValueNames().size();
            failures += now < seen;
            seen = now;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::CurrentUser, kKey, true);
            for (int i = 0; key && i < kPerWriter; ++i) {
                const std::string name = "w" + std::to_string(w) + " v" + std::to_string(i);
                failures += !key->SetString(name, name);
            }
            failures += !key;
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    std::optional<CRegistryKey> key = CRegistryKey::Open(Hive::CurrentUser, kKey, false);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->ValueNames().size(), size_t{kWriters * kPerWriter});
    std::string text;
    EXPECT_TRUE(key->QueryString("w3 v24", text));
    EXPECT_EQ(text, "w3 v24");
}

}  // namespace
}  // namespace platform
