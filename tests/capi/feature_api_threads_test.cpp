// The feature interface from several threads: calls on one handle are serialised, so readers
// and a writer of one handle and threads opening and closing handles of their own on the same
// device all succeed, and every value read is one the writer wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/capi/feature_fixture.h"

using featuretest::FeatureApiTest;

namespace {

constexpr int kRounds = 40;

TEST_F(FeatureApiTest, OneHandleServesSeveralThreads) {
    OpenFeatures();
    ASSERT_FALSE(HasFatalFailure());
    std::atomic<int> failures{0};
    std::atomic<int> strangeWidths{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (Portix_FeatureSetInteger(m_features, "Width", i % 2 == 0 ? 32 : 48) !=
                GC_ERR_SUCCESS) {
                ++failures;
            }
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                int64_t width = 0;
                if (Portix_FeatureGetInteger(m_features, "Width", &width) != GC_ERR_SUCCESS) {
                    ++failures;
                } else if (width != 32 && width != 48 && width != 64) {
                    ++strangeWidths;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            FEATURE_HANDLE own = nullptr;
            int64_t height = 0;
            if (Portix_FeatureOpen(m_device, &own) != GC_ERR_SUCCESS ||
                Portix_FeatureGetInteger(own, "Height", &height) != GC_ERR_SUCCESS ||
                height != 48 || Portix_FeatureClose(own) != GC_ERR_SUCCESS) {
                ++failures;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(strangeWidths.load(), 0);
}

}  // namespace
