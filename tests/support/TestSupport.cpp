#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void RestoreEnv(const char* name, bool had, const std::string& old) {
    if (had) {
        setenv(name, old.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

bool SaveEnv(const char* name, std::string& old) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return false;
    }
    old = value;
    return true;
}

}  // namespace

CTraceCapture::CTraceCapture() {
    Clear();
    m_previous = platform::SetTraceSink([](const std::string& line) {
        std::lock_guard<std::mutex> guard(g_linesLock);
        g_lines.push_back(line);
    });
}

CTraceCapture::~CTraceCapture() {
    platform::SetTraceSink(std::move(m_previous));
}

std::vector<std::string> CTraceCapture::Lines() const {
    std::lock_guard<std::mutex> guard(g_linesLock);
    return g_lines;
}

bool CTraceCapture::Contains(const std::string& text) const {
    for (const std::string& line : Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void CTraceCapture::Clear() {
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.clear();
}

CTempDir::CTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenar-test-XXXXXX").string();
    std::unique_ptr<char[]> buffer(new char[pattern.size() + 1]);
    pattern.copy(buffer.get(), pattern.size());
    buffer[pattern.size()] = '\0';
    const char* made = mkdtemp(buffer.get());
    m_path = made != nullptr ? made : "";
}

CTempDir::~CTempDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

CTempRegistry::CTempRegistry() {
    m_hadUser = SaveEnv("LUMENAR_USER_REGISTRY", m_oldUser);
    m_hadSystem = SaveEnv("LUMENAR_SYSTEM_REGISTRY", m_oldSystem);
    setenv("LUMENAR_USER_REGISTRY", m_user.Path().c_str(), 1);
    setenv("LUMENAR_SYSTEM_REGISTRY", m_system.Path().c_str(), 1);
}

CTempRegistry::~CTempRegistry() {
    RestoreEnv("LUMENAR_USER_REGISTRY", m_hadUser, m_oldUser);
    RestoreEnv("LUMENAR_SYSTEM_REGISTRY", m_hadSystem, m_oldSystem);
}

}  // namespace testsupport

namespace testsupport {

RUN_RESULT RunProgram(const std::vector<std::string>& argv, const std::string& scratch) {
    RUN_RESULT result;
    const std::string outPath = scratch + "/stdout";
    const std::string errPath = scratch + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (auto [path, text] : {std::pair{&outPath, &result.out}, std::pair{&errPath, &result.err}}) {
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        *text = content.str();
    }
    return result;
}

}  // namespace testsupport
