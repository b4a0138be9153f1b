#include "platform/Clock.h"

#include <time.h>

namespace platform {
namespace {

uint64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

CSystemClock g_systemClock;
std::atomic<IClock*> g_clock{&g_systemClock};

}  // namespace

uint32_t CSystemClock::GetTickCount() {
    return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000);
}

uint64_t CSystemClock::QueryPerformanceCounter() {
    return MonotonicNanoseconds();
}

uint64_t CSystemClock::QueryPerformanceFrequency() {
    return 1000000000ull;
}

void CSystemClock::Sleep(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

IClock& Clock() {
    return *g_clock.load(std::memory_order_acquire);
}

void SetClock(IClock* clock) {
    g_clock.store(clock != nullptr ? clock : &g_systemClock, std::memory_order_release);
}

}  // namespace platform
