#include "platform/Trace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {
namespace {

constexpr const char* kCategoryNames[kTraceCategoryCount] = {
    "portix", "gvcp", "svpathd", "lanedrive", "setup", "components", "serial", "vcam",
};

std::mutex g_sinkLock;  // guards g_sink
TraceSink g_sink;
std::atomic<bool> g_sinkInstalled{false};

std::atomic<uint8_t> g_levels[kTraceCategoryCount];
std::once_flag g_levelsRead;

const char* TraceVariable() {
    const char* value = std::getenv("LUMENAR_TRACE");
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool StderrRequested() {
    static const bool requested = [] {
        const char* value = TraceVariable();
        return value != nullptr && std::strcmp(value, "0") != 0;
    }();
    return requested;
}

void StoreLevels(const TRACE_LEVELS& levels) {
    for (size_t i = 0; i < kTraceCategoryCount; ++i) {
        g_levels[i].store(levels.level[i], std::memory_order_relaxed);
    }
}

// Reads LUMENAR_TRACE once; its warnings go to stderr, as the user asked for output there.
void ReadLevelsOnce() {
    std::call_once(g_levelsRead, [] {
        const char* text = TraceVariable();
        if (text == nullptr) {
            StoreLevels(DefaultTraceLevels());
            return;
        }
        std::vector<std::string> warnings;
        StoreLevels(ParseTraceLevels(text, &warnings));
        for (const std::string& warning : warnings) {
            std::fprintf(stderr, "LUMENAR_TRACE: %s\n", warning.c_str());
        }
    });
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A level of decimal digits; false for anything else (a sign, letters, nothing).
bool ParseLevel(const std::string& text, uint8_t& level) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Only the value's size matters beyond 3, so long runs of digits cannot overflow.
    level = text.size() > 2 ? kTraceDetail
                            : static_cast<uint8_t>(std::min(std::stoi(text), kTraceDetail));
    return true;
}

std::string KnownCategories() {
    std::string known;
    for (const char* name : kCategoryNames) {
        known += known.empty() ? name : std::string(", ") + name;
    }
    return known;
}

void WriteLine(const char* text) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        g_sink(text);
    } else if (StderrRequested()) {
        std::fputs(text, stderr);
    }
}

void FormatAndWrite(size_t bufferSize, const char* format, va_list args) {
    if (bufferSize == 0) {
        return;
    }
    std::vector<char> buffer(bufferSize);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    WriteLine(buffer.data());
}

}  // namespace

const char* TraceCategoryName(TraceCategory category) {
    const size_t index = static_cast<size_t>(category);
    return index < kTraceCategoryCount ? kCategoryNames[index] : "";
}

TRACE_LEVELS DefaultTraceLevels() {
    TRACE_LEVELS levels;
    for (size_t i = 0; i < kTraceCategoryCount; ++i) {
        levels.level[i] = kTraceDetail;
    }
    levels.level[static_cast<size_t>(TraceCategory::Svpathd)] = kTraceOff;
    levels.level[static_cast<size_t>(TraceCategory::Lanedrive)] = kTraceOff;
    return levels;
}

TRACE_LEVELS ParseTraceLevels(const std::string& text, std::vector<std::string>* warnings) {
    TRACE_LEVELS levels;
    auto warn = [&](const std::string& item, const std::string& why) {
        if (warnings != nullptr) {
            warnings->push_back("ignoring \"" + item + "\": " + why);
        }
    };
    std::istringstream items(text);
    for (std::string raw; std::getline(items, raw, ',');) {
        const std::string item = Trim(raw);
        if (item.empty()) {
            continue;
        }
        const size_t colon = item.find(':');
        std::string name = Trim(item.substr(0, colon));
        uint8_t level = kTraceDetail;
        if (colon == std::string::npos && ParseLevel(name, level)) {
            name = "all";  // a bare level
        } else if (colon != std::string::npos && !ParseLevel(Trim(item.substr(colon + 1)), level)) {
            warn(item, "the level is not a number from 0 to 3");
            continue;
        }
        if (name == "all" || name == "*") {
            for (uint8_t& each : levels.level) {
                each = level;
            }
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < kTraceCategoryCount; ++i) {
            if (name == kCategoryNames[i]) {
                levels.level[i] = level;
                known = true;
            }
        }
        if (!known) {
            warn(item, "unknown category (known: " + KnownCategories() + ", all)");
        }
    }
    return levels;
}

void SetTraceLevels(const TRACE_LEVELS& levels) {
    std::call_once(g_levelsRead, [] {});  // LUMENAR_TRACE no longer applies
    StoreLevels(levels);
}

TRACE_LEVELS CurrentTraceLevels() {
    ReadLevelsOnce();
    TRACE_LEVELS levels;
    for (size_t i = 0; i < kTraceCategoryCount; ++i) {
        levels.level[i] = g_levels[i].load(std::memory_order_relaxed);
    }
    return levels;
}

bool TraceHasDestination() {
    return g_sinkInstalled.load(std::memory_order_relaxed) || StderrRequested();
}

bool TraceEnabled(TraceCategory category, int level) {
    const size_t index = static_cast<size_t>(category);
    if (index >= kTraceCategoryCount || level <= kTraceOff || !TraceHasDestination()) {
        return false;
    }
    ReadLevelsOnce();
    return level <= g_levels[index].load(std::memory_order_relaxed);
}

void OutputDebugString(const char* text) {
    if (text != nullptr) {
        WriteLine(text);
    }
}

void TraceFormat(size_t bufferSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAndWrite(bufferSize, format, args);
    va_end(args);
}

void TraceLine(TraceCategory category, int level, size_t bufferSize, const char* format, ...) {
    if (!TraceEnabled(category, level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    FormatAndWrite(bufferSize, format, args);
    va_end(args);
}

TraceSink SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    TraceSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    g_sinkInstalled.store(static_cast<bool>(g_sink), std::memory_order_relaxed);
    return previous;
}

}  // namespace platform
