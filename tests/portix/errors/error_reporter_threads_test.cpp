#include "portix/errors/ErrorReporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Reports and pops race from several threads: every report comes out exactly once.
TEST(ErrorReporterThreadsTest, ConcurrentReportsAndPopsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kReports = 500;
    std::atomic<int> popped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReports; ++i) {
                REPORT_ERROR("obj", "f", 0x80FF0005u);
                error_reportTAG report{};
                if (GetErrorReporter().PopErrorReport(report)) {
                    ++popped;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    error_reportTAG report{};
    while (GetErrorReporter().PopErrorReport(report)) {
        ++popped;
    }
    EXPECT_EQ(popped.load(), kThreads * kReports);
}

}  // namespace
