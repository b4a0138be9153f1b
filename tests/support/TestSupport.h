// Fixtures shared by the test programs: a captured trace, a temporary registry root.
#pragma once

#include <string>
#include <vector>

#include "platform/Trace.h"

namespace testsupport {

// Captures every debug-output line written while it lives.
class CTraceCapture {
public:
    CTraceCapture();
    ~CTraceCapture();
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    void Clear();

private:
    platform::TraceSink m_previous;
};

// A fresh folder, removed with its contents at the end of the scope.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Points both registry hives at fresh temporary folders for the lifetime of the scope.
class CTempRegistry {
public:
    CTempRegistry();
    ~CTempRegistry();
    std::string UserRoot() const { return m_user.Path(); }
    std::string SystemRoot() const { return m_system.Path(); }

private:
    CTempDir m_user;
    CTempDir m_system;
    std::string m_oldUser;
    std::string m_oldSystem;
    bool m_hadUser;
    bool m_hadSystem;
};

}  // namespace testsupport

namespace testsupport {

// What a program run left: its exit status (128 + signal when killed) and its output.
struct RUN_RESULT {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv (looked up on PATH) with standard input from /dev/null and standard output
// and error kept apart in files under scratch, and waits for it.
RUN_RESULT RunProgram(const std::vector<std::string>& argv, const std::string& scratch);

}  // namespace testsupport
