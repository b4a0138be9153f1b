/*
 * Appends call markers and formatted messages to a log file that is opened and closed for each
 * entry. One mutex is held from opening to closing, so entries from different threads do not mix.
 * When the file cannot be opened the entry is dropped.
 */
#include "clsercvx/UrtLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace clsercvx {

namespace {

std::mutex s_logLock;

class CLogFile {
public:
    CLogFile() : m_guard(s_logLock), m_file(std::fopen(kLogFile, "a+")) {}
    ~CLogFile() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    std::FILE* Get() const { return m_file; }

private:
    // Must stay declared before m_file: members are initialized in this order, so the lock is
    // taken before fopen and released after the destructor's fclose.
    std::lock_guard<std::mutex> m_guard;
    std::FILE* m_file;
};

std::string Now(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Both formats used give 8 characters; a failed time conversion leaves the text empty.
    char text[16] = {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, format, &local);
    }
    return text;
}

void Entry(bool withDate, const char* marker) {
    const std::string date = Now("%m/%d/%y");
    const std::string time = Now("%H:%M:%S");
    CLogFile log;
    if (log.Get() == nullptr) {
        return;
    }
    if (withDate) {
        std::fprintf(log.Get(), "OS date:\t%s\t\n", date.c_str());
    }
    std::fprintf(log.Get(), "OS time:\t%s\t%s", time.c_str(), marker);
}

}  // namespace

void LogEntry(const char* marker) {
    Entry(true, marker);
}

void LogTimeEntry(const char* marker) {
    Entry(false, marker);
}

void LogText(const char* format, ...) {
    CLogFile log;
    if (log.Get() == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log.Get(), format, arguments);
    va_end(arguments);
}

}  // namespace clsercvx
