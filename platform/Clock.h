// Time source of the whole suite: a millisecond tick count, a performance counter
// and sleeping. Production code asks Clock(); tests install a CManualClock so that
// windows of seconds pass without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start; wraps at 2^32, so callers compare ticks by
    // unsigned difference (now - then), which stays right across the wrap.
    virtual uint32_t GetTickCount() = 0;
    virtual uint64_t QueryPerformanceCounter() = 0;
    virtual uint64_t QueryPerformanceFrequency() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The monotonic system clock.
class CSystemClock final : public IClock {
public:
    uint32_t GetTickCount() override;
    uint64_t QueryPerformanceCounter() override;
    uint64_t QueryPerformanceFrequency() override;
    void Sleep(uint32_t milliseconds) override;
};

// A clock that moves only when told: Sleep advances it instead of waiting.
// Thread-safe; the performance counter runs at 1 MHz.
class CManualClock final : public IClock {
public:
    explicit CManualClock(uint64_t startMicroseconds = 1000000) : m_micros(startMicroseconds) {}
    uint32_t GetTickCount() override { return static_cast<uint32_t>(m_micros.load() / 1000); }
    uint64_t QueryPerformanceCounter() override { return m_micros.load(); }
    uint64_t QueryPerformanceFrequency() override { return 1000000; }
    void Sleep(uint32_t milliseconds) override { Advance(milliseconds); }
    void Advance(uint32_t milliseconds) { m_micros += uint64_t{milliseconds} * 1000; }
    void AdvanceMicroseconds(uint64_t micros) { m_micros += micros; }

private:
    std::atomic<uint64_t> m_micros;
};

IClock& Clock();

// Installs clock (not owned; must outlive its use) or, with null, the system clock.
void SetClock(IClock* clock);

// Installs a clock for the lifetime of the scope.
class CScopedClock {
public:
    explicit CScopedClock(IClock& clock) { SetClock(&clock); }
    ~CScopedClock() { SetClock(nullptr); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;
};

}  // namespace platform
