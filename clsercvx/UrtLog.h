// The library's call log: "urt.log" in the current folder, opened for appending for every
// write and closed again, never truncated. An entry starts with the date and time lines
// and the call's marker; the steps of a call add plain lines. A log that cannot be opened
// is no error: the call goes on without it. Writes from several threads are whole, but the
// lines of concurrent calls may interleave.
#pragma once

namespace clsercvx {

inline constexpr char kLogFile[] = "urt.log";

// "OS date:\t08/21/26\t\n" "OS time:\t14:05:09\t" and the marker.
void LogEntry(const char* marker);
// The time line and the marker only.
void LogTimeEntry(const char* marker);
void LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace clsercvx
