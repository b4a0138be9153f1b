#include "platform/kernel/DebugLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Registry.h"
#include "platform/Trace.h"

namespace platform::kernel {

CDebugLog::CDebugLog(std::string serviceKey, TraceCategory category,
                     std::span<const LOG_CLASS_LEVEL> classLevels)
    : m_serviceKey(std::move(serviceKey)), m_category(category), m_classLevels(classLevels) {}

int CDebugLog::LevelOf(uint32_t classBits) const {
    int level = kTraceOff;
    for (const LOG_CLASS_LEVEL& entry : m_classLevels) {
        if ((entry.classBit & classBits) != 0 && (level == kTraceOff || entry.level < level)) {
            level = entry.level;
        }
    }
    return level;
}

bool CDebugLog::Enabled(uint32_t classBits) const {
    if (!TraceHasDestination()) {
        return false;
    }
    return (Mask() & classBits) != 0 || TraceEnabled(m_category, LevelOf(classBits));
}

uint32_t CDebugLog::Reload() {
    uint32_t mask = 0;
    if (auto key = CRegistryKey::Open(Hive::LocalMachine, m_serviceKey, false)) {
        if (!key->QueryDword("LogMask", mask)) {
            mask = 0;
        }
    }
    m_mask.store(mask, std::memory_order_relaxed);
    return mask;
}

void CDebugLog::Print(uint32_t classBits, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    PrintV(classBits, format, args);
    va_end(args);
}

void CDebugLog::PrintV(uint32_t classBits, const char* format, va_list args) const {
    if (!Enabled(classBits)) {
        return;
    }
    char line[512];  // the size of the kernel debugger's line buffer
    std::vsnprintf(line, sizeof line, format, args);
    OutputDebugString(line);
}

}  // namespace platform::kernel
