// Debug output: the suite's diagnostic lines ("CVXPORTIX: ...", the engines' LogMask lines)
// go to one sink, by category and level.
//
// Every line belongs to a category (one layer: the flat interface, GVCP, an engine...) and has a
// level: 1 failures, 2 progress and warnings, 3 detail (per packet, entry and exit). A line is
// written when its category is switched on up to its level and there is somewhere to write it:
// a sink that a test installs, or stderr when LUMENAR_TRACE is set. LUMENAR_TRACE names what to
// trace, for example "gvcp:2,svpathd:1" (see ParseTraceLevels); without it every library
// category is on in full and the engines follow their LogMask alone, so an installed sink sees
// every line of the library. The texts of the lines are the callers'; this module
// never changes them.
//
// Testing whether a line would be written is one relaxed atomic load per call, so a disabled
// category costs no formatting: TraceLine and LUMENAR_TRACE_LINE format only enabled lines, and
// the macro does not even evaluate its arguments otherwise. Any thread may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class TraceCategory : uint8_t {
    Portix,      // the flat interface and the error reporter ("CVXPORTIX:", "CVXPORTIXEM:")
    Gvcp,        // control transactions ("CVXPORTIXTO:")
    Svpathd,     // the filter capture engine
    Lanedrive,   // the dedicated-NIC driver
    Setup,       // the setup libraries
    Components,  // class activation
    Serial,      // the serial API library
    Vcam,        // the virtual camera
};
constexpr size_t kTraceCategoryCount = 8;

constexpr int kTraceOff = 0;
constexpr int kTraceFailures = 1;
constexpr int kTraceProgress = 2;
constexpr int kTraceDetail = 3;

// The name LUMENAR_TRACE uses for a category ("portix", "gvcp", ...).
const char* TraceCategoryName(TraceCategory category);

// The level of each category, indexed by TraceCategory.
struct TRACE_LEVELS {
    uint8_t level[kTraceCategoryCount] = {};
};

// The levels when LUMENAR_TRACE is not set: library categories in full, engines off (their
// LogMask still switches their classes on).
TRACE_LEVELS DefaultTraceLevels();

// Parses a LUMENAR_TRACE text: items separated by commas, each "category:level",
// "category" (level 3), "all:level" (every category) or a bare level (the same as all:level);
// levels 0 to 3, higher ones count as 3; later items override earlier ones. Categories not
// named are off. An item that cannot be read (an unknown category, a level that is not a
// number) is skipped and described in warnings.
TRACE_LEVELS ParseTraceLevels(const std::string& text, std::vector<std::string>* warnings);

// Replaces the levels (LUMENAR_TRACE is read once, on first use, unless this came first).
void SetTraceLevels(const TRACE_LEVELS& levels);
TRACE_LEVELS CurrentTraceLevels();

// True when a line of that category and level would be written now.
bool TraceEnabled(TraceCategory category, int level);
// True when lines have somewhere to go (a sink, or stderr).
bool TraceHasDestination();

// Writes one line (the text as given; callers include the trailing "\n") when it has somewhere
// to go, whatever its category.
void OutputDebugString(const char* text);

// printf-style formatting into a buffer of bufferSize bytes (a longer line is cut there: each
// caller names the size its lines fit), then OutputDebugString.
void TraceFormat(size_t bufferSize, const char* format, ...) __attribute__((format(printf, 2, 3)));

// TraceFormat for a line of category and level, when TraceEnabled says so.
void TraceLine(TraceCategory category, int level, size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

using TraceSink = std::function<void(const std::string&)>;

// Replaces the sink; an empty function restores the default. Returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

}  // namespace platform

// TraceLine that evaluates its arguments only for a line that is written.
#define LUMENAR_TRACE_LINE(category, level, bufferSize, ...)    \
    do {                                                        \
        if (::platform::TraceEnabled((category), (level))) {    \
            ::platform::TraceFormat((bufferSize), __VA_ARGS__); \
        }                                                       \
    } while (false)
