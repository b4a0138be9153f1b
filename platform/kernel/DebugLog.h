// Debug lines of an engine, each switched on by a class bit of the LogMask value in the
// engine's service key (LocalMachine hive; absent means 0, so nothing is printed). The
// lines go to the trace sink of platform/Trace. The mask is read when the engine asks
// (at load, and where the engine re-reads it); testing a class costs one atomic load, so
// per-packet lines cost nothing while their bit is clear. Thread-safe.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace platform::kernel {

class CDebugLog {
public:
    // serviceKey: the engine's key below the LocalMachine hive, e.g.
    // "SYSTEM\CurrentControlSet\Services\SVPATHD".
    explicit CDebugLog(std::string serviceKey);

    // Reads LogMask again; returns the new mask.
    uint32_t Reload();
    uint32_t Mask() const { return m_mask.load(std::memory_order_relaxed); }
    bool Enabled(uint32_t classBits) const { return (Mask() & classBits) != 0; }

    // Formats and writes the line when one of classBits is set in the mask.
    void Print(uint32_t classBits, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void PrintV(uint32_t classBits, const char* format, va_list args) const
        __attribute__((format(printf, 3, 0)));

private:
    const std::string m_serviceKey;
    std::atomic<uint32_t> m_mask{0};
};

}  // namespace platform::kernel
