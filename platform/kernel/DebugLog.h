// Debug lines of an engine, each switched on by a class bit of the LogMask value in the
// engine's service key (LocalMachine hive; absent means 0, so nothing is printed), or by the
// engine's trace category (platform/Trace, LUMENAR_TRACE=svpathd:2): each class has a level
// there, and a category switched on up to that level prints the class whatever the mask says.
// The lines go to the trace sink of platform/Trace. The mask is read when the engine asks (at
// load, and where the engine re-reads it); testing a class costs a few atomic loads, so
// per-packet lines cost no formatting while they are off. Thread-safe.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Trace.h"

namespace platform::kernel {

// The trace level of one LogMask class.
struct LOG_CLASS_LEVEL {
    uint32_t classBit;
    int level;  // kTraceFailures, kTraceProgress or kTraceDetail
};

class CDebugLog {
public:
    // serviceKey: the engine's key below the LocalMachine hive, e.g.
    // "SYSTEM\CurrentControlSet\Services\SVPATHD". classLevels (static storage) maps the
    // engine's classes onto levels of category; without it only the mask switches lines on.
    explicit CDebugLog(std::string serviceKey, TraceCategory category = TraceCategory::Svpathd,
                       std::span<const LOG_CLASS_LEVEL> classLevels = {});

    // Reads LogMask again; returns the new mask.
    uint32_t Reload();
    uint32_t Mask() const { return m_mask.load(std::memory_order_relaxed); }
    // True when a line of one of classBits would be written now.
    bool Enabled(uint32_t classBits) const;

    // Formats and writes the line when one of classBits is set in the mask.
    void Print(uint32_t classBits, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void PrintV(uint32_t classBits, const char* format, va_list args) const
        __attribute__((format(printf, 3, 0)));

private:
    // The lowest level of the classes in classBits that have one; 0 when none has.
    int LevelOf(uint32_t classBits) const;

    const std::string m_serviceKey;
    const TraceCategory m_category;
    const std::span<const LOG_CLASS_LEVEL> m_classLevels;
    std::atomic<uint32_t> m_mask{0};
};

}  // namespace platform::kernel
